/*
 * Both ways of printing, the user's keys and the page's own request, end in print_page, which
 * opens one dialog without blocking. The dialog's response handler then turns the choices into a
 * WebKit print operation that runs on by itself. dialog_ is set while a dialog exists and cleared
 * by its destroy signal, however it closes. settings_ and page_setup_ are references this object
 * owns and carries from one print to the next.
 */
#include "shell/gtk/print.h"

#include <gtk/gtkunixprint.h>

#include <utility>

#include "shell/gtk/i18n.h"

namespace zelvara::shell::gtk {
namespace {

// Releases the reference on_response got by creating the operation. WebKit emits "finished" after
// a failed print as well, so a failure does not leak it.
void on_finished(WebKitPrintOperation* operation, gpointer) noexcept { g_object_unref(operation); }

}  // namespace

Printer::Printer(GtkWindow* window, WebKitWebView* view,
                 std::function<bool()> page_may_print) noexcept
    : window_(window), view_(view), page_may_print_(std::move(page_may_print)) {
  g_signal_connect(view_, "print", G_CALLBACK(on_print_request), this);
}

Printer::~Printer() {
  // view_ is null after detach.
  if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
  if (dialog_ != nullptr) {
    // The handlers go first, so that destroying the dialog does not call back into an object being
    // torn down.
    g_signal_handlers_disconnect_by_data(dialog_, this);
    gtk_window_destroy(GTK_WINDOW(dialog_));
  }
  if (settings_ != nullptr) g_object_unref(settings_);
  if (page_setup_ != nullptr) g_object_unref(page_setup_);
}

// WebKit's own handling would run a free-standing dialog in a nested main loop that outlives the
// window; the request is taken over instead, and the page's call returns at once.
gboolean Printer::on_print_request(WebKitWebView*, WebKitPrintOperation*, gpointer self) noexcept {
  auto* printer = static_cast<Printer*>(self);
  bool allowed = false;
  try {
    // A missing callback, or one that throws, counts as a refusal.
    allowed = printer->page_may_print_ && printer->page_may_print_();
  } catch (...) {
  }
  if (allowed) printer->print_page();
  return TRUE;
}

void Printer::print_page() noexcept {
  if (window_ == nullptr) return;
  if (dialog_ != nullptr) {
    gtk_window_present(GTK_WINDOW(dialog_));
    return;
  }
  GtkWidget* dialog = gtk_print_unix_dialog_new(_("Print"), window_);
  auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // Closing the window closes its dialog, so nothing keeps the program running.
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_print_unix_dialog_set_embed_page_setup(unix_dialog, TRUE);
  // Lists what the printing side can do itself, so the dialog offers these options even for a
  // printer that lacks them.
  gtk_print_unix_dialog_set_manual_capabilities(
      unix_dialog,
      static_cast<GtkPrintCapabilities>(
          GTK_PRINT_CAPABILITY_NUMBER_UP | GTK_PRINT_CAPABILITY_NUMBER_UP_LAYOUT |
          GTK_PRINT_CAPABILITY_PAGE_SET | GTK_PRINT_CAPABILITY_REVERSE |
          GTK_PRINT_CAPABILITY_COPIES | GTK_PRINT_CAPABILITY_COLLATE | GTK_PRINT_CAPABILITY_SCALE));
  if (settings_ != nullptr) gtk_print_unix_dialog_set_settings(unix_dialog, settings_);
  if (page_setup_ != nullptr) gtk_print_unix_dialog_set_page_setup(unix_dialog, page_setup_);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), this);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_dialog_destroyed), this);
  dialog_ = dialog;
  gtk_window_present(GTK_WINDOW(dialog));
}

void Printer::on_response(GtkDialog* dialog, int response, gpointer self) noexcept {
  auto* printer = static_cast<Printer*>(self);
  if (response == GTK_RESPONSE_OK && printer->view_ != nullptr) {
    auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
    // This reference passes to settings_ below, while the page setup is only borrowed from the
    // dialog and needs a reference of its own.
    GtkPrintSettings* settings = gtk_print_unix_dialog_get_settings(unix_dialog);  // new ref
    if (GtkPrinter* chosen = gtk_print_unix_dialog_get_selected_printer(unix_dialog)) {
      // The operation shows no dialog, so the settings must name the printer the user picked.
      gtk_print_settings_set_printer(settings, gtk_printer_get_name(chosen));
    }
    GtkPageSetup* page_setup = gtk_print_unix_dialog_get_page_setup(unix_dialog);
    if (printer->settings_ != nullptr) g_object_unref(printer->settings_);
    if (printer->page_setup_ != nullptr) g_object_unref(printer->page_setup_);
    printer->settings_ = settings;
    printer->page_setup_ = GTK_PAGE_SETUP(g_object_ref(page_setup));

    // The operation keeps itself alive until WebKit has sent the job.
    WebKitPrintOperation* operation = webkit_print_operation_new(printer->view_);
    webkit_print_operation_set_print_settings(operation, settings);
    webkit_print_operation_set_page_setup(operation, page_setup);
    g_signal_connect(operation, "finished", G_CALLBACK(on_finished), nullptr);
    webkit_print_operation_print(operation);
  }
  // Runs for every response, cancelling included, and comes last because the borrowed page setup
  // belongs to the dialog. The destroy signal then clears dialog_, so the next print_page opens a
  // new one.
  gtk_window_destroy(GTK_WINDOW(dialog));
}

void Printer::on_dialog_destroyed(GtkWidget*, gpointer self) noexcept {
  static_cast<Printer*>(self)->dialog_ = nullptr;
}

}  // namespace zelvara::shell::gtk
