#include "shell/gtk/downloads.h"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <stdexcept>
#include <utility>

#include "core/download_name.h"
#include "shell/gtk/i18n.h"
#include "shell/gtk/style.h"

namespace zelvara::shell::gtk {
namespace {

// WebKit writes a download into "<destination>.wkdownload" and renames it at the end, so a
// name must leave room for that suffix in the file system's limit.
constexpr std::string_view partial_suffix = ".wkdownload";
// Ended downloads stay on the page until dismissed, but only the latest few: the list must not
// grow over the whole page.
constexpr std::size_t max_ended_rows = 3;
// A saved download's notice goes by itself after this long without the pointer or the focus
// on it; failed and cancelled ones stay until dismissed, so that they are not missed.
constexpr guint saved_notice_seconds = 6;

std::string to_string_and_free(char* text) {
  std::string result = text != nullptr ? text : "";
  g_free(text);
  return result;
}

// The user's download folder; ~/Downloads when none is configured (GLib gives the home folder
// itself, or nothing, for an unconfigured one).
std::string download_folder() {
  const std::string home = g_get_home_dir();
  const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (configured != nullptr && *configured != '\0') {
    std::string folder = configured;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder != home) return folder;
  }
  return to_string_and_free(g_build_filename(home.c_str(), "Downloads", nullptr));
}

std::size_t name_limit(const std::string& folder) {
  long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
  if (limit <= 0) limit = NAME_MAX;
  return static_cast<std::size_t>(limit) - partial_suffix.size();
}

bool path_exists(const std::string& path) {
  // A dangling symbolic link counts: WebKit would follow it out of the folder.
  return g_file_test(path.c_str(),
                     static_cast<GFileTest>(G_FILE_TEST_EXISTS | G_FILE_TEST_IS_SYMLINK));
}

// "~/Downloads" rather than "/home/someone/Downloads".
std::string folder_for_display(const std::string& folder) {
  const std::string home = g_get_home_dir();
  std::string shown = folder;
  if (shown == home) {
    shown = "~";
  } else if (shown.size() > home.size() && shown.starts_with(home) && shown[home.size()] == '/') {
    shown = "~" + shown.substr(home.size());
  }
  return to_string_and_free(g_filename_display_name(shown.c_str()));
}

std::string size_text(guint64 bytes) { return to_string_and_free(g_format_size(bytes)); }

GtkWidget* text_button(const char* label, GCallback callback, gpointer data) {
  GtkWidget* button = gtk_button_new_with_label(label);
  g_signal_connect(button, "clicked", callback, data);
  return button;
}

}  // namespace

struct Downloads::Item {
  Downloads* owner = nullptr;
  WebKitDownload* download = nullptr;
  std::string path;      // the destination once decided
  bool created = false;  // WebKit has put its empty file under that name
  bool failed = false;
  bool ended = false;
  bool pointer_over = false;
  bool focus_within = false;
  guint expiry = 0;  // the timer that takes a saved download's notice away
  GtkEventController* motion = nullptr;
  GtkEventController* focus = nullptr;
  GtkWidget* row = nullptr;
  GtkWidget* title = nullptr;
  GtkWidget* status = nullptr;
  GtkWidget* progress = nullptr;
  GtkWidget* cancel = nullptr;
  GtkWidget* open = nullptr;
  GtkWidget* show = nullptr;
  GtkWidget* dismiss = nullptr;
};

Downloads::Downloads(WebKitWebView* view, UserActivation& activation,
                     std::function<bool(std::string_view)> is_app_document) noexcept
    : view_(view),
      activation_(activation),
      is_app_document_(std::move(is_app_document)),
      session_(webkit_web_view_get_network_session(view)) {
  // The user's input to the view, seen before the page gets it and left to the page.
  GtkEventController* input = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(input, GTK_PHASE_CAPTURE);
  g_signal_connect(input, "event", G_CALLBACK(on_view_event), this);
  gtk_widget_add_controller(GTK_WIDGET(view_), input);
  list_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_valign(list_, GTK_ALIGN_END);
  gtk_widget_set_halign(list_, GTK_ALIGN_END);
  if (session_ != nullptr)
    g_signal_connect(session_, "download-started", G_CALLBACK(on_started), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view_, "context-menu-dismissed", G_CALLBACK(on_context_menu_dismissed), this);
}

