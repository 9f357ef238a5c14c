// The find bar (Ctrl+F): GTK's search bar in its own row above the page, searching as the user
// types, ignoring case and wrapping around. Beside the entry it shows the number of matches,
// and once the user steps through them, which one is current ("2 of 5").
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace zelvara::shell::gtk {

class FindBar {
 public:
  explicit FindBar(WebKitWebView* view) noexcept;
  ~FindBar();
  FindBar(const FindBar&) = delete;
  FindBar& operator=(const FindBar&) = delete;

  // The bar's widget, for the window to place above the page.
  GtkWidget* widget() const noexcept { return bar_; }

  // Shows the bar with the focus in its entry (the entry's text selected).
  void open() noexcept;
  // Next or previous match; opens the bar when it is closed.
  void find_again(bool backwards) noexcept;
  // The widgets and the view are gone: nothing is left to disconnect from.
  void detach() noexcept { detached_ = true; }

 private:
  static void on_search_changed(GtkSearchEntry* entry, gpointer self) noexcept;
  static void on_activate(GtkSearchEntry* entry, gpointer self) noexcept;
  static void on_next(GtkWidget* widget, gpointer self) noexcept;
  static void on_previous(GtkWidget* widget, gpointer self) noexcept;
  static void on_stop(GtkSearchEntry* entry, gpointer self) noexcept;
  static void on_mode_changed(GObject* bar, GParamSpec* spec, gpointer self) noexcept;
  static void on_not_found(WebKitFindController* finder, gpointer self) noexcept;
  static void on_counted(WebKitFindController* finder, guint count, gpointer self) noexcept;
  static gboolean on_entry_key(GtkEventControllerKey* keys, guint keyval, guint keycode,
                               GdkModifierType state, gpointer self) noexcept;

  void search() noexcept;
  void show_count() noexcept;
  void close() noexcept;

  WebKitWebView* view_;
  WebKitFindController* finder_;
  GtkWidget* bar_;
  GtkWidget* entry_;
  GtkWidget* count_;
  // The count of the text searched for (0 before it is known), above max_counted_matches when
  // there are more. WebKit does not say which match is current: the steps the user took from
  // the match found while typing, which counts as the first, tell it.
  guint total_ = 0;
  bool not_found_ = false;
  bool stepped_ = false;
  long long steps_ = 0;
  bool detached_ = false;
};

}  // namespace zelvara::shell::gtk
