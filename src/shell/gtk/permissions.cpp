#include "shell/gtk/permissions.h"

#include <optional>

#include "shell/gtk/i18n.h"
#include "shell/gtk/style.h"

namespace zelvara::shell::gtk {
namespace {

const char* question(PermissionKind kind) {
  switch (kind) {
    case PermissionKind::notifications:
      return _("%s wants to send you notifications");
    case PermissionKind::location:
      return _("%s wants to know your location");
    case PermissionKind::camera:
      return _("%s wants to use your camera");
    case PermissionKind::microphone:
      return _("%s wants to use your microphone");
    case PermissionKind::camera_and_microphone:
      return _("%s wants to use your camera and microphone");
    case PermissionKind::screen:
      return _("%s wants to share your screen");
    case PermissionKind::clipboard:
      return _("%s wants to read your clipboard");
    case PermissionKind::pointer_lock:
      return _("%s wants to hide and lock your mouse pointer");
  }
  return "%s";
}

// The kinds a prompt is shown for; other requests (media keys, storage access for third-party
// frames, plug-in installation) are denied.
std::optional<PermissionKind> kind_of(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return PermissionKind::notifications;
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return PermissionKind::location;
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return PermissionKind::clipboard;
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return PermissionKind::pointer_lock;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_display_device(media)) return PermissionKind::screen;
    const bool audio = webkit_user_media_permission_is_for_audio_device(media);
    const bool video = webkit_user_media_permission_is_for_video_device(media);
    if (audio && video) return PermissionKind::camera_and_microphone;
    return video ? PermissionKind::camera : PermissionKind::microphone;
  }
  return std::nullopt;
}

std::optional<PermissionKind> kind_of(std::string_view query_name) {
  if (query_name == "notifications") return PermissionKind::notifications;
  if (query_name == "geolocation") return PermissionKind::location;
  if (query_name == "camera") return PermissionKind::camera;
  if (query_name == "microphone") return PermissionKind::microphone;
  return std::nullopt;
}

std::string origin_of(const char* uri) {
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri != nullptr ? uri : "");
  if (origin == nullptr) return {};
  char* text = webkit_security_origin_to_string(origin);
  std::string result = text != nullptr ? text : "";
  g_free(text);
  webkit_security_origin_unref(origin);
  return result;
}

// The site as the prompt names it: its host, and the port when it is not the scheme's own.
std::string site_of(const std::string& origin) {
  WebKitSecurityOrigin* parsed = webkit_security_origin_new_for_uri(origin.c_str());
  if (parsed == nullptr) return origin;
  std::string site = webkit_security_origin_get_host(parsed) != nullptr
                         ? webkit_security_origin_get_host(parsed)
                         : origin;
  if (const guint16 port = webkit_security_origin_get_port(parsed); port != 0) {
    site += ":" + std::to_string(port);
  }
  webkit_security_origin_unref(parsed);
  return site;
}

}  // namespace

