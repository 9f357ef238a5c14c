#include "shell/gtk/load_recovery.h"

#include <string_view>
#include <utility>

#include "core/navigation.h"
#include "url/url.h"

namespace zelvara::shell::gtk {
namespace {

// Scripts the shell runs in a page run in a world of their own, apart from the page's.
constexpr const char* shell_world = "zelvara-shell";

bool is_web_address(std::string_view uri) noexcept {
  return uri.starts_with("https://") || uri.starts_with("http://");
}

bool is_local_page(std::string_view uri) noexcept {
  return uri.starts_with(core::local_asset_scheme) &&
         uri.substr(core::local_asset_scheme.size()).starts_with(":");
}

struct PendingLoad {
  WebKitWebView* view;  // a reference of its own
  std::string uri;
};

void release(gpointer data) noexcept {
  auto* pending = static_cast<PendingLoad*>(data);
  g_object_unref(pending->view);
  delete pending;
}

// The end of the script that was to replace the document. Should it have failed (the
// document's process gone, the script refused), the page comes through a plain load instead.
void finish_replacement(GObject* view, GAsyncResult* result, gpointer data) noexcept {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != nullptr) g_object_unref(value);
  auto* pending = static_cast<PendingLoad*>(data);
  if (error != nullptr) {
    g_error_free(error);
    webkit_web_view_load_uri(pending->view, pending->uri.c_str());
  }
  release(pending);
}

// WebKit ignores a load started from inside its load-failed signal, so a load is started from
// the main loop once the failure has been dealt with.
void load_soon(WebKitWebView* view, std::string uri) {
  auto* pending = new PendingLoad{WEBKIT_WEB_VIEW(g_object_ref(view)), std::move(uri)};
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) noexcept -> gboolean {
        auto* load = static_cast<PendingLoad*>(data);
        webkit_web_view_load_uri(load->view, load->uri.c_str());
        return G_SOURCE_REMOVE;
      },
      pending, release);
}

}  // namespace

LoadRecovery::LoadRecovery(WebKitWebView* view, Site site)
    : view_(WEBKIT_WEB_VIEW(g_object_ref(view))),
      site_(std::move(site)),
      monitor_(g_network_monitor_get_default()) {
  load_handler_ = g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  if (monitor_ != nullptr) {
    g_object_ref(monitor_);
    network_available_ = g_network_monitor_get_network_available(monitor_) != FALSE;
    monitor_handler_ = g_signal_connect(monitor_, "notify::network-available",
                                        G_CALLBACK(on_network_available), this);
  }
}

LoadRecovery::~LoadRecovery() {
  if (monitor_ != nullptr) {
    g_signal_handler_disconnect(monitor_, monitor_handler_);
    g_object_unref(monitor_);
  }
  g_signal_handler_disconnect(view_, load_handler_);
  g_object_unref(view_);
}

bool LoadRecovery::show_load_failure(const char* failing_uri, const GError* error) noexcept {
  try {
    if (failing_uri == nullptr) return false;
    if (is_local_page(failing_uri)) return show_local_failure(failing_uri, error);
    if (!is_web_address(failing_uri)) return false;
    network_available_ =
        monitor_ == nullptr || g_network_monitor_get_network_available(monitor_) != FALSE;
    const std::optional<LoadFailure> failure = classify_load_error(error, network_available_);
    if (!failure) return false;
    // Without a network the page waits for the monitor to report it back instead of counting
    // down to tries that cannot succeed; a port the engine refuses is never worth a try.
    std::optional<std::chrono::seconds> pause;
    if (*failure != LoadFailure::offline && *failure != LoadFailure::restricted_port) {
      pause = retry_pause(failed_tries_);
    }
    ++failed_tries_;
    show({failing_uri, *failure, pause, retry_target(failing_uri)});
    return true;
  } catch (...) {
    return false;
  }
}

bool LoadRecovery::show_local_failure(const char* failing_uri, const GError* error) {
  // The local scheme's own refusal is the engine's to show, as are the policy's stops; but for
  // the error page's address without a page the window published (a page navigated there), the
  // page gets nothing and the document stays as it was.
  if (error == nullptr || error->domain == G_IO_ERROR || error->domain == WEBKIT_POLICY_ERROR ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
    return is_error_page_uri(failing_uri);
  }
  // Any other failure ending on an embedded page is the engine refusing a redirect of the
  // site's server there. The address the load set out for is gone by now; the page names the
  // site and tries again through the start-up page.
  std::optional<std::chrono::seconds> pause = retry_pause(failed_tries_);
  ++failed_tries_;
  show({site_.origin, LoadFailure::redirected_away, pause, site_.start_page});
  return true;
}

