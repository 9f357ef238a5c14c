#include "shell/gtk/print.h"

#include <gtk/gtkunixprint.h>

#include <utility>

#include "shell/gtk/i18n.h"

namespace zelvara::shell::gtk {
namespace {

// Where the view keeps its printer, for an engine print operation that ends after the window.
constexpr const char* printer_key = "zelvara-printer";

// Releases the reference on_response got by creating the operation. WebKit emits "finished" after
// a failed print as well, so a failure does not leak it.
void on_finished(WebKitPrintOperation* operation, gpointer) noexcept { g_object_unref(operation); }

// The print dialog WebKit runs for a page's print() on `window`, if one is open.
GtkWindow* engine_print_dialog(GtkWindow* window) noexcept {
  if (window == nullptr) return nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* item = toplevels; item != nullptr && found == nullptr; item = item->next) {
    auto* toplevel = GTK_WINDOW(item->data);
    if (GTK_IS_PRINT_UNIX_DIALOG(toplevel) && gtk_window_get_transient_for(toplevel) == window &&
        g_object_get_data(G_OBJECT(toplevel), printer_key) == nullptr) {
      found = toplevel;
    }
  }
  g_list_free(toplevels);
  return found;
}

}  // namespace

Printer::Printer(GtkWindow* window, WebKitWebView* view,
                 std::function<bool()> page_may_print) noexcept
    : window_(window), view_(view), page_may_print_(std::move(page_may_print)) {
  g_signal_connect(view_, "print", G_CALLBACK(on_print_request), this);
  g_object_set_data(G_OBJECT(view_), printer_key, this);
}

Printer::~Printer() {
  stop_watching_toplevels();
  if (view_ != nullptr) {
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_set_data(G_OBJECT(view_), printer_key, nullptr);
  }
  if (dialog_ != nullptr) {
    g_signal_handlers_disconnect_by_data(dialog_, this);
    gtk_window_destroy(GTK_WINDOW(dialog_));
  }
  if (settings_ != nullptr) g_object_unref(settings_);
  if (page_setup_ != nullptr) g_object_unref(page_setup_);
}

// A page's print() prints the document that called it, as in browsers: an app frame prints
// itself, not the whole view. Only WebKit knows which frame asked, so an allowed request is left
// to its own handling, which runs its print dialog modal to the window and returns from
// print() once the dialog is answered. Ctrl+P prints the whole view through the shell's dialog.
gboolean Printer::on_print_request(WebKitWebView*, WebKitPrintOperation* operation,
                                   gpointer self) noexcept {
  auto* printer = static_cast<Printer*>(self);
  bool allowed = false;
  try {
    allowed = printer->page_may_print_ && printer->page_may_print_();
  } catch (...) {
  }
  // One print dialog at a time.
  if (!allowed || printer->window_ == nullptr || printer->dialog_ != nullptr ||
      engine_print_dialog(printer->window_) != nullptr) {
    return TRUE;
  }
  if (printer->settings_ != nullptr) {
    webkit_print_operation_set_print_settings(operation, printer->settings_);
  }
  if (printer->page_setup_ != nullptr) {
    webkit_print_operation_set_page_setup(operation, printer->page_setup_);
  }
  g_signal_connect_object(operation, "finished", G_CALLBACK(on_page_print_finished), printer->view_,
                          G_CONNECT_DEFAULT);
  printer->make_next_dialog_modal();
  return FALSE;
}

// WebKit makes its dialog transient for the window but not modal. A window's modality reaches
// the X server when it is mapped, so the dialog is made modal as soon as it is given its
// parent, while WebKit builds it right after the request.
void Printer::make_next_dialog_modal() noexcept {
  stop_watching_toplevels();
  toplevels_handler_ = g_signal_connect(gtk_window_get_toplevels(), "items-changed",
                                        G_CALLBACK(on_toplevels_changed), this);
  // WebKit builds its dialog at once or not at all.
  watch_end_ = g_idle_add(
      [](gpointer self) noexcept -> gboolean {
        auto* printer = static_cast<Printer*>(self);
        printer->watch_end_ = 0;
        printer->stop_watching_toplevels();
        return G_SOURCE_REMOVE;
      },
      this);
}

