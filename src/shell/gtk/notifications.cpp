#include "shell/gtk/notifications.h"

#include <glib/gstdio.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

#include <vector>

namespace zelvara::shell::gtk {
namespace {

constexpr const char* file_name = "notification-permissions.ini";
constexpr const char* group = "notifications";
constexpr const char* allowed_key = "allowed";

GList* origin_list(const std::set<std::string>& origins) {
  GList* list = nullptr;
  for (const std::string& origin : origins) {
    if (WebKitSecurityOrigin* parsed = webkit_security_origin_new_for_uri(origin.c_str())) {
      list = g_list_prepend(list, parsed);
    }
  }
  return list;
}

void free_origin_list(GList* list) {
  g_list_free_full(list, [](gpointer origin) {
    webkit_security_origin_unref(static_cast<WebKitSecurityOrigin*>(origin));
  });
}

// The notification is WebKit's; the window is ours. Connected with the window as the object,
// so GLib disconnects it when the window goes.
void on_clicked(WebKitNotification*, gpointer window) noexcept {
  // On X11, GTK would date the request with the user's last input in this window, older than
  // the focus the other window took since, and the X server would ignore it. The click on the
  // notification is the user's input: it is dated now.
  guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (surface != nullptr && GDK_IS_X11_SURFACE(surface)) time = gdk_x11_get_server_time(surface);
#endif
  gtk_window_present_with_time(GTK_WINDOW(window), time);
}

gboolean on_show(WebKitWebView*, WebKitNotification* notification, gpointer window) noexcept {
  g_signal_connect_object(notification, "clicked", G_CALLBACK(on_clicked), window,
                          G_CONNECT_DEFAULT);
  return FALSE;  // WebKit shows it
}

}  // namespace

NotificationPermissions::NotificationPermissions(WebKitWebContext* context,
                                                 WebKitNetworkSession* session) noexcept
    : context_(context) {
  WebKitWebsiteDataManager* data =
      session != nullptr ? webkit_network_session_get_website_data_manager(session) : nullptr;
  const char* folder =
      data != nullptr ? webkit_website_data_manager_get_base_data_directory(data) : nullptr;
  if (folder != nullptr) {
    char* path = g_build_filename(folder, file_name, nullptr);
    file_ = path;
    g_free(path);
    GKeyFile* keys = g_key_file_new();
    if (g_key_file_load_from_file(keys, file_.c_str(), G_KEY_FILE_NONE, nullptr)) {
      gsize count = 0;
      char** origins = g_key_file_get_string_list(keys, group, allowed_key, &count, nullptr);
      for (gsize i = 0; i < count; ++i) allowed_.insert(origins[i]);
      g_strfreev(origins);
    }
    g_key_file_free(keys);
  }
  g_signal_connect(context_, "initialize-notification-permissions", G_CALLBACK(on_initialize),
                   this);
}

NotificationPermissions::~NotificationPermissions() {
  g_signal_handlers_disconnect_by_data(context_, this);
}

// WebKit asks each web process it starts, so a page that only checks
// Notification.permission sees the answer the user gave in an earlier run.
void NotificationPermissions::on_initialize(WebKitWebContext* context, gpointer self) noexcept {
  auto* permissions = static_cast<NotificationPermissions*>(self);
  GList* allowed = origin_list(permissions->allowed_);
  GList* denied = origin_list(permissions->denied_);
  webkit_web_context_initialize_notification_permissions(context, allowed, denied);
  free_origin_list(allowed);
  free_origin_list(denied);
}

void NotificationPermissions::remember(const std::string& origin, bool allowed) noexcept {
  try {
    if (allowed) {
      denied_.erase(origin);
      if (allowed_.insert(origin).second) save();
    } else {
      denied_.insert(origin);
    }
  } catch (...) {
  }
}

int NotificationPermissions::known(const std::string& origin) const noexcept {
  if (allowed_.contains(origin)) return 1;
  if (denied_.contains(origin)) return 0;
  return -1;
}

void NotificationPermissions::save() const noexcept {
  if (file_.empty()) return;
  std::vector<const char*> origins;
  try {
    for (const std::string& origin : allowed_) origins.push_back(origin.c_str());
  } catch (...) {
    return;
  }
  GKeyFile* keys = g_key_file_new();
  g_key_file_set_string_list(keys, group, allowed_key, origins.data(), origins.size());
  char* folder = g_path_get_dirname(file_.c_str());
  g_mkdir_with_parents(folder, 0700);
  g_free(folder);
  g_key_file_save_to_file(keys, file_.c_str(), nullptr);
  g_key_file_free(keys);
}

void present_window_on_notification_click(GtkWindow* window, WebKitWebView* view) noexcept {
  g_signal_connect_object(view, "show-notification", G_CALLBACK(on_show), window,
                          G_CONNECT_DEFAULT);
}

}  // namespace zelvara::shell::gtk