Downloads::~Downloads() {
  if (!detached_ && session_ != nullptr) g_signal_handlers_disconnect_by_data(session_, this);
  if (!detached_) g_signal_handlers_disconnect_by_data(view_, this);
  for (const auto& item : items_) {
    if (item->expiry != 0) g_source_remove(item->expiry);
    g_signal_handlers_disconnect_by_data(item->download, item.get());
    g_object_unref(item->download);
  }
}

void Downloads::detach() noexcept {
  // The session outlives the window: stop hearing of new downloads now.
  if (session_ != nullptr) g_signal_handlers_disconnect_by_data(session_, this);
  detached_ = true;
  for (const auto& item : items_) {
    if (item->expiry != 0) g_source_remove(item->expiry);
    item->expiry = 0;
    item->motion = item->focus = nullptr;
    item->row = item->title = item->status = item->progress = nullptr;
    item->cancel = item->open = item->show = item->dismiss = nullptr;
  }
}

gboolean Downloads::on_view_event(GtkEventControllerLegacy*, GdkEvent* event,
                                  gpointer self) noexcept {
  switch (gdk_event_get_event_type(event)) {
    case GDK_BUTTON_PRESS:
    case GDK_KEY_PRESS:
    case GDK_TOUCH_BEGIN:
      ++static_cast<Downloads*>(self)->inputs_;
      break;
    default:
      break;
  }
  return FALSE;
}

// The document at `document_uri` (or, for a blob: address, the document that made it) stands
// for the one that asked for a download.
core::DownloadSource Downloads::source_of_document(std::string_view document_uri) {
  const std::deque<std::string> recent = activation_.recent_origins();
  const std::string uri(document_uri);
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri.c_str());
  char* text = origin != nullptr ? webkit_security_origin_to_string(origin) : nullptr;
  if (origin != nullptr) webkit_security_origin_unref(origin);
  const std::string serialised = text != nullptr ? text : "";
  g_free(text);
  return {.app_document = is_app_document_ && is_app_document_(uri),
          .had_input = !serialised.empty() &&
                       std::find(recent.begin(), recent.end(), serialised) != recent.end()};
}

namespace {

std::string address_of(WebKitURIRequest* request) {
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  return uri != nullptr ? uri : "";
}

const char* referrer_of(WebKitURIRequest* request) noexcept {
  SoupMessageHeaders* headers =
      request != nullptr ? webkit_uri_request_get_http_headers(request) : nullptr;
  return headers != nullptr ? soup_message_headers_get_one(headers, "Referer") : nullptr;
}

// A response the server asks to save (Content-Disposition: attachment), which WebKit downloads
// whatever its type.
bool is_attachment(WebKitURIResponse* response) noexcept {
  SoupMessageHeaders* headers =
      response != nullptr ? webkit_uri_response_get_http_headers(response) : nullptr;
  if (headers == nullptr) return false;
  char* disposition = nullptr;
  GHashTable* parameters = nullptr;
  const bool attachment =
      soup_message_headers_get_content_disposition(headers, &disposition, &parameters) &&
      disposition != nullptr && g_ascii_strcasecmp(disposition, "attachment") == 0;
  g_free(disposition);
  if (parameters != nullptr) g_hash_table_destroy(parameters);
  return attachment;
}

}  // namespace

// WebKitGTK does not say which frame a response is for. A frame's navigation carries the
// address of the document that started it as its referrer (unless that document withholds
// it), so that document stands for the frame. Without a referrer the document is unknown and
// counts as another site's, with input only when a document of another site than the app's
// had it.
core::DownloadSource Downloads::source_of(WebKitResponsePolicyDecision* decision) {
  if (webkit_response_policy_decision_is_main_frame_main_resource(decision)) {
    // The main frame only ever holds the app's documents.
    return {.app_document = true, .had_input = false};
  }
  const char* referrer = referrer_of(webkit_response_policy_decision_get_request(decision));
  if (referrer != nullptr) return source_of_document(referrer);
  const std::deque<std::string> recent = activation_.recent_origins();
  const auto is_app = [this](std::string_view uri) {
    return is_app_document_ && is_app_document_(uri);
  };
  return {.app_document = false,
          .had_input = std::any_of(recent.begin(), recent.end(),
                                   [&](const std::string& o) { return !is_app(o); })};
}

