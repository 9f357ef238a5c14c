#include "shell/gtk/web_window.h"

#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>

#include "core/navigation.h"
#include "core/navigation_stage.h"
#include "shell/gtk/keys.h"
#include "shell/gtk/spelling.h"
#include "shell/gtk/window_close.h"

namespace zelvara::shell::gtk {
namespace {

// The zoom levels the keys and Ctrl+wheel step through, as browsers offer them.
constexpr std::array<double, 13> zoom_levels = {0.3,  0.5, 0.67, 0.8, 0.9, 1.0, 1.1,
                                                1.25, 1.5, 1.75, 2.0, 2.5, 3.0};

int to_pixels(double logical) { return static_cast<int>(std::lround(logical)); }

std::string initial_uri(std::string_view content) {
  while (!content.empty() && content.front() == '/') content.remove_prefix(1);
  std::string uri(core::local_asset_scheme);
  uri += "://localhost/";
  uri += content;
  return uri;
}

// The start-up page and the service share one web process. A cross-site process swap would
// start a second sandboxed web process for the page's forward, which costs far more than the
// page's 120 ms; and the main frame only ever holds the program's own page and the app host's
// pages (every other address is refused), so no other site comes to share the process.
// WebKitGTK always asks its web context for process swaps; only a change of the feature on a
// view's settings reaches the context's process model, so it is switched off once the view
// exists (and before its first load, so it holds from the start).
void keep_one_web_process(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), "ProcessSwapOnCrossSiteNavigation") ==
        0) {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
}

const char* request_uri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  return uri != nullptr ? uri : "";
}

// A history step to a form's result sends the form again unless WebKit still holds the page.
bool sends_form(WebKitNavigationAction* action) {
  if (webkit_navigation_action_get_navigation_type(action) ==
      WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED) {
    return true;
  }
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* method = request != nullptr ? webkit_uri_request_get_http_method(request) : nullptr;
  return method != nullptr && g_ascii_strcasecmp(method, "GET") != 0;
}

}  // namespace

std::expected<std::unique_ptr<WebWindow>, std::string> WebWindow::create(
    GtkApplication* app, WebKitWebContext* context, WebKitNetworkSession* session,
    WindowSettings settings) {
  std::unique_ptr<WebWindow> self(new WebWindow(std::move(settings)));
  const WindowSettings& s = self->settings_;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  for (const InitializationScript& script : s.initialization_scripts) {
    WebKitUserScript* user_script =
        webkit_user_script_new(script.source.c_str(),
                               script.main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                                      : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
  }

  // The view takes the floating reference when it becomes the window's child.
  GObject* view_object =
      G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session",
                            session, "user-content-manager", content, nullptr));
  g_object_unref(content);
  if (view_object == nullptr) return std::unexpected("failed to create the web view");
  self->view_ = WEBKIT_WEB_VIEW(view_object);
  keep_one_web_process(self->view_);

  self->window_ = GTK_WINDOW(gtk_window_new());
  gtk_window_set_application(self->window_, app);
  gtk_window_set_title(self->window_, s.title.c_str());
  gtk_window_set_default_size(self->window_, to_pixels(s.inner_size.width),
                              to_pixels(s.inner_size.height));
  gtk_window_set_resizable(self->window_, s.resizable ? TRUE : FALSE);
  // The window's notices lie over the page, so they never change its size; the find bar takes
  // a row of its own above the page, so that it hides nothing of the page (its menus, the
  // matches at its top).
  GtkWidget* overlay = gtk_overlay_new();
  gtk_overlay_set_child(GTK_OVERLAY(overlay), GTK_WIDGET(self->view_));
  gtk_widget_set_vexpand(overlay, TRUE);
  GtkWidget* rows = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_append(GTK_BOX(rows), overlay);
  // The minimum is a size request on the window's content, so it bounds the client area and
  // not the frame.
  gtk_widget_set_size_request(rows, to_pixels(s.min_inner_size.width),
                              to_pixels(s.min_inner_size.height));
  // The view stays hidden until its first document has loaded. A shown view makes the engine
  // paint the empty document it starts with and redraw while the start-up page loads, and
  // under software rendering each of those window frames keeps this thread busy for tens of
  // milliseconds just when the page's requests and response decision wait for it (this thread
  // answers the local scheme). Shown once the page has loaded, it is usually painted during
  // the page's wait before the forward; a forward that comes first waits for that frame (see
  // FirstPaintGate). The window itself appears at once, in the theme's background.
  gtk_widget_set_visible(GTK_WIDGET(self->view_), FALSE);
  gtk_window_set_child(self->window_, rows);
  self->first_paint_ = std::make_unique<FirstPaintGate>(self->view_);
  self->install_browser_parts(GTK_BOX(rows), GTK_OVERLAY(overlay));
  self->recovery_ = std::make_unique<LoadRecovery>(
      self->view_, LoadRecovery::Site{initial_uri(s.initial_content), s.expected_origin,
                                      [raw = self.get()](std::string_view uri) {
                                        return raw->is_app_document(uri);
                                      }});

  WebWindow* raw = self.get();
  g_signal_connect(self->window_, "destroy", G_CALLBACK(on_destroy), raw);
  g_signal_connect(self->view_, "decide-policy", G_CALLBACK(on_decide_policy), raw);
  g_signal_connect(self->view_, "create", G_CALLBACK(on_create), raw);
  g_signal_connect(self->view_, "load-failed", G_CALLBACK(on_load_failed), raw);
  g_signal_connect(self->view_, "load-changed", G_CALLBACK(on_load_changed), raw);
  g_signal_connect(self->view_, "authenticate", G_CALLBACK(on_authenticate), raw);
  g_signal_connect(self->view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   raw);
  if (s.zoom_hotkeys) self->install_zoom_controls();

  webkit_web_view_load_uri(self->view_, initial_uri(s.initial_content).c_str());
  // Should the first document take unusually long to load, the view is shown anyway.
  self->reveal_source_ = g_timeout_add_seconds(2, reveal_view_late, raw);
  return self;
}

