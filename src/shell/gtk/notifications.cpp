#include "shell/gtk/notifications.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/file.h>
#include <unistd.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

#include <cerrno>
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

// Adds the origins `file` allows to `allowed`; a missing or unreadable file allows none.
void read_allowed(const std::string& file, std::set<std::string>& allowed) {
  GKeyFile* keys = g_key_file_new();
  if (g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gsize count = 0;
    char** origins = g_key_file_get_string_list(keys, group, allowed_key, &count, nullptr);
    try {
      for (gsize i = 0; i < count; ++i) allowed.insert(origins[i]);
    } catch (...) {
      g_strfreev(origins);
      g_key_file_free(keys);
      throw;
    }
    g_strfreev(origins);
  }
  g_key_file_free(keys);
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
  // notification is the user's input: it is dated now. GTK 4.14 deprecates presenting with a
  // time and GTK 4.18 its X11 calls, with nothing in their place that dates the request
  // otherwise, so they stay.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (surface != nullptr && GDK_IS_X11_SURFACE(surface)) time = gdk_x11_get_server_time(surface);
#endif
  gtk_window_present_with_time(GTK_WINDOW(window), time);
  G_GNUC_END_IGNORE_DEPRECATIONS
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
    const std::string path_text = path;
    g_free(path);
    try {
      file_ = path_text;
      read_allowed(file_, allowed_);
    } catch (...) {
    }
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

// Every running copy of the program shares the file: each save first takes in what the file
// holds now (another copy may have allowed an origin since this one read it), under a lock so
// that two copies saving at once do not each write only their own; the file itself is replaced
// whole (GLib writes a new file and renames it over the old).
void NotificationPermissions::save() noexcept {
  if (file_.empty()) return;
  char* folder = g_path_get_dirname(file_.c_str());
  g_mkdir_with_parents(folder, 0700);
  g_free(folder);
  std::vector<const char*> origins;
  const int lock = open((file_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock >= 0) {
    while (flock(lock, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  try {
    read_allowed(file_, allowed_);
    for (const std::string& origin : allowed_) origins.push_back(origin.c_str());
    GKeyFile* keys = g_key_file_new();
    g_key_file_set_string_list(keys, group, allowed_key, origins.data(), origins.size());
    g_key_file_save_to_file(keys, file_.c_str(), nullptr);
    g_key_file_free(keys);
  } catch (...) {
  }
  if (lock >= 0) close(lock);  // and with it the lock
}

void present_window_on_notification_click(GtkWindow* window, WebKitWebView* view) noexcept {
  g_signal_connect_object(view, "show-notification", G_CALLBACK(on_show), window,
                          G_CONNECT_DEFAULT);
}

}  // namespace zelvara::shell::gtk