Permissions::Permissions(WebKitWebView* view, UserActivation& activation,
                         std::function<bool(std::string_view)> is_app_document) noexcept
    : view_(view), activation_(activation), is_app_document_(std::move(is_app_document)) {
  // getUserMedia() reaches the permission request only with media streams on.
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  // For tests only: the engine's stand-in camera and microphone, which send generated pictures
  // and sound, so that the prompts can be met on a machine without devices. They reach no real
  // device and no data of the user's.
  if (g_strcmp0(g_getenv("ZELVARA_TEST_MOCK_CAPTURE_DEVICES"), "1") == 0) {
    webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
  }
  try {
    notification_permissions_ = std::make_unique<NotificationPermissions>(
        webkit_web_view_get_context(view_), webkit_web_view_get_network_session(view_));
  } catch (...) {
  }

  text_ = gtk_label_new(nullptr);
  gtk_label_set_wrap(GTK_LABEL(text_), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(text_), 50);
  gtk_label_set_xalign(GTK_LABEL(text_), 0);
  gtk_widget_set_hexpand(text_, TRUE);
  GtkWidget* deny = gtk_button_new_with_label(_("Deny"));
  GtkWidget* allow = gtk_button_new_with_label(_("Allow"));
  gtk_widget_add_css_class(allow, "suggested-action");
  GtkWidget* close = gtk_button_new_from_icon_name("window-close-symbolic");
  gtk_widget_add_css_class(close, "flat");
  gtk_widget_set_tooltip_text(close, _("Close"));
  gtk_accessible_update_property(GTK_ACCESSIBLE(close), GTK_ACCESSIBLE_PROPERTY_LABEL, _("Close"),
                                 -1);
  g_signal_connect(allow, "clicked", G_CALLBACK(on_allow), this);
  g_signal_connect(deny, "clicked", G_CALLBACK(on_deny), this);
  g_signal_connect(close, "clicked", G_CALLBACK(on_close), this);

  prompt_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  add_card_style(prompt_);
  GtkWidget* icon = gtk_image_new_from_icon_name("dialog-question-symbolic");
  gtk_image_set_pixel_size(GTK_IMAGE(icon), 24);
  for (GtkWidget* part : {icon, text_, deny, allow, close}) {
    gtk_widget_set_valign(part, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(prompt_), part);
  }
  gtk_widget_set_valign(prompt_, GTK_ALIGN_START);
  gtk_widget_set_halign(prompt_, GTK_ALIGN_CENTER);
  gtk_widget_set_visible(prompt_, FALSE);

  g_signal_connect(view_, "permission-request", G_CALLBACK(on_request), this);
  g_signal_connect(view_, "query-permission-state", G_CALLBACK(on_query), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "unrealize", G_CALLBACK(on_unrealize), this);
}

Permissions::~Permissions() {
  if (!detached_) {
    g_signal_handlers_disconnect_by_data(view_, this);
    deny_all();
  }
}

void Permissions::detach() noexcept {
  detached_ = true;
  prompt_ = nullptr;
  text_ = nullptr;
  for (const Pending& pending : queue_) g_object_unref(pending.request);
  queue_.clear();
}

gboolean Permissions::on_request(WebKitWebView*, WebKitPermissionRequest* request,
                                 gpointer self) noexcept {
  auto* permissions = static_cast<Permissions*>(self);
  try {
    if (permissions->decide(request)) return TRUE;
  } catch (...) {
  }
  webkit_permission_request_deny(request);
  return TRUE;
}

// True when the request is answered or waits for the user; false to deny it.
bool Permissions::decide(WebKitPermissionRequest* request) {
  std::string origin;
  if (!from_app_documents(&origin)) return false;

  // Device names (enumerateDevices) follow the camera and microphone permission, unasked.
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
    if (known(origin, PermissionKind::camera) != 1 &&
        known(origin, PermissionKind::microphone) != 1) {
      return false;
    }
    webkit_permission_request_allow(request);
    return true;
  }
  const std::optional<PermissionKind> kind = kind_of(request);
  if (!kind) return false;
  if (const int answer = known(origin, *kind); answer >= 0) {
    if (answer == 1) {
      webkit_permission_request_allow(request);
      return true;
    }
    return false;
  }
  queue_.push_back({WEBKIT_PERMISSION_REQUEST(g_object_ref(request)), *kind, origin});
  if (queue_.size() == 1) show_next();
  return true;
}

// WebKitGTK does not say which frame asks. The main document must be the app host's, and the
// user's recent input must not have gone to another origin's frame: such a frame has the user
// gesture that notifications, the clipboard and pointer lock need, and camera, microphone and
// location are refused to it by the engine unless the app's page delegates them.
bool Permissions::from_app_documents(std::string* origin) {
  const char* uri = webkit_web_view_get_uri(view_);
  if (uri == nullptr || !is_app_document_ || !is_app_document_(uri)) return false;
  if (!activation_.input_only_in(is_app_document_)) return false;
  *origin = origin_of(uri);
  return !origin->empty();
}

int Permissions::known(const std::string& origin, PermissionKind kind) const noexcept {
  if (kind == PermissionKind::notifications && notification_permissions_) {
    return notification_permissions_->known(origin);
  }
  const auto found = answers_.find({origin, kind});
  return found == answers_.end() ? -1 : (found->second ? 1 : 0);
}