WebWindow::~WebWindow() {
  if (restore_source_ != 0) g_source_remove(restore_source_);
  if (reveal_source_ != 0) g_source_remove(reveal_source_);
  if (window_ != nullptr) {
    remove_browser_parts();
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_window_destroy(window_);
  }
}

std::expected<NativeHandle, std::string> WebWindow::native_handle() const {
  return std::unexpected("the GTK window shell has no native window handle");
}

void WebWindow::present() noexcept {
  if (window_ != nullptr) gtk_window_present(window_);
}

void WebWindow::reveal_view() noexcept {
  if (reveal_source_ != 0) {
    g_source_remove(reveal_source_);
    reveal_source_ = 0;
  }
  if (view_ == nullptr || gtk_widget_get_visible(GTK_WIDGET(view_))) return;
  gtk_widget_set_visible(GTK_WIDGET(view_), TRUE);
  // Nothing else could take the keyboard while the view was hidden.
  if (window_ != nullptr && gtk_window_get_focus(window_) == nullptr) {
    gtk_widget_grab_focus(GTK_WIDGET(view_));
  }
  first_paint_->view_shown();
}

gboolean WebWindow::reveal_view_late(gpointer self) noexcept {
  auto* window = static_cast<WebWindow*>(self);
  window->reveal_source_ = 0;
  window->reveal_view();
  return G_SOURCE_REMOVE;
}

// A navigation that would replace the first document before it has been drawn shows the view
// and waits for that frame; the window would otherwise stay empty until the next document.
bool WebWindow::wait_for_first_frame(WebKitPolicyDecision* decision) noexcept {
  if (!first_paint_->closed()) return false;
  reveal_view();
  if (!first_paint_->closed()) return false;
  first_paint_->hold(decision);
  return true;
}

void WebWindow::on_destroy(GtkWidget*, gpointer self) noexcept {
  auto* window = static_cast<WebWindow*>(self);
  window->detach_browser_parts();
  window->window_ = nullptr;
  window->view_ = nullptr;
}

bool WebWindow::navigation_allowed(const char* uri, core::HandOff hand_off) noexcept {
  if (!settings_.navigation_hook) return true;
  try {
    return settings_.navigation_hook(uri != nullptr ? uri : "", hand_off);
  } catch (...) {
    return false;
  }
}

