#include "shell/gtk/empty_windows.h"

#include <algorithm>
#include <utility>

#include "shell/gtk/i18n.h"
#include "shell/gtk/style.h"

namespace zelvara::shell::gtk {
namespace {

// The empty document a new window starts with; any query or fragment makes it another URL.
bool is_initial_document(const char* uri) {
  return uri == nullptr || *uri == '\0' || g_ascii_strcasecmp(uri, "about:blank") == 0;
}

}  // namespace

struct EmptyWindows::Pending {
  EmptyWindows* owner;
  WebKitWebView* view;  // a reference of ours
  guint wait_source = 0;
  guint drop_source = 0;
  bool finished = false;
};

EmptyWindows::EmptyWindows(WebKitWebView* opener,
                           std::function<bool(std::string_view)> hand_off) noexcept
    : opener_(opener), hand_off_(std::move(hand_off)) {
  GtkWidget* text = gtk_label_new(_("This page opened a window that cannot be shown here."));
  gtk_label_set_wrap(GTK_LABEL(text), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(text), 50);
  gtk_label_set_xalign(GTK_LABEL(text), 0);
  GtkWidget* dismiss = gtk_button_new_with_label(_("Dismiss"));
  g_signal_connect(dismiss, "clicked", G_CALLBACK(on_dismiss), this);
  GtkWidget* icon = gtk_image_new_from_icon_name("dialog-information-symbolic");
  gtk_image_set_pixel_size(GTK_IMAGE(icon), 24);
  notice_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  add_card_style(notice_);
  for (GtkWidget* part : {icon, text, dismiss}) {
    gtk_widget_set_valign(part, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(notice_), part);
  }
  gtk_widget_set_valign(notice_, GTK_ALIGN_START);
  gtk_widget_set_halign(notice_, GTK_ALIGN_CENTER);
  gtk_widget_set_visible(notice_, FALSE);
}

EmptyWindows::~EmptyWindows() {
  if (notice_source_ != 0) g_source_remove(notice_source_);
  for (Pending* pending : pending_) {
    if (pending->wait_source != 0) g_source_remove(pending->wait_source);
    if (pending->drop_source != 0) g_source_remove(pending->drop_source);
    g_signal_handlers_disconnect_by_data(pending->view, pending);
    g_object_unref(pending->view);
    delete pending;
  }
}

void EmptyWindows::detach() noexcept {
  if (notice_source_ != 0) g_source_remove(notice_source_);
  notice_source_ = 0;
  notice_ = nullptr;
}

GtkWidget* EmptyWindows::open() noexcept {
  if (opener_ == nullptr) return nullptr;
  // Related to the opener, as WebKit requires, so that the page gets a window it can script;
  // it is never put into a window, so nothing of it is ever drawn.
  auto* view = WEBKIT_WEB_VIEW(
      g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener_, nullptr)));
  // No script of its own: what the page writes into it stays a document, not a place to run
  // code out of sight.
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, FALSE);
  webkit_settings_set_auto_load_images(settings, FALSE);
  webkit_web_view_set_settings(view, settings);
  g_object_unref(settings);

  Pending* pending = nullptr;
  try {
    pending = new Pending{this, view};
    pending_.push_back(pending);
  } catch (...) {
    delete pending;
    g_object_unref(view);
    return nullptr;
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), pending);
  g_signal_connect(view, "create", G_CALLBACK(on_create), pending);
  g_signal_connect(view, "close", G_CALLBACK(on_close), pending);
  // A print request or a script dialog of a window nobody sees: printing it cannot be
  // followed, and a dialog would wait for an answer that never comes.
  // A print request or a script dialog of a window nobody sees: printing it cannot be
  // followed, and a dialog would wait for an answer that never comes.
  g_signal_connect(view, "print", G_CALLBACK(on_print), pending);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), pending);
  pending->wait_source = g_timeout_add_seconds(wait_seconds, on_wait_over, pending);
  return GTK_WIDGET(view);
}