// A download WebKit started by itself: a link with a download attribute (clicked by the user or
// by a script, in the document or detached from it), or the context menu's "Download Linked
// File". The document that clicked such a link, when the input reporter saw the click; else
// the document that made a blob: address, or the referrer; else the user's choice in the
// context menu. Unknown otherwise: then only a user gesture that no other request has taken
// lets it start.
core::DownloadSource Downloads::source_of(WebKitURIRequest* request, const std::string& address) {
  if (const auto origin = activation_.take_download_link(address)) {
    return source_of_document(*origin);
  }
  if (address.starts_with("blob:")) return source_of_document(std::string_view(address).substr(5));
  if (const char* referrer = referrer_of(request)) return source_of_document(referrer);
  // The user chose an item of the context menu, which is open or has just closed.
  if (menu_open_ || std::chrono::steady_clock::now() - menu_closed_ < std::chrono::seconds(2)) {
    const char* shown = webkit_web_view_get_uri(view_);
    return {.app_document = shown != nullptr && is_app_document_ && is_app_document_(shown),
            .had_input = true};
  }
  return {.app_document = false, .had_input = activation_.take_gesture()};
}

gboolean Downloads::on_context_menu(WebKitWebView*, WebKitContextMenu*, WebKitHitTestResult*,
                                    gpointer self) noexcept {
  static_cast<Downloads*>(self)->menu_open_ = true;
  return FALSE;
}

void Downloads::on_context_menu_dismissed(WebKitWebView*, gpointer self) noexcept {
  auto* downloads = static_cast<Downloads*>(self);
  downloads->menu_open_ = false;
  downloads->menu_closed_ = std::chrono::steady_clock::now();
}

bool Downloads::download_if_unshowable(WebKitResponsePolicyDecision* decision) noexcept {
  if (webkit_response_policy_decision_is_mime_type_supported(decision) &&
      !is_attachment(webkit_response_policy_decision_get_response(decision))) {
    return false;
  }
  bool admitted = false;
  try {
    admitted = !detached_ && gate_.admit(source_of(decision), inputs_);
    if (admitted) {
      // The download that this starts is not judged again when WebKit reports it.
      if (admitted_.size() >= max_admitted) admitted_.pop_back();
      admitted_.push_front(address_of(webkit_response_policy_decision_get_request(decision)));
    }
  } catch (...) {
    admitted = false;
  }
  if (admitted) {
    webkit_policy_decision_download(WEBKIT_POLICY_DECISION(decision));
  } else {
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  }
  return true;
}

bool Downloads::may_start(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const std::string address = address_of(request);
  const auto admitted = std::find(admitted_.begin(), admitted_.end(), address);
  if (admitted != admitted_.end()) {
    admitted_.erase(admitted);
    return true;
  }
  return gate_.admit(source_of(request, address), inputs_);
}

void Downloads::on_started(WebKitNetworkSession*, WebKitDownload* download,
                           gpointer self) noexcept {
  auto* downloads = static_cast<Downloads*>(self);
  if (downloads->detached_ || webkit_download_get_web_view(download) != downloads->view_) return;
  try {
    if (!downloads->may_start(download)) {
      webkit_download_cancel(download);
      return;
    }
    downloads->add(download);
  } catch (...) {
    webkit_download_cancel(download);
  }
}

