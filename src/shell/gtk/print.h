// Printing: Ctrl+P opens GTK's print dialog, modal to the window, and prints the whole view
// through WebKit's print operation; a page's window.print() prints the document that called
// it, through WebKit's own dialog, modal to the window too.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>

namespace zelvara::shell::gtk {

class Printer {
 public:
  // `page_may_print` answers whether a print request the page made (window.print()) is
  // honoured; the user's own Ctrl+P always is.
  Printer(GtkWindow* window, WebKitWebView* view, std::function<bool()> page_may_print) noexcept;
  ~Printer();
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;

  // Opens the print dialog for the page, unless one is already open.
  void print_page() noexcept;
  // The window and the view are gone: nothing is left to disconnect from.
  void detach() noexcept {
    window_ = nullptr;
    view_ = nullptr;
  }

 private:
  static gboolean on_print_request(WebKitWebView* view, WebKitPrintOperation* operation,
                                   gpointer self) noexcept;
  void make_next_dialog_modal() noexcept;
  void stop_watching_toplevels() noexcept;
  static void on_toplevels_changed(GListModel* toplevels, guint position, guint removed,
                                   guint added, gpointer self) noexcept;
  static void on_transient_for(GtkWindow* toplevel, GParamSpec*, gpointer window) noexcept;
  static void on_page_print_finished(WebKitPrintOperation* operation, gpointer view) noexcept;
  void remember(GtkPrintSettings* settings, GtkPageSetup* page_setup) noexcept;
  static void on_response(GtkDialog* dialog, int response, gpointer self) noexcept;
  static void on_dialog_destroyed(GtkWidget* dialog, gpointer self) noexcept;

  GtkWindow* window_;
  WebKitWebView* view_;
  std::function<bool()> page_may_print_;
  GtkWidget* dialog_ = nullptr;
  gulong toplevels_handler_ = 0;
  guint watch_end_ = 0;
  // The choices of the last print, offered again by the next dialog of this run.
  GtkPrintSettings* settings_ = nullptr;
  GtkPageSetup* page_setup_ = nullptr;
};

}  // namespace zelvara::shell::gtk
