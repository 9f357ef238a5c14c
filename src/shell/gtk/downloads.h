// Downloads: every download the page may start (see core::DownloadGate) is saved into the user's
// download folder under a safe name no existing file has, its progress is shown in a one-line
// notice over the page's lower right corner, and when it ends the notice says where the file
// went, with "Open" and "Show in folder", for a few seconds.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/download_gate.h"
#include "shell/gtk/user_activation.h"

namespace zelvara::shell::gtk {

class Downloads {
 public:
  // `activation` (which outlives this) tells where the user's recent input went;
  // `is_app_document` whether an address is one of the app's documents.
  Downloads(WebKitWebView* view, UserActivation& activation,
            std::function<bool(std::string_view)> is_app_document) noexcept;
  ~Downloads();
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;

  // Turns a response the view cannot show (WebKitGTK would drop it) or that the server asks to
  // save into a download, as a browser does, when the frame that asked may start one (see
  // core::DownloadGate); otherwise the response is ignored. True when it decided. For the
  // window's decide-policy handler, once the response may load. Downloads that WebKit starts
  // by itself (download attributes, the context menu) pass the same gate when they start.
  bool download_if_unshowable(WebKitResponsePolicyDecision* decision) noexcept;

  // The list of downloads, for the window to place over the page.
  GtkWidget* widget() const noexcept { return list_; }
  // The view and the widgets are gone: nothing is left to disconnect from or to show.
  void detach() noexcept;

 private:
  struct Item;

  static gboolean on_view_event(GtkEventControllerLegacy* controller, GdkEvent* event,
                                gpointer self) noexcept;
  static void on_started(WebKitNetworkSession* session, WebKitDownload* download,
                         gpointer self) noexcept;
  static gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu,
                                  WebKitHitTestResult* hit, gpointer self) noexcept;
  static void on_context_menu_dismissed(WebKitWebView* view, gpointer self) noexcept;
  static gboolean on_decide_destination(WebKitDownload* download, const char* suggested,
                                        gpointer item) noexcept;
  static void on_created(WebKitDownload* download, const char* destination, gpointer item) noexcept;
  static void on_received(WebKitDownload* download, guint64 length, gpointer item) noexcept;
  static void on_failed(WebKitDownload* download, GError* error, gpointer item) noexcept;
  static void on_finished(WebKitDownload* download, gpointer item) noexcept;
  static void on_cancel(GtkButton* button, gpointer item) noexcept;
  static void on_open(GtkButton* button, gpointer item) noexcept;
  static void on_show_in_folder(GtkButton* button, gpointer item) noexcept;
  static void on_dismiss(GtkButton* button, gpointer item) noexcept;
  static gboolean on_expired(gpointer item) noexcept;
  static void on_pointer_enter(GtkEventControllerMotion* motion, double x, double y,
                               gpointer item) noexcept;
  static void on_pointer_leave(GtkEventControllerMotion* motion, gpointer item) noexcept;
  static void on_focus_enter(GtkEventControllerFocus* focus, gpointer item) noexcept;
  static void on_focus_leave(GtkEventControllerFocus* focus, gpointer item) noexcept;

  Item* add(WebKitDownload* download);
  void remove(Item* item) noexcept;
  void schedule_expiry(Item* item) noexcept;
  void forget_old_rows() noexcept;
  bool destination_taken(const std::string& path) const;
  core::DownloadSource source_of(WebKitResponsePolicyDecision* decision);
  // The source of a download WebKit started by itself, from its request and that request's
  // address.
  core::DownloadSource source_of(WebKitURIRequest* request, const std::string& address);
  core::DownloadSource source_of_document(std::string_view document_uri);
  // Whether a download WebKit reports may go on: admitted when its response was judged, or
  // admitted now (see core::DownloadGate).
  bool may_start(WebKitDownload* download);

  WebKitWebView* view_;
  UserActivation& activation_;
  std::function<bool(std::string_view)> is_app_document_;
  core::DownloadGate gate_;
  // Addresses of the downloads admitted at their response that WebKit has not reported yet.
  static constexpr std::size_t max_admitted = 16;
  std::deque<std::string> admitted_;
  // The user's key presses, clicks and touches in the view so far.
  std::uint64_t inputs_ = 0;
  // WebKit's context menu is open, or was closed at `menu_closed_`: its "Download Linked File"
  // starts a download that no click in the page names.
  bool menu_open_ = false;
  std::chrono::steady_clock::time_point menu_closed_{};
  WebKitNetworkSession* session_;
  GtkWidget* list_;
  std::vector<std::unique_ptr<Item>> items_;
  // Destinations of downloads still running: WebKit creates the file only later.
  std::set<std::string> reserved_;
  bool detached_ = false;
};

}  // namespace zelvara::shell::gtk