Downloads::Item* Downloads::add(WebKitDownload* download) {
  auto owned = std::make_unique<Item>();
  Item* item = owned.get();
  item->owner = this;
  item->download = WEBKIT_DOWNLOAD(g_object_ref(download));
  // Never over an existing file, whatever happens to the folder between the choice and the
  // write.
  webkit_download_set_allow_overwrite(download, FALSE);

  // Everything on one line: the notice covers no more of the page's corner than that.
  item->title = gtk_label_new(_("Download"));
  gtk_label_set_single_line_mode(GTK_LABEL(item->title), TRUE);
  gtk_label_set_ellipsize(GTK_LABEL(item->title), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_max_width_chars(GTK_LABEL(item->title), 32);
  gtk_widget_add_css_class(item->title, "heading");
  item->status = gtk_label_new(_("Starting…"));
  gtk_label_set_single_line_mode(GTK_LABEL(item->status), TRUE);
  gtk_label_set_ellipsize(GTK_LABEL(item->status), PANGO_ELLIPSIZE_END);
  gtk_label_set_max_width_chars(GTK_LABEL(item->status), 32);
  gtk_widget_add_css_class(item->status, "dim-label");
  item->progress = gtk_progress_bar_new();
  gtk_widget_set_size_request(item->progress, 96, -1);
  gtk_widget_set_valign(item->progress, GTK_ALIGN_CENTER);

  GtkWidget* texts = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_hexpand(texts, TRUE);
  gtk_widget_set_valign(texts, GTK_ALIGN_CENTER);
  gtk_box_append(GTK_BOX(texts), item->title);
  gtk_box_append(GTK_BOX(texts), item->status);
  gtk_box_append(GTK_BOX(texts), item->progress);

  item->cancel = text_button(_("Cancel"), G_CALLBACK(on_cancel), item);
  item->open = text_button(_("Open"), G_CALLBACK(on_open), item);
  item->show = text_button(_("Show in folder"), G_CALLBACK(on_show_in_folder), item);
  item->dismiss = gtk_button_new_from_icon_name("window-close-symbolic");
  gtk_widget_add_css_class(item->dismiss, "flat");
  gtk_widget_set_tooltip_text(item->dismiss, _("Dismiss"));
  gtk_accessible_update_property(GTK_ACCESSIBLE(item->dismiss), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 _("Dismiss"), -1);
  g_signal_connect(item->dismiss, "clicked", G_CALLBACK(on_dismiss), item);
  gtk_widget_set_visible(item->open, FALSE);
  gtk_widget_set_visible(item->show, FALSE);
  gtk_widget_set_visible(item->dismiss, FALSE);

  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_widget_set_valign(buttons, GTK_ALIGN_CENTER);
  for (GtkWidget* button : {item->cancel, item->open, item->show, item->dismiss}) {
    gtk_box_append(GTK_BOX(buttons), button);
  }

  item->row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  add_card_style(item->row);
  // The pointer or the focus on a saved download's notice keeps it.
  item->motion = gtk_event_controller_motion_new();
  g_signal_connect(item->motion, "enter", G_CALLBACK(on_pointer_enter), item);
  g_signal_connect(item->motion, "leave", G_CALLBACK(on_pointer_leave), item);
  gtk_widget_add_controller(item->row, item->motion);
  item->focus = gtk_event_controller_focus_new();
  g_signal_connect(item->focus, "enter", G_CALLBACK(on_focus_enter), item);
  g_signal_connect(item->focus, "leave", G_CALLBACK(on_focus_leave), item);
  gtk_widget_add_controller(item->row, item->focus);
  GtkWidget* icon = gtk_image_new_from_icon_name("folder-download-symbolic");
  gtk_image_set_pixel_size(GTK_IMAGE(icon), 16);
  gtk_box_append(GTK_BOX(item->row), icon);
  gtk_box_append(GTK_BOX(item->row), texts);
  gtk_box_append(GTK_BOX(item->row), buttons);
  gtk_box_append(GTK_BOX(list_), item->row);

  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), item);
  g_signal_connect(download, "created-destination", G_CALLBACK(on_created), item);
  g_signal_connect(download, "received-data", G_CALLBACK(on_received), item);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), item);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), item);
  items_.push_back(std::move(owned));
  return item;
}

bool Downloads::destination_taken(const std::string& path) const {
  return reserved_.contains(path) || path_exists(path) ||
         path_exists(path + std::string(partial_suffix));
}

