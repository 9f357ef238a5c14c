#include "shell/gtk/load_recovery.h"

#include <string_view>
#include <utility>

#include "core/navigation.h"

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

LoadRecovery::LoadRecovery(WebKitWebView* view)
    : view_(WEBKIT_WEB_VIEW(g_object_ref(view))), monitor_(g_network_monitor_get_default()) {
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
    if (failing_uri == nullptr || !is_web_address(failing_uri)) return false;
    network_available_ =
        monitor_ == nullptr || g_network_monitor_get_network_available(monitor_) != FALSE;
    const std::optional<LoadFailure> failure = classify_load_error(error, network_available_);
    if (!failure) return false;
    // Without a network the page waits for the monitor to report it back instead of counting
    // down to tries that cannot succeed.
    std::optional<std::chrono::seconds> pause;
    if (*failure != LoadFailure::offline) pause = retry_pause(failed_tries_);
    ++failed_tries_;
    show({failing_uri, *failure, pause});
    return true;
  } catch (...) {
    return false;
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
    if (is_error_page_uri(address) && shown_) address = shown_->address;
    ErrorPage page{std::move(address), LoadFailure::crashed, std::nullopt};
    // The page's process is gone, so the error page comes with a new one through a plain load.
    webkit_web_view_load_uri(view_, error_page_uri(page).c_str());
    shown_ = std::move(page);
  } catch (...) {
    webkit_web_view_reload(view_);
  }
}

void LoadRecovery::show_failure(std::string address, LoadFailure failure) noexcept {
  try {
    show({std::move(address), failure, std::nullopt});
  } catch (...) {
  }
}

void LoadRecovery::show(ErrorPage page) {
  const std::string uri = error_page_uri(page);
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
  // In a world of its own, out of the page's scripts' reach; its result is of no use.
  const std::string script = replace_location_script(uri);
  if (script.empty()) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      shell_world, nullptr, nullptr, nullptr, nullptr);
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
      recovery->shown_->failure == LoadFailure::refused_document) {
    return;
  }
  try {
    recovery->replace_page(recovery->shown_->address);
  } catch (...) {
  }
}

}  // namespace zelvara::shell::gtk