void WebWindow::refuse_new_window(const char* uri) noexcept {
  if (!settings_.new_window_hook) return;
  try {
    // Only the deny answer is carried out: this shell never opens a second web-view window,
    // so allow and create are refused as well.
    static_cast<void>(settings_.new_window_hook(uri != nullptr ? uri : "", WindowFeatures{}));
  } catch (...) {
  }
}

// WebKitGTK offers sub-frame loads to decide-policy as NAVIGATION_ACTIONs that look exactly
// like main-frame navigations, and the hook must judge only the window's own documents (an
// off-site iframe such as a payment form has to load). So https URLs are judged when the main
// frame's response arrives, after redirects, unless the user clicked a link of the app's
// documents that leads the window there (the shell's input reporter names such links); URLs that
// never produce a response (mailto:, tel:, unknown schemes) and plain http, whose request would
// leak cookies and form bodies in cleartext, are judged when requested. At that stage a third-party
// iframe navigating itself looks like the window's own navigation, so a refused address goes to
// another program only when the user started the navigation; otherwise it is refused silently.
gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self) noexcept {
  auto* window = static_cast<WebWindow*>(self);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = request_uri(action);
      if (window->stepping_back_ && sends_form(action)) {
        // The step back from a refused document reached a form's result that WebKit no longer
        // keeps: it would send the form again. Only the user may ask for the page again.
        webkit_policy_decision_ignore(decision);
        window->stepping_back_ = false;
        window->recovery_->show_failure(uri, LoadFailure::refused_document);
        return TRUE;
      }
      // What was dropped on the window is for the page; it is never loaded in its place, nor
      // handed to another program.
      if (window->drops_ && window->drops_->refuses(action)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      const bool user_gesture = webkit_navigation_action_is_user_gesture(action);
      // A link the user clicked (or a GET form the user sent) in one of the app's documents
      // that replaces the window's document is the window's own navigation: it is judged before its
      // request leaves, so another site gets nothing from this profile (its cookies, a Referer
      // naming the app's page, a single-use link spent) before the browser opens the address.
      // Redirects, and what frames load, still wait for the response.
      const bool clicked_link =
          user_gesture && !webkit_navigation_action_is_redirect(action) && window->activation_ &&
          window->activation_->take_top_link(
              uri, [window](std::string_view origin) { return window->is_app_document(origin); });
      if (clicked_link || core::navigation_needs_early_decision(uri)) {
        // WebKit carries the gesture over to the redirects of a navigation the user started.
        const core::HandOff hand_off =
            user_gesture ? core::HandOff::allowed : core::HandOff::suppressed;
        if (!window->navigation_allowed(uri, hand_off)) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
      }
      return window->wait_for_first_frame(decision) ? TRUE : FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      webkit_policy_decision_ignore(decision);
      window->refuse_new_window(request_uri(action));
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) {
        return window->downloads_ && window->downloads_->download_if_unshowable(response_decision)
                   ? TRUE
                   : FALSE;
      }
      WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
      const char* uri = response != nullptr ? webkit_uri_response_get_uri(response) : nullptr;
      // An allowed response keeps WebKit's default handling, so downloads still download.
      if (window->navigation_allowed(uri, core::HandOff::allowed)) {
        return window->downloads_ && window->downloads_->download_if_unshowable(response_decision)
                   ? TRUE
                   : FALSE;
      }
      webkit_policy_decision_ignore(decision);
      window->recovery_->show_if_left_on_own_page();
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// Credentials typed into WebKit's prompt go to whoever asked, and the prompt sits over the
// service's page: only the app host may ask. Any other origin, in any frame, gets no prompt:
// the load goes on without credentials, so its 401 response arrives like any other (a frame
// shows it, a main-frame load reaches the response stage and is handed off). Cancelling the
// challenge instead would end the load before that stage, and nothing would be handed off.
// A proxy's challenge comes from the user's own network settings and keeps WebKit's prompt.
gboolean WebWindow::on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request,
                                    gpointer self) noexcept {
  auto* window = static_cast<WebWindow*>(self);
  if (webkit_authentication_request_is_for_proxy(request)) return FALSE;
  bool app_origin = false;
  if (WebKitSecurityOrigin* origin = webkit_authentication_request_get_security_origin(request)) {
    if (char* text = webkit_security_origin_to_string(origin)) {
      try {
        app_origin =
            window->settings_.app_document_check && window->settings_.app_document_check(text);
      } catch (...) {
        app_origin = false;
      }
      g_free(text);
    }
    webkit_security_origin_unref(origin);
  }
  if (app_origin) return FALSE;
  webkit_authentication_request_authenticate(request, nullptr);
  return TRUE;
}