void Printer::stop_watching_toplevels() noexcept {
  if (toplevels_handler_ != 0) {
    g_signal_handler_disconnect(gtk_window_get_toplevels(), toplevels_handler_);
    toplevels_handler_ = 0;
  }
  if (watch_end_ != 0) {
    g_source_remove(watch_end_);
    watch_end_ = 0;
  }
}

void Printer::on_toplevels_changed(GListModel* toplevels, guint position, guint, guint added,
                                   gpointer self) noexcept {
  auto* printer = static_cast<Printer*>(self);
  if (added == 0 || printer->window_ == nullptr) return;
  for (guint index = position; index < position + added; ++index) {
    auto* toplevel = static_cast<GObject*>(g_list_model_get_item(toplevels, index));
    g_signal_connect(toplevel, "notify::transient-for", G_CALLBACK(on_transient_for),
                     printer->window_);
    g_object_unref(toplevel);
  }
  printer->stop_watching_toplevels();
}

void Printer::on_transient_for(GtkWindow* toplevel, GParamSpec*, gpointer window) noexcept {
  g_signal_handlers_disconnect_by_func(toplevel, reinterpret_cast<gpointer>(on_transient_for),
                                       window);
  if (GTK_IS_PRINT_UNIX_DIALOG(toplevel) &&
      gtk_window_get_transient_for(toplevel) == GTK_WINDOW(window)) {
    gtk_window_set_modal(toplevel, TRUE);
  }
}

void Printer::on_page_print_finished(WebKitPrintOperation* operation, gpointer view) noexcept {
  auto* printer = static_cast<Printer*>(g_object_get_data(G_OBJECT(view), printer_key));
  if (printer == nullptr) return;
  printer->remember(webkit_print_operation_get_print_settings(operation),
                    webkit_print_operation_get_page_setup(operation));
}

void Printer::remember(GtkPrintSettings* settings, GtkPageSetup* page_setup) noexcept {
  if (settings != nullptr && settings != settings_) {
    if (settings_ != nullptr) g_object_unref(settings_);
    settings_ = GTK_PRINT_SETTINGS(g_object_ref(settings));
  }
  if (page_setup != nullptr && page_setup != page_setup_) {
    if (page_setup_ != nullptr) g_object_unref(page_setup_);
    page_setup_ = GTK_PAGE_SETUP(g_object_ref(page_setup));
  }
}

void Printer::print_page() noexcept {
  if (window_ == nullptr) return;
  if (dialog_ != nullptr) {
    gtk_window_present(GTK_WINDOW(dialog_));
    return;
  }
  if (GtkWindow* engine_dialog = engine_print_dialog(window_)) {
    gtk_window_present(engine_dialog);
    return;
  }
  GtkWidget* dialog = gtk_print_unix_dialog_new(_("Print"), window_);
  g_object_set_data(G_OBJECT(dialog), printer_key, this);
  auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // Closing the window closes its dialog, so nothing keeps the program running.
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_print_unix_dialog_set_embed_page_setup(unix_dialog, TRUE);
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
    GtkPrintSettings* settings = gtk_print_unix_dialog_get_settings(unix_dialog);  // new ref
    if (GtkPrinter* chosen = gtk_print_unix_dialog_get_selected_printer(unix_dialog)) {
      gtk_print_settings_set_printer(settings, gtk_printer_get_name(chosen));
    }
    GtkPageSetup* page_setup = gtk_print_unix_dialog_get_page_setup(unix_dialog);
    printer->remember(settings, page_setup);

    // The operation keeps itself alive until WebKit has sent the job.
    WebKitPrintOperation* operation = webkit_print_operation_new(printer->view_);
    webkit_print_operation_set_print_settings(operation, settings);
    webkit_print_operation_set_page_setup(operation, page_setup);
    g_signal_connect(operation, "finished", G_CALLBACK(on_finished), nullptr);
    webkit_print_operation_print(operation);
    g_object_unref(settings);
  }
  gtk_window_destroy(GTK_WINDOW(dialog));
}

void Printer::on_dialog_destroyed(GtkWidget*, gpointer self) noexcept {
  static_cast<Printer*>(self)->dialog_ = nullptr;
}

}  // namespace zelvara::shell::gtk