gboolean EmptyWindows::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer data) noexcept {
  auto* pending = static_cast<Pending*>(data);
  const char* uri = nullptr;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    // The empty document the window starts with, and writing into it, stay in the view.
    if (is_initial_document(uri)) return FALSE;
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    WebKitURIResponse* response =
        webkit_response_policy_decision_get_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
    const char* response_uri =
        response != nullptr ? webkit_uri_response_get_uri(response) : nullptr;
    if (is_initial_document(response_uri)) return FALSE;
  }
  // Nothing else loads here: the first address is decided before its request leaves.
  webkit_policy_decision_ignore(decision);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || pending->finished) return TRUE;
  EmptyWindows* owner = pending->owner;
  owner->finish(pending);
  bool handed = false;
  try {
    handed = owner->hand_off_ && owner->hand_off_(uri != nullptr ? uri : "");
  } catch (...) {
    handed = false;
  }
  if (!handed) owner->show_notice();
  return TRUE;
}

GtkWidget* EmptyWindows::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) noexcept {
  return nullptr;
}

gboolean EmptyWindows::on_print(WebKitWebView*, WebKitPrintOperation*, gpointer data) noexcept {
  auto* pending = static_cast<Pending*>(data);
  if (!pending->finished) {
    pending->owner->finish(pending);
    pending->owner->show_notice();
  }
  return TRUE;
}

gboolean EmptyWindows::on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer) noexcept {
  // Handled at once: an alert is gone, a confirmation or a prompt is cancelled.
  return TRUE;
}

void EmptyWindows::on_close(WebKitWebView*, gpointer data) noexcept {
  // The page closed its window itself: it knows what became of it.
  auto* pending = static_cast<Pending*>(data);
  if (!pending->finished) pending->owner->finish(pending);
}

gboolean EmptyWindows::on_wait_over(gpointer data) noexcept {
  auto* pending = static_cast<Pending*>(data);
  pending->wait_source = 0;
  if (!pending->finished) {
    pending->owner->finish(pending);
    pending->owner->show_notice();
  }
  return G_SOURCE_REMOVE;
}

void EmptyWindows::finish(Pending* pending) noexcept {
  pending->finished = true;
  if (pending->wait_source != 0) {
    g_source_remove(pending->wait_source);
    pending->wait_source = 0;
  }
  if (pending->drop_source == 0) pending->drop_source = g_idle_add(drop_later, pending);
}

gboolean EmptyWindows::drop_later(gpointer data) noexcept {
  auto* pending = static_cast<Pending*>(data);
  EmptyWindows* owner = pending->owner;
  auto& list = owner->pending_;
  list.erase(std::remove(list.begin(), list.end(), pending), list.end());
  g_signal_handlers_disconnect_by_data(pending->view, pending);
  g_object_unref(pending->view);
  delete pending;
  return G_SOURCE_REMOVE;
}

void EmptyWindows::show_notice() noexcept {
  if (notice_ == nullptr) return;
  gtk_widget_set_visible(notice_, TRUE);
  if (notice_source_ != 0) g_source_remove(notice_source_);
  notice_source_ = g_timeout_add_seconds(notice_seconds, on_notice_over, this);
}

void EmptyWindows::hide_notice() noexcept {
  if (notice_source_ != 0) g_source_remove(notice_source_);
  notice_source_ = 0;
  if (notice_ != nullptr) gtk_widget_set_visible(notice_, FALSE);
}

gboolean EmptyWindows::on_notice_over(gpointer self) noexcept {
  auto* windows = static_cast<EmptyWindows*>(self);
  windows->notice_source_ = 0;
  windows->hide_notice();
  return G_SOURCE_REMOVE;
}

void EmptyWindows::on_dismiss(GtkButton*, gpointer self) noexcept {
  static_cast<EmptyWindows*>(self)->hide_notice();
}

}  // namespace zelvara::shell::gtk