void LoadRecovery::show_if_port_restricted() {
  const auto origin = url::Url::parse(site_.origin);
  if (!origin || !core::uses_restricted_port(*origin)) return;
  // Only the user tries again, through the start-up page: it lands here again until the
  // address changes, never on a page that waits for ever.
  show({site_.origin, LoadFailure::restricted_port, std::nullopt, site_.start_page});
}

std::string LoadRecovery::retry_target(std::string_view address) const noexcept {
  try {
    if (site_.is_app_document && site_.is_app_document(address)) return std::string(address);
    return site_.start_page;
  } catch (...) {
    return {};
  }
}

void LoadRecovery::handle_web_process_death() noexcept {
  try {
    if (crashes_.reload_after_crash(CrashGuard::Clock::now())) {
      webkit_web_view_reload(view_);
      return;
    }
    const char* current = webkit_web_view_get_uri(view_);
    std::string address = current != nullptr ? current : "";
    ErrorPage page{address, LoadFailure::crashed, std::nullopt, retry_target(address)};
    if (is_error_page_uri(address) && shown_) {
      page.address = shown_->address;
      page.retry_target = shown_->retry_target;
    }
    // The page's process is gone, so the error page comes with a new one through a plain load.
    const std::string uri = page_.publish(page);
    if (uri.empty()) {
      webkit_web_view_reload(view_);
      return;
    }
    webkit_web_view_load_uri(view_, uri.c_str());
    shown_ = std::move(page);
  } catch (...) {
    webkit_web_view_reload(view_);
  }
}

void LoadRecovery::show_failure(std::string address, LoadFailure failure) noexcept {
  try {
    std::string target = retry_target(address);
    show({std::move(address), failure, std::nullopt, std::move(target)});
  } catch (...) {
  }
}

void LoadRecovery::show_if_left_on_own_page() noexcept {
  if (!showing_local_page_) return;
  try {
    show({site_.origin, LoadFailure::redirected_away, std::nullopt, site_.start_page});
  } catch (...) {
  }
}

void LoadRecovery::show(ErrorPage page) {
  const std::string uri = page_.publish(page);
  if (uri.empty()) return;
  shown_ = std::move(page);
  // The error page takes the place of a page of our own (the start-up page, an earlier error
  // page), so that going back never returns to it and the history holds one error page however
  // many tries fail. After a page of the site it is a new entry, and going back returns there.
  if (showing_local_page_) {
    replace_page(uri);
  } else {
    load_soon(view_, uri);
  }
}

void LoadRecovery::replace_page(const std::string& uri) {
  // In a world of its own, out of the page's scripts' reach.
  const std::string script = replace_location_script(uri);
  if (script.empty()) {
    load_soon(view_, uri);
    return;
  }
  auto* pending = new PendingLoad{WEBKIT_WEB_VIEW(g_object_ref(view_)), uri};
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      shell_world, nullptr, nullptr, finish_replacement, pending);
}

void LoadRecovery::on_load_changed(WebKitWebView* view, WebKitLoadEvent event,
                                   gpointer self) noexcept {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* recovery = static_cast<LoadRecovery*>(self);
  const char* uri = webkit_web_view_get_uri(view);
  const std::string_view committed = uri != nullptr ? uri : "";
  recovery->showing_local_page_ = is_local_page(committed);
  recovery->showing_error_page_ = is_error_page_uri(committed);
  // A page of the site on screen ends the run of failed tries.
  if (is_web_address(committed)) recovery->failed_tries_ = 0;
  if (committed == recovery->site_.start_page) {
    try {
      recovery->show_if_port_restricted();
    } catch (...) {
    }
  }
}

void LoadRecovery::on_network_available(GObject* monitor, GParamSpec*, gpointer self) noexcept {
  auto* recovery = static_cast<LoadRecovery*>(self);
  const bool available =
      g_network_monitor_get_network_available(G_NETWORK_MONITOR(monitor)) != FALSE;
  const bool back = available && !recovery->network_available_;
  recovery->network_available_ = available;
  // Only a page about the network tries again when the network comes back.
  if (!back || !recovery->showing_error_page_ || !recovery->shown_ ||
      recovery->shown_->failure == LoadFailure::crashed ||
      recovery->shown_->failure == LoadFailure::refused_document ||
      recovery->shown_->retry_target.empty()) {
    return;
  }
  try {
    recovery->replace_page(recovery->shown_->retry_target);
  } catch (...) {
  }
}

}  // namespace zelvara::shell::gtk
