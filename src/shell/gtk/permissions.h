// Permission requests: a request of the app host's documents (notifications, location, camera,
// microphone, screen sharing, clipboard read, pointer lock) shows a prompt over the top of the
// page that names the site and asks Allow / Deny; the answer holds for the rest of the run.
// A request from any other origin is denied without a prompt, and closing the prompt denies.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "shell/gtk/notifications.h"
#include "shell/gtk/user_activation.h"

namespace zelvara::shell::gtk {

enum class PermissionKind {
  notifications,
  location,
  camera,
  microphone,
  camera_and_microphone,
  screen,
  clipboard,
  pointer_lock,
};

class Permissions {
 public:
  // `is_app_document` tells the app host's documents from others; `activation` tells which
  // documents the user has just used, since WebKitGTK does not say which frame asks.
  Permissions(WebKitWebView* view, UserActivation& activation,
              std::function<bool(std::string_view)> is_app_document) noexcept;
  ~Permissions();
  Permissions(const Permissions&) = delete;
  Permissions& operator=(const Permissions&) = delete;

  // The prompt, for the window to place over the page.
  GtkWidget* widget() const noexcept { return prompt_; }
  // The view and the widgets are gone (every pending request was denied as the view left its
  // window): nothing is left to touch.
  void detach() noexcept;

 private:
  struct Pending {
    WebKitPermissionRequest* request;  // a reference of ours
    PermissionKind kind;
    std::string origin;
  };

  static gboolean on_request(WebKitWebView* view, WebKitPermissionRequest* request,
                             gpointer self) noexcept;
  static gboolean on_query(WebKitWebView* view, WebKitPermissionStateQuery* query,
                           gpointer self) noexcept;
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) noexcept;
  static void on_unrealize(GtkWidget* view, gpointer self) noexcept;
  static void on_allow(GtkButton* button, gpointer self) noexcept;
  static void on_deny(GtkButton* button, gpointer self) noexcept;
  static void on_close(GtkButton* button, gpointer self) noexcept;

  bool decide(WebKitPermissionRequest* request);
  bool from_app_documents(std::string* origin);
  int known(const std::string& origin, PermissionKind kind) const noexcept;
  void remember(const std::string& origin, PermissionKind kind, bool allowed) noexcept;
  void show_next() noexcept;
  void answer_current(bool allowed, bool kept) noexcept;
  void deny_all() noexcept;

  WebKitWebView* view_;
  UserActivation& activation_;
  std::function<bool(std::string_view)> is_app_document_;
  std::unique_ptr<NotificationPermissions> notification_permissions_;
  std::map<std::pair<std::string, PermissionKind>, bool> answers_;
  std::deque<Pending> queue_;  // the front one is on screen
  GtkWidget* prompt_;
  GtkWidget* text_;
  bool detached_ = false;
};

}  // namespace zelvara::shell::gtk
