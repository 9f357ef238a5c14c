// Web notifications: WebKit shows them itself as desktop notifications of this application (its
// name and icon come from the GApplication); a click on one brings the window to the front. The
// notification permission the user gives the app is kept between runs in a small file in the
// web view's profile folder and handed back to every new web process.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <set>
#include <string>

namespace zelvara::shell::gtk {

// The notification permissions of the profile: origins allowed for good (kept in the file) and
// origins denied for this run only (a denial is never stored, so a later run may ask again).
class NotificationPermissions {
 public:
  // Reads the file in the profile folder of `session`; hands the permissions to each new web
  // process of `context`.
  NotificationPermissions(WebKitWebContext* context, WebKitNetworkSession* session) noexcept;
  ~NotificationPermissions();
  NotificationPermissions(const NotificationPermissions&) = delete;
  NotificationPermissions& operator=(const NotificationPermissions&) = delete;

  // The user's answer for `origin` (a serialised origin); an allow is written to the file.
  void remember(const std::string& origin, bool allowed) noexcept;
  // The answer known for `origin`: 1 allowed, 0 denied, -1 none.
  int known(const std::string& origin) const noexcept;

 private:
  static void on_initialize(WebKitWebContext* context, gpointer self) noexcept;
  void save() noexcept;

  WebKitWebContext* context_;
  std::string file_;  // empty for a profile without a folder
  std::set<std::string> allowed_;
  std::set<std::string> denied_;
};

// Brings `window` to the front when the user clicks one of the view's notifications; lives as
// long as the view.
void present_window_on_notification_click(GtkWindow* window, WebKitWebView* view) noexcept;

}  // namespace zelvara::shell::gtk