// Some refused main-frame loads still replace the document: WebKit commits about:srcdoc
// without a response the decision could stop, and when it blocks a redirect to data: itself it
// commits the redirect's own empty body. Whatever the road, the window must never stay on a
// blank or refused document: it steps back in its history.
void WebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event,
                                gpointer self) noexcept {
  auto* window = static_cast<WebWindow*>(self);
  if (event == WEBKIT_LOAD_STARTED) {
    window->committed_during_load_ = false;
    try {
      window->shown_before_load_ = window->last_allowed_uri_;
    } catch (...) {
      window->shown_before_load_.clear();
    }
    return;
  }
  if (event == WEBKIT_LOAD_FINISHED) {
    window->reveal_view();
    // The site's first page has loaded: spell checking can now start without holding it up.
    const std::string_view uri = webkit_web_view_get_uri(view) != nullptr
                                     ? webkit_web_view_get_uri(view)
                                     : std::string_view();
    if (uri.starts_with("https://") || uri.starts_with("http://")) {
      start_spell_checking(webkit_web_view_get_context(view));
    }
    return;
  }
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // The step back, if one was under way, has arrived (a failed one leaves the flag to the next).
  window->stepping_back_ = false;
  window->first_paint_->first_document_committed();
  window->committed_during_load_ = true;
  const char* uri = webkit_web_view_get_uri(view);
  // Judged again, silently: whatever was to be handed off was handed off when it was refused.
  if (window->navigation_allowed(uri, core::HandOff::suppressed)) {
    try {
      window->last_allowed_uri_ = uri != nullptr ? uri : "";
    } catch (...) {
      window->last_allowed_uri_.clear();
    }
    return;
  }
  window->leave_refused_document();
}

void WebWindow::leave_refused_document() noexcept {
  if (view_ == nullptr || restore_source_ != 0) return;
  // Navigating from inside the load signal would re-enter the load that is being committed.
  restore_source_ = g_idle_add(restore_last_document, this);
}

gboolean WebWindow::restore_last_document(gpointer self) noexcept {
  auto* window = static_cast<WebWindow*>(self);
  window->restore_source_ = 0;
  WebKitWebView* view = window->view_;
  if (view == nullptr) return G_SOURCE_REMOVE;
  webkit_web_view_stop_loading(view);
  // A page that lands on a refused document each time it is shown (from its load handler, say)
  // would have the window step back, and its site asked for it again, for ever: each step ends
  // in an admitted commit, so only the time tells the loop apart. From the third refused
  // document within a minute the window stops stepping back.
  const bool looping = !window->refusals_.record(RepeatGuard::Clock::now());
  // Going back shows the document as it was (WebKit keeps recent pages in its page cache), or
  // the one before it where the refused document took its entry; a form's result is never
  // requested again, as loading its address would do.
  if (!looping && webkit_web_view_can_go_back(view)) {
    window->stepping_back_ = true;
    webkit_web_view_go_back(view);
    return G_SOURCE_REMOVE;
  }
  const std::string_view before = window->shown_before_load_;
  if (before.starts_with("https://") || before.starts_with("http://")) {
    // The page is loaded again only when the user asks for it.
    window->recovery_->show_failure(window->shown_before_load_, LoadFailure::refused_document);
  } else if (!looping && before.starts_with(core::local_asset_scheme) &&
             before.substr(core::local_asset_scheme.size()).starts_with(":")) {
    // One of the program's own pages, which no server answers.
    webkit_web_view_load_uri(view, window->shown_before_load_.c_str());
  } else {
    webkit_web_view_load_uri(view, "about:blank");
  }
  return G_SOURCE_REMOVE;
}

