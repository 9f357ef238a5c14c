// Windows that a page opens empty and points somewhere afterwards: `w = window.open();
// w.location = url`, window.open('') and then writing or navigating it, or a link aimed at the
// name of such a window. The window never shows: WebKit gets a hidden view related to the page
// (so that window.open() returns a window to work with), and the first address that view is
// asked to load is refused before any request leaves and handed off like any other new-window
// address. The view goes after that decision, when the page closes it, or after a short wait;
// a window that never got an address (one only written to by script) leaves a notice over the
// page instead.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <string_view>
#include <vector>

namespace zelvara::shell::gtk {

class EmptyWindows {
 public:
  // How long a hidden view waits for its first address.
  static constexpr guint wait_seconds = 8;
  // How long the notice stays unless dismissed.
  static constexpr guint notice_seconds = 10;

  // `hand_off` takes a hidden view's first address with the new-window rules and returns
  // whether the address can go to another program at all (a blob: or data: address cannot).
  EmptyWindows(WebKitWebView* opener, std::function<bool(std::string_view)> hand_off) noexcept;
  ~EmptyWindows();
  EmptyWindows(const EmptyWindows&) = delete;
  EmptyWindows& operator=(const EmptyWindows&) = delete;

  // The notice, for the window to place over the page.
  GtkWidget* widget() const noexcept { return notice_; }
  // Answers the opener's request for an empty window: a hidden view related to it, or null
  // (window.open() then returns null) when the view is gone.
  GtkWidget* open() noexcept;
  // The window's widgets are gone; the hidden views go with the object.
  void detach() noexcept;

 private:
  struct Pending;

  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer pending) noexcept;
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action,
                              gpointer pending) noexcept;
  static void on_close(WebKitWebView* view, gpointer pending) noexcept;
  static gboolean on_print(WebKitWebView* view, WebKitPrintOperation* operation,
                           gpointer pending) noexcept;
  static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog,
                                   gpointer pending) noexcept;
  static gboolean on_wait_over(gpointer pending) noexcept;
  static gboolean on_notice_over(gpointer self) noexcept;
  static void on_dismiss(GtkButton* button, gpointer self) noexcept;
  static gboolean drop_later(gpointer pending) noexcept;

  // Ends a hidden view's wait; the view itself is released from an idle callback, outside the
  // signal of its own that ended it.
  void finish(Pending* pending) noexcept;
  void show_notice() noexcept;
  void hide_notice() noexcept;

  WebKitWebView* opener_;
  std::function<bool(std::string_view)> hand_off_;
  GtkWidget* notice_ = nullptr;  // null once detached
  guint notice_source_ = 0;
  std::vector<Pending*> pending_;
};

}  // namespace zelvara::shell::gtk
