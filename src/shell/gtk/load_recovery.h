// What a window does when its site cannot be shown: the error page in place of the engine's
// line of text, tries again when the network comes back, and an end to reloading a page whose
// web process keeps dying.
#pragma once

#include <gio/gio.h>
#include <webkit/webkit.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/gtk/crash_guard.h"
#include "shell/gtk/error_page.h"

namespace zelvara::shell::gtk {

class LoadRecovery {
 public:
  // What the window knows of the application it shows.
  struct Site {
    std::string start_page;  // the start-up page's address, which forwards to the target URL
    std::string origin;      // the serialised origin the start-up page forwards to
    std::function<bool(std::string_view uri)> is_app_document;
  };

  LoadRecovery(WebKitWebView* view, Site site);
  ~LoadRecovery();
  LoadRecovery(const LoadRecovery&) = delete;
  LoadRecovery& operator=(const LoadRecovery&) = delete;

  // A main-frame load that the navigation hook admitted has failed. Shows the error page for a
  // web address and returns true; returns false when the failure is not for this page to show.
  bool show_load_failure(const char* failing_uri, const GError* error) noexcept;

  // The web process died: reloads, or from the third crash within a minute shows the error page
  // and leaves the reload to the user.
  void handle_web_process_death() noexcept;

  // Shows the error page for `address` and `failure`; only the user's Retry loads it again.
  void show_failure(std::string address, LoadFailure failure) noexcept;

  // A main-frame load set out from one of the embedded pages and was refused on its way (the
  // site redirected it to another host, which may have gone to the browser): that page would
  // wait for ever, so the error page takes its place. Only the user's Retry tries again, so a
  // hand-off is never repeated by itself. Nothing happens over a page of the site.
  void show_if_left_on_own_page() noexcept;

 private:
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) noexcept;
  static void on_network_available(GObject* monitor, GParamSpec*, gpointer self) noexcept;

  void show(ErrorPage page);
  // Where the error page for `address` tries again: the address itself when it is one of the
  // application's documents, else the start-up page.
  std::string retry_target(std::string_view address) const noexcept;
  // A failed load of one of the embedded pages.
  bool show_local_failure(const char* failing_uri, const GError* error);
  // The start-up page is about to forward to an address the engine will not connect to.
  void show_if_port_restricted();
  // Has the committed document navigate to `uri` in place of its own history entry, or, should
  // the script fail, loads `uri`.
  void replace_page(const std::string& uri);

  WebKitWebView* view_;  // a reference of our own
  Site site_;
  GNetworkMonitor* monitor_;
  gulong load_handler_ = 0;
  gulong monitor_handler_ = 0;
  bool network_available_ = true;
  CrashGuard crashes_;
  unsigned failed_tries_ = 0;        // failures since a page of the site last committed
  bool showing_local_page_ = false;  // the committed document is one of the embedded pages
  bool showing_error_page_ = false;  // … and the error page in particular
  std::optional<ErrorPage> shown_;   // what the error page last shown was about
  ErrorPageSlot page_;               // the error page as the local scheme serves it
};

}  // namespace zelvara::shell::gtk