gboolean Downloads::on_decide_destination(WebKitDownload* download, const char* suggested,
                                          gpointer data) noexcept {
  auto* item = static_cast<Item*>(data);
  Downloads* self = item->owner;
  try {
    const std::string folder = download_folder();
    if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) {
      throw std::runtime_error(g_strerror(errno));
    }
    auto name = core::choose_download_name(
        suggested != nullptr ? suggested : "", name_limit(folder), [&](std::string_view candidate) {
          return self->destination_taken(folder + "/" + std::string(candidate));
        });
    if (!name) throw std::runtime_error(name.error());
    item->path = folder + "/" + *name;
    self->reserved_.insert(item->path);
    webkit_download_set_destination(download, item->path.c_str());
    if (item->title != nullptr) {
      gtk_label_set_text(GTK_LABEL(item->title),
                         to_string_and_free(g_filename_display_name(name->c_str())).c_str());
    }
  } catch (const std::exception& e) {
    if (item->status != nullptr) {
      gtk_label_set_text(GTK_LABEL(item->status), fill(_("Download failed: %s"), e.what()).c_str());
    }
    item->failed = true;
    webkit_download_cancel(download);
  }
  return TRUE;
}

void Downloads::on_created(WebKitDownload*, const char*, gpointer data) noexcept {
  static_cast<Item*>(data)->created = true;
}

void Downloads::on_received(WebKitDownload* download, guint64, gpointer data) noexcept {
  auto* item = static_cast<Item*>(data);
  if (item->status == nullptr) return;
  try {
    const guint64 received = webkit_download_get_received_data_length(download);
    WebKitURIResponse* response = webkit_download_get_response(download);
    const guint64 total =
        response != nullptr ? webkit_uri_response_get_content_length(response) : 0;
    if (total > 0) {
      gtk_progress_bar_set_fraction(
          GTK_PROGRESS_BAR(item->progress),
          std::clamp(webkit_download_get_estimated_progress(download), 0.0, 1.0));
      gtk_label_set_text(GTK_LABEL(item->status),
                         fill(_("%s of %s"), size_text(received), size_text(total)).c_str());
    } else {
      gtk_progress_bar_pulse(GTK_PROGRESS_BAR(item->progress));
      gtk_label_set_text(GTK_LABEL(item->status),
                         fill(_("%s downloaded"), size_text(received)).c_str());
    }
  } catch (...) {
  }
}

void Downloads::on_failed(WebKitDownload*, GError* error, gpointer data) noexcept {
  auto* item = static_cast<Item*>(data);
  const bool cancelled =
      g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
  // WebKit removes its partial file; the empty file it put under the final name at the start
  // must go as well, so that nothing looks like a finished download.
  if (item->created) {
    GStatBuf info;
    if (g_lstat(item->path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0) {
      g_unlink(item->path.c_str());
    }
  }
  const bool reported = item->failed;
  item->failed = true;
  if (item->status == nullptr || reported) return;
  try {
    gtk_label_set_text(
        GTK_LABEL(item->status),
        cancelled ? _("Download cancelled")
                  : fill(_("Download failed: %s"), error != nullptr ? error->message : "").c_str());
  } catch (...) {
  }
}

void Downloads::on_finished(WebKitDownload*, gpointer data) noexcept {
  auto* item = static_cast<Item*>(data);
  Downloads* self = item->owner;
  item->ended = true;
  self->reserved_.erase(item->path);
  if (item->row != nullptr) {
    gtk_widget_set_visible(item->cancel, FALSE);
    gtk_widget_set_visible(item->progress, FALSE);
    gtk_widget_set_visible(item->dismiss, TRUE);
    if (!item->failed) {
      try {
        char* folder = g_path_get_dirname(item->path.c_str());
        gtk_label_set_text(GTK_LABEL(item->status),
                           fill(_("Saved to %s"), folder_for_display(folder)).c_str());
        g_free(folder);
      } catch (...) {
      }
      gtk_widget_set_visible(item->open, TRUE);
      gtk_widget_set_visible(item->show, TRUE);
    }
  }
  self->schedule_expiry(item);
  // Last: this may remove the item itself.
  self->forget_old_rows();
}

void Downloads::on_cancel(GtkButton*, gpointer data) noexcept {
  webkit_download_cancel(static_cast<Item*>(data)->download);
}

namespace {

// Both actions go to GIO's default handlers, started only by the user's click. A failure (no
// application for the file) is shown on the row.
void launch_default_for(GtkWidget* row_status, const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  GdkAppLaunchContext* context =
      gdk_display_get_app_launch_context(gtk_widget_get_display(row_status));
  g_app_info_launch_default_for_uri_async(
      uri, G_APP_LAUNCH_CONTEXT(context), nullptr,
      [](GObject*, GAsyncResult* result, gpointer label) {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
          try {
            gtk_label_set_text(GTK_LABEL(label),
                               fill(_("Could not open: %s"), error->message).c_str());
          } catch (...) {
          }
          g_error_free(error);
        }
        g_object_unref(label);
      },
      g_object_ref(row_status));
  g_object_unref(context);
  g_free(uri);
}

}  // namespace

