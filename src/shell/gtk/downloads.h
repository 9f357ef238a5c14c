// Downloads: every download the page starts (from any of its frames) is saved into the user's
// download folder under a safe name no existing file has, its progress is shown over the
// bottom of the page, and when it ends the window says where the file went, with "Open" and
// "Show in folder".
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zelvara::shell::gtk {

// Turns a response the view cannot show (WebKitGTK would drop it) into a download, as a browser
// does; true when it did. For the window's decide-policy handler, once the response may load.
bool download_if_unshowable(WebKitResponsePolicyDecision* decision) noexcept;

class Downloads {
 public:
  explicit Downloads(WebKitWebView* view) noexcept;
  ~Downloads();
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;

  // The list of downloads, for the window to place over the page.
  GtkWidget* widget() const noexcept { return list_; }
  // The view and the widgets are gone: nothing is left to disconnect from or to show.
  void detach() noexcept;

 private:
  struct Item;

  static void on_started(WebKitNetworkSession* session, WebKitDownload* download,
                         gpointer self) noexcept;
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

  Item* add(WebKitDownload* download);
  void remove(Item* item) noexcept;
  void forget_old_rows() noexcept;
  bool destination_taken(const std::string& path) const;

  WebKitWebView* view_;
  WebKitNetworkSession* session_;
  GtkWidget* list_;
  std::vector<std::unique_ptr<Item>> items_;
  // Destinations of downloads still running: WebKit creates the file only later.
  std::set<std::string> reserved_;
  bool detached_ = false;
};

}  // namespace zelvara::shell::gtk
