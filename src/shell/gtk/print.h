// Printing: Ctrl+P and a page's window.print() open GTK's print dialog, modal to the window,
// and print the page through WebKit's print operation.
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
  static void on_response(GtkDialog* dialog, int response, gpointer self) noexcept;
  static void on_dialog_destroyed(GtkWidget* dialog, gpointer self) noexcept;

  GtkWindow* window_;
  WebKitWebView* view_;
  std::function<bool()> page_may_print_;
  GtkWidget* dialog_ = nullptr;
  // The choices of the last print, offered again by the next dialog of this run.
  GtkPrintSettings* settings_ = nullptr;
  GtkPageSetup* page_setup_ = nullptr;
};

}  // namespace zelvara::shell::gtk