void Downloads::on_open(GtkButton*, gpointer data) noexcept {
  auto* item = static_cast<Item*>(data);
  // Its notice stays a while longer, for what the user may do next.
  item->owner->schedule_expiry(item);
  try {
    if (item->status != nullptr) launch_default_for(item->status, item->path);
  } catch (...) {
  }
}

void Downloads::on_show_in_folder(GtkButton*, gpointer data) noexcept {
  auto* item = static_cast<Item*>(data);
  item->owner->schedule_expiry(item);
  try {
    char* folder = g_path_get_dirname(item->path.c_str());
    const std::string path = folder;
    g_free(folder);
    if (item->status != nullptr) launch_default_for(item->status, path);
  } catch (...) {
  }
}

void Downloads::on_dismiss(GtkButton*, gpointer data) noexcept {
  auto* item = static_cast<Item*>(data);
  item->owner->remove(item);
}

// (Re)starts the countdown of a saved download's notice, unless the pointer or the focus is on
// it; anything else stops it.
void Downloads::schedule_expiry(Item* item) noexcept {
  if (item->expiry != 0) g_source_remove(item->expiry);
  item->expiry = 0;
  if (detached_ || !item->ended || item->failed || item->pointer_over || item->focus_within) {
    return;
  }
  item->expiry = g_timeout_add_seconds(saved_notice_seconds, on_expired, item);
}

gboolean Downloads::on_expired(gpointer data) noexcept {
  auto* item = static_cast<Item*>(data);
  item->expiry = 0;
  item->owner->remove(item);
  return G_SOURCE_REMOVE;
}

void Downloads::on_pointer_enter(GtkEventControllerMotion*, double, double,
                                 gpointer data) noexcept {
  auto* item = static_cast<Item*>(data);
  item->pointer_over = true;
  item->owner->schedule_expiry(item);
}

void Downloads::on_pointer_leave(GtkEventControllerMotion*, gpointer data) noexcept {
  auto* item = static_cast<Item*>(data);
  item->pointer_over = false;
  item->owner->schedule_expiry(item);
}

void Downloads::on_focus_enter(GtkEventControllerFocus*, gpointer data) noexcept {
  auto* item = static_cast<Item*>(data);
  item->focus_within = true;
  item->owner->schedule_expiry(item);
}

void Downloads::on_focus_leave(GtkEventControllerFocus*, gpointer data) noexcept {
  auto* item = static_cast<Item*>(data);
  item->focus_within = false;
  item->owner->schedule_expiry(item);
}

void Downloads::forget_old_rows() noexcept {
  std::size_t ended = 0;
  for (const auto& item : items_) {
    if (item->ended) ++ended;
  }
  while (ended > max_ended_rows) {
    const auto oldest = std::find_if(items_.begin(), items_.end(),
                                     [](const std::unique_ptr<Item>& item) { return item->ended; });
    remove(oldest->get());
    --ended;
  }
}

void Downloads::remove(Item* item) noexcept {
  if (item->expiry != 0) g_source_remove(item->expiry);
  item->expiry = 0;
  if (item->row != nullptr) {
    // The row's crossing and focus signals while it goes must not reach the item.
    g_signal_handlers_disconnect_by_data(item->motion, item);
    g_signal_handlers_disconnect_by_data(item->focus, item);
    gtk_box_remove(GTK_BOX(list_), item->row);
  }
  g_signal_handlers_disconnect_by_data(item->download, item);
  g_object_unref(item->download);
  reserved_.erase(item->path);
  std::erase_if(items_, [item](const std::unique_ptr<Item>& owned) { return owned.get() == item; });
}

}  // namespace zelvara::shell::gtk
