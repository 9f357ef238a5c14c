#include "shell/gtk/drops.h"

namespace zelvara::shell::gtk {
namespace {

// From the drop to WebKit's decision on its load, through the web process; generous for a
// loaded machine, short against a page's own later navigation.
constexpr auto drop_load_window = std::chrono::seconds(5);

bool has_referrer(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  SoupMessageHeaders* headers =
      request != nullptr ? webkit_uri_request_get_http_headers(request) : nullptr;
  const char* referrer =
      headers != nullptr ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  return referrer != nullptr && *referrer != '\0';
}

}  // namespace

DropGuard::DropGuard(WebKitWebView* view) noexcept
    : observer_(gtk_drop_target_async_new(
          nullptr,
          static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK))) {
  // An observer in the capture phase, ahead of WebKit's own drop target on the view: it
  // accepts every drag so that it hears of the drop, but never sets the drag's action and
  // never takes the drop, so WebKit's target answers the drag and gets the drop as before.
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(observer_), GTK_PHASE_CAPTURE);
  g_signal_connect(observer_, "accept", G_CALLBACK(on_accept), this);
  g_signal_connect(observer_, "drop", G_CALLBACK(on_drop), this);
  g_object_ref(observer_);
  gtk_widget_add_controller(GTK_WIDGET(view), GTK_EVENT_CONTROLLER(observer_));
}

DropGuard::~DropGuard() {
  g_signal_handlers_disconnect_by_data(observer_, this);
  g_object_unref(observer_);
}

gboolean DropGuard::on_accept(GtkDropTargetAsync*, GdkDrop*, gpointer) noexcept { return TRUE; }

gboolean DropGuard::on_drop(GtkDropTargetAsync*, GdkDrop*, double, double, gpointer self) noexcept {
  auto* guard = static_cast<DropGuard*>(self);
  guard->armed_ = true;
  guard->dropped_at_ = Clock::now();
  return FALSE;
}

bool DropGuard::refuses(WebKitNavigationAction* action) noexcept {
  if (!armed_) return false;
  if (Clock::now() - dropped_at_ > drop_load_window) {
    armed_ = false;
    return false;
  }
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_OTHER ||
      webkit_navigation_action_is_user_gesture(action) || has_referrer(action)) {
    return false;
  }
  armed_ = false;
  return true;
}

}  // namespace zelvara::shell::gtk
