// The GTK backend's window: a GtkWindow holding one WebKitWebView, with the product's hooks
// attached to the view's policy signals.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "shell/gtk/downloads.h"
#include "shell/gtk/empty_windows.h"
#include "shell/gtk/drops.h"
#include "shell/gtk/find_bar.h"
#include "shell/gtk/first_paint.h"
#include "shell/gtk/load_recovery.h"
#include "shell/gtk/permissions.h"
#include "shell/gtk/print.h"
#include "shell/gtk/repeat_guard.h"
#include "shell/gtk/user_activation.h"
#include "shell/shell.h"

namespace zelvara::shell::gtk {

class WebWindow final : public Window {
 public:
  // Creates the window and its web view and starts loading the initial content; the window is
  // not shown until present() so that nothing maps if the set-up step later fails.
  static std::expected<std::unique_ptr<WebWindow>, std::string> create(
      GtkApplication* app, WebKitWebContext* context, WebKitNetworkSession* session,
      WindowSettings settings);
  ~WebWindow() override;
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  std::expected<NativeHandle, std::string> native_handle() const override;
  void present() noexcept;

 private:
  explicit WebWindow(WindowSettings settings) : settings_(std::move(settings)) {}

  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self) noexcept;
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action,
                              gpointer self) noexcept;
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event,
                                 const char* failing_uri, GError* error, gpointer self) noexcept;
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) noexcept;
  static gboolean on_authenticate(WebKitWebView* view, WebKitAuthenticationRequest* request,
                                  gpointer self) noexcept;
  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason,
                                        gpointer self) noexcept;
  static void on_destroy(GtkWidget* widget, gpointer self) noexcept;
  static gboolean on_zoom_in(GtkWidget* widget, GVariant* args, gpointer self) noexcept;
  static gboolean on_zoom_out(GtkWidget* widget, GVariant* args, gpointer self) noexcept;
  static gboolean on_zoom_reset(GtkWidget* widget, GVariant* args, gpointer self) noexcept;
  static gboolean on_scroll(GtkEventControllerScroll* controller, double dx, double dy,
                            gpointer self) noexcept;

  bool navigation_allowed(const char* uri, core::HandOff hand_off) noexcept;
  void leave_refused_document() noexcept;
  static gboolean restore_last_document(gpointer self) noexcept;
  void reveal_view() noexcept;
  static gboolean reveal_view_late(gpointer self) noexcept;
  bool wait_for_first_frame(WebKitPolicyDecision* decision) noexcept;
  void refuse_new_window(const char* uri) noexcept;
  void install_zoom_controls() noexcept;
  void step_zoom(int direction) noexcept;
  void install_browser_parts(GtkBox* rows, GtkOverlay* overlay);
  void remove_browser_parts() noexcept;
  void detach_browser_parts() noexcept;
  bool is_app_document(std::string_view uri) const noexcept;
  bool shows_app_document() const noexcept;

  WindowSettings settings_;
  GtkWindow* window_ = nullptr;  // null once GTK has destroyed it
  WebKitWebView* view_ = nullptr;
  // The last main-frame document that the navigation decision admitted, the one shown when the
  // current load started, whether that load has committed a document yet, and the refused
  // documents left lately (three within a minute end the stepping back).
  std::string last_allowed_uri_;
  std::string shown_before_load_;
  bool committed_during_load_ = false;
  RepeatGuard refusals_{3, std::chrono::seconds{60}};
  // A step back in the history from a refused document is under way.
  bool stepping_back_ = false;
  guint restore_source_ = 0;
  guint reveal_source_ = 0;
  std::unique_ptr<FirstPaintGate> first_paint_;
  std::unique_ptr<LoadRecovery> recovery_;
  std::unique_ptr<UserActivation> activation_;
  std::unique_ptr<FindBar> find_bar_;
  std::unique_ptr<Printer> printer_;
  std::unique_ptr<Downloads> downloads_;
  std::unique_ptr<Permissions> permissions_;
  std::unique_ptr<EmptyWindows> empty_windows_;
  std::unique_ptr<DropGuard> drops_;
};

}  // namespace zelvara::shell::gtk