// window.open() raises only this signal; returning no view makes it return null to the page.
// A window opened empty gets a hidden view that follows its first address, one per input of
// the user, so that a page cannot stock up hidden windows to send addresses out later.
GtkWidget* WebWindow::on_create(WebKitWebView*, WebKitNavigationAction* action,
                                gpointer self) noexcept {
  auto* window = static_cast<WebWindow*>(self);
  const char* uri = request_uri(action);
  if (*uri == '\0' || g_ascii_strcasecmp(uri, "about:blank") == 0) {
    if (window->empty_windows_ && window->activation_ && window->activation_->take_gesture()) {
      return window->empty_windows_->open();
    }
    return nullptr;
  }
  window->refuse_new_window(uri);
  return nullptr;
}

gboolean WebWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* failing_uri,
                                   GError* error, gpointer self) noexcept {
  // A navigation the hook refused: the page stays as it was, with no error page over it.
  if (g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    return TRUE;
  }
  // A load superseded by another navigation is no failure to judge.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return FALSE;
  auto* window = static_cast<WebWindow*>(self);
  window->reveal_view();
  // A main-frame load that failed before any response (an unreachable host, a TLS failure)
  // never reached the response-stage judgement. Judge it now, so that a link to an
  // unreachable foreign site goes to the browser instead of an error page in the window.
  if (failing_uri != nullptr && !window->navigation_allowed(failing_uri, core::HandOff::allowed)) {
    // A refused target that WebKit blocked itself after committing something in its place
    // (the empty body of a redirect to data:) must not leave that in the window.
    if (window->committed_during_load_) {
      window->leave_refused_document();
    } else {
      window->recovery_->show_if_left_on_own_page();
    }
    return TRUE;
  }
  // An admitted load of the site that failed shows our error page instead of WebKit's.
  return window->recovery_->show_load_failure(failing_uri, error) ? TRUE : FALSE;
}

void WebWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer self) noexcept {
  static_cast<WebWindow*>(self)->reveal_view();
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
    static_cast<WebWindow*>(self)->recovery_->handle_web_process_death();
  }
}

void WebWindow::install_zoom_controls() noexcept {
  // WebKitGTK has no zoom keys of its own. The controller runs in the bubble phase, so the
  // page has the keys first and keeps those it cancels (a canvas app zooms its own canvas); the
  // view hands the others on to the window whatever element of the page has the focus.
  GtkEventController* keys = gtk_shortcut_controller_new();
  struct Binding {
    guint keyval;
    GtkShortcutFunc action;
  };
  const Binding bindings[] = {
      {GDK_KEY_plus, on_zoom_in},         {GDK_KEY_equal, on_zoom_in},
      {GDK_KEY_KP_Add, on_zoom_in},       {GDK_KEY_minus, on_zoom_out},
      {GDK_KEY_KP_Subtract, on_zoom_out}, {GDK_KEY_0, on_zoom_reset},
      {GDK_KEY_KP_0, on_zoom_reset},
  };
  for (const Binding& binding : bindings) {
    GtkShortcut* shortcut =
        gtk_shortcut_new(gtk_keyval_trigger_new(binding.keyval, GDK_CONTROL_MASK),
                         gtk_callback_action_new(binding.action, this, nullptr));
    gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(keys), shortcut);
  }
  gtk_widget_add_controller(GTK_WIDGET(window_), keys);

  GtkEventController* wheel =
      gtk_event_controller_scroll_new(static_cast<GtkEventControllerScrollFlags>(
          GTK_EVENT_CONTROLLER_SCROLL_VERTICAL | GTK_EVENT_CONTROLLER_SCROLL_DISCRETE));
  gtk_event_controller_set_propagation_phase(wheel, GTK_PHASE_CAPTURE);
  g_signal_connect(wheel, "scroll", G_CALLBACK(on_scroll), this);
  gtk_widget_add_controller(GTK_WIDGET(view_), wheel);
}

void WebWindow::step_zoom(int direction) noexcept {
  if (view_ == nullptr) return;
  double level = 1.0;
  if (direction != 0) {
    const double current = webkit_web_view_get_zoom_level(view_);
    level = current;
    if (direction > 0) {
      for (double candidate : zoom_levels) {
        if (candidate > current + 1e-3) {
          level = candidate;
          break;
        }
      }
    } else {
      for (auto it = zoom_levels.rbegin(); it != zoom_levels.rend(); ++it) {
        if (*it < current - 1e-3) {
          level = *it;
          break;
        }
      }
    }
  }
  webkit_web_view_set_zoom_level(view_, level);
}