void Permissions::remember(const std::string& origin, PermissionKind kind, bool allowed) noexcept {
  try {
    if (kind == PermissionKind::notifications && notification_permissions_) {
      notification_permissions_->remember(origin, allowed);
      return;
    }
    answers_[{origin, kind}] = allowed;
    if (kind == PermissionKind::camera_and_microphone) {
      answers_[{origin, PermissionKind::camera}] = allowed;
      answers_[{origin, PermissionKind::microphone}] = allowed;
    }
  } catch (...) {
  }
}

void Permissions::show_next() noexcept {
  if (prompt_ == nullptr) return;
  // Requests that an earlier answer of this run already covers.
  while (!queue_.empty()) {
    const Pending& front = queue_.front();
    const int answer = known(front.origin, front.kind);
    if (answer < 0) break;
    if (answer == 1) {
      webkit_permission_request_allow(front.request);
    } else {
      webkit_permission_request_deny(front.request);
    }
    g_object_unref(front.request);
    queue_.pop_front();
  }
  if (queue_.empty()) {
    gtk_widget_set_visible(prompt_, FALSE);
    return;
  }
  try {
    const Pending& front = queue_.front();
    gtk_label_set_text(GTK_LABEL(text_), fill(question(front.kind), site_of(front.origin)).c_str());
  } catch (...) {
  }
  gtk_widget_set_visible(prompt_, TRUE);
}

void Permissions::answer_current(bool allowed, bool kept) noexcept {
  if (queue_.empty()) return;
  const Pending current = queue_.front();
  queue_.pop_front();
  if (kept) remember(current.origin, current.kind, allowed);
  if (allowed) {
    webkit_permission_request_allow(current.request);
  } else {
    webkit_permission_request_deny(current.request);
  }
  g_object_unref(current.request);
  show_next();
}

void Permissions::deny_all() noexcept {
  for (const Pending& pending : queue_) {
    webkit_permission_request_deny(pending.request);
    g_object_unref(pending.request);
  }
  queue_.clear();
  if (prompt_ != nullptr) gtk_widget_set_visible(prompt_, FALSE);
}

void Permissions::on_allow(GtkButton*, gpointer self) noexcept {
  static_cast<Permissions*>(self)->answer_current(true, true);
}

void Permissions::on_deny(GtkButton*, gpointer self) noexcept {
  static_cast<Permissions*>(self)->answer_current(false, true);
}

// Closing the prompt denies this request; the user gave no answer to keep, so the site may ask
// again.
void Permissions::on_close(GtkButton*, gpointer self) noexcept {
  static_cast<Permissions*>(self)->answer_current(false, false);
}

// A new document replaces the one that asked: its questions go unanswered, so they are denied.
void Permissions::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) noexcept {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Permissions*>(self)->deny_all();
}

// The window is going: every request still waiting is denied while the view is in it. WebKit
// answers an unanswered request when it is released, and for pointer lock that answer reaches
// the view's window, which is gone by the time the window's parts are taken down.
void Permissions::on_unrealize(GtkWidget*, gpointer self) noexcept {
  static_cast<Permissions*>(self)->deny_all();
}

// navigator.permissions.query() sees the answers of this run: the app host's as given, every
// other origin's as denied.
gboolean Permissions::on_query(WebKitWebView*, WebKitPermissionStateQuery* query,
                               gpointer self) noexcept {
  auto* permissions = static_cast<Permissions*>(self);
  try {
    const std::optional<PermissionKind> kind =
        kind_of(webkit_permission_state_query_get_name(query));
    if (!kind) return FALSE;
    WebKitSecurityOrigin* origin = webkit_permission_state_query_get_security_origin(query);
    char* text = origin != nullptr ? webkit_security_origin_to_string(origin) : nullptr;
    const std::string origin_text = text != nullptr ? text : "";
    g_free(text);
    WebKitPermissionState state = WEBKIT_PERMISSION_STATE_DENIED;
    if (permissions->is_app_document_ && permissions->is_app_document_(origin_text)) {
      const int answer = permissions->known(origin_text, *kind);
      state = answer == 1   ? WEBKIT_PERMISSION_STATE_GRANTED
              : answer == 0 ? WEBKIT_PERMISSION_STATE_DENIED
                            : WEBKIT_PERMISSION_STATE_PROMPT;
    }
    webkit_permission_state_query_finish(query, state);
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

}  // namespace zelvara::shell::gtk