gboolean WebWindow::on_zoom_in(GtkWidget*, GVariant*, gpointer self) noexcept {
  static_cast<WebWindow*>(self)->step_zoom(1);
  return TRUE;
}

gboolean WebWindow::on_zoom_out(GtkWidget*, GVariant*, gpointer self) noexcept {
  static_cast<WebWindow*>(self)->step_zoom(-1);
  return TRUE;
}

gboolean WebWindow::on_zoom_reset(GtkWidget*, GVariant*, gpointer self) noexcept {
  static_cast<WebWindow*>(self)->step_zoom(0);
  return TRUE;
}

gboolean WebWindow::on_scroll(GtkEventControllerScroll* controller, double, double dy,
                              gpointer self) noexcept {
  const GdkModifierType state =
      gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(controller));
  if ((state & GDK_CONTROL_MASK) == 0 || dy == 0) return FALSE;
  static_cast<WebWindow*>(self)->step_zoom(dy < 0 ? 1 : -1);
  return TRUE;
}

// The parts a browser window has and WebKitGTK leaves to its embedder: keys, find, print,
// downloads, permission prompts, notification clicks and drops.
void WebWindow::install_browser_parts(GtkBox* rows, GtkOverlay* overlay) {
  pass_close_requests(window_);
  activation_ = std::make_unique<UserActivation>(webkit_web_view_get_user_content_manager(view_));
  find_bar_ = std::make_unique<FindBar>(view_);
  gtk_box_prepend(rows, find_bar_->widget());
  // A page's own print request is honoured for the app's documents, once per input of the
  // user, and only while no other origin's document has had input: WebKitGTK does not say
  // which frame asked, and a third-party frame must not open the dialog.
  printer_ = std::make_unique<Printer>(window_, view_, [this] {
    return shows_app_document() && activation_->input_only_in([this](std::string_view uri) {
      return is_app_document(uri);
    }) && activation_->take_gesture();
  });
  downloads_ = std::make_unique<Downloads>(
      view_, *activation_, [this](std::string_view uri) { return is_app_document(uri); });
  gtk_overlay_add_overlay(overlay, downloads_->widget());
  permissions_ = std::make_unique<Permissions>(
      view_, *activation_, [this](std::string_view uri) { return is_app_document(uri); });
  gtk_overlay_add_overlay(overlay, permissions_->widget());
  empty_windows_ = std::make_unique<EmptyWindows>(view_, [this](std::string_view uri) {
    const std::string text(uri);
    refuse_new_window(text.c_str());
    return core::can_open_externally(uri);
  });
  gtk_overlay_add_overlay(overlay, empty_windows_->widget());
  drops_ = std::make_unique<DropGuard>(view_);
  present_window_on_notification_click(window_, view_);
  install_browser_keys(window_, view_,
                       {.find = [this] { find_bar_->open(); },
                        .find_again = [this](bool backwards) { find_bar_->find_again(backwards); },
                        .print = [this] { printer_->print_page(); }});
}

void WebWindow::remove_browser_parts() noexcept {
  forget_close_request_passage(window_);
  empty_windows_.reset();
  drops_.reset();
  permissions_.reset();
  downloads_.reset();
  printer_.reset();
  find_bar_.reset();
  activation_.reset();
}

// GTK has destroyed the window and its widgets; the parts stay until the window object goes,
// so that a late signal still finds them, but touch no widget any more.
void WebWindow::detach_browser_parts() noexcept {
  forget_close_request_passage(window_);
  if (empty_windows_) empty_windows_->detach();
  if (permissions_) permissions_->detach();
  if (downloads_) downloads_->detach();
  if (printer_) printer_->detach();
  if (find_bar_) find_bar_->detach();
  if (activation_) activation_->detach();
}

bool WebWindow::is_app_document(std::string_view uri) const noexcept {
  if (!settings_.app_document_check) return false;
  try {
    return settings_.app_document_check(uri);
  } catch (...) {
    return false;
  }
}

bool WebWindow::shows_app_document() const noexcept {
  if (view_ == nullptr) return false;
  const char* uri = webkit_web_view_get_uri(view_);
  return uri != nullptr && is_app_document(uri);
}

}  // namespace zelvara::shell::gtk
