// The GTK application: one GtkApplication whose `activate` runs the program's set-up step, a
// WebKit web context serving the local asset scheme, and one network session for the profile.
#include <dlfcn.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/assets.h"
#include "core/navigation.h"
#include "shell/gtk/error_page.h"
#include "shell/gtk/i18n.h"
#include "shell/gtk/web_window.h"
#include "shell/shell.h"
#include "zelvara/build_config.h"

namespace zelvara::shell {
namespace {

struct GObjectUnref {
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// What the local scheme's handler reads: the application context with the asset table, and the
// origin that the start-up page's response asks the engine to connect to ahead of the forward.
struct LocalScheme {
  const core::ApplicationContext* context = nullptr;
  std::string preconnect_origin;
};

constexpr std::string_view error_page_path = "/error.html";

void finish_with_asset(WebKitURISchemeRequest* request, const core::AssetResponse& asset,
                       std::string_view preconnect_origin) {
  GBytes* bytes = g_bytes_new(asset.body.data(), asset.body.size());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(asset.body.size())));
  webkit_uri_scheme_response_set_content_type(response.get(), asset.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (asset.content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                asset.content_security_policy->c_str());
  }
  if (auto link = core::preconnect_link(asset, preconnect_origin)) {
    soup_message_headers_append(headers, "Link", link->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Answers every request of the local asset scheme from the embedded asset table.
void serve_local_request(WebKitURISchemeRequest* request, gpointer data) noexcept {
  const auto* scheme = static_cast<const LocalScheme*>(data);
  const core::ApplicationContext* context = scheme->context;
  std::string failure;
  try {
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (context->assets == nullptr) {
      failure = "no asset table";
    } else if (auto asset = core::serve_asset(*context->assets, path != nullptr ? path : "/",
                                              context->config.content_security_policy);
               asset && asset->path == error_page_path) {
      // The error page exists only as a window published it, with the window's texts in it.
      const char* uri = webkit_uri_scheme_request_get_uri(request);
      if (auto document = gtk::render_error_page(uri != nullptr ? uri : "", asset->body)) {
        asset->body = std::move(*document);
        finish_with_asset(request, *asset, scheme->preconnect_origin);
        return;
      }
      failure = "no such page";
    } else if (asset) {
      finish_with_asset(request, *asset, scheme->preconnect_origin);
      return;
    } else {
      failure = asset.error();
    }
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unexpected failure";
  }
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, failure.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// A dark variant named in GTK_THEME ("Adwaita:dark") overrides every GTK setting, and WebKit
// reads the variable itself to choose the pages' colour scheme, so the variant is dropped from
// the process environment before GTK starts. Programs that the launcher starts get the user's
// value back (see GioLauncher).
void drop_dark_theme_variant() {
  const char* theme = g_getenv("GTK_THEME");
  if (theme == nullptr) return;
  const char* variant = std::strchr(theme, ':');
  if (variant == nullptr) return;
  g_setenv("GTK_THEME", std::string(theme, variant).c_str(), TRUE);
}

// The value a variable had when the process started: /proc/self/environ keeps the environment
// as exec passed it, whatever the process changed since.
std::optional<std::string> initial_environment_value(std::string_view name) {
  char* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents("/proc/self/environ", &contents, &length, nullptr)) return {};
  std::optional<std::string> value;
  std::string_view rest(contents, length);
  while (!rest.empty()) {
    const std::string_view entry = rest.substr(0, rest.find('\0'));
    rest.remove_prefix(std::min(rest.size(), entry.size() + 1));
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
      value = std::string(entry.substr(name.size() + 1));
    }
  }
  g_free(contents);
  return value;
}

class GtkShellApplication final : public Application, public AppHandle {
 public:
  GtkShellApplication(core::ApplicationContext context, SetupStep setup)
      : context_(std::move(context)), setup_(setup) {
    local_scheme_.context = &context_;
  }

  ~GtkShellApplication() override {
    if (tls_warm_up_.joinable()) tls_warm_up_.join();
    windows_.clear();
    if (app_ != nullptr) g_object_unref(app_);
    if (session_ != nullptr) g_object_unref(session_);
    if (web_context_ != nullptr) g_object_unref(web_context_);
  }

  std::expected<void, std::string> init() {
    // On X11 the window's WM_CLASS comes from the program name; naming the program after the
    // application identifier lets desktops match the window with its desktop entry
    // (StartupWMClass) and icon.
    g_set_prgname(std::string(build::application_id).c_str());
    // The name desktop notifications carry (WebKit sends them under the application's name).
    g_set_application_name(std::string(build::product_name).c_str());
    // Without a display WebKit dereferences a null GdkDisplay while creating its context, so
    // a missing display must end start-up here, as a build failure with a report.
    if (!gtk_init_check()) {
      std::string name;
      for (const char* variable : {"WAYLAND_DISPLAY", "DISPLAY"}) {
        const char* value = g_getenv(variable);
        if (value != nullptr && *value != '\0') {
          name = value;
          break;
        }
      }
      return std::unexpected("cannot open display" + (name.empty() ? "" : ": " + name));
    }
    const std::string id(build::application_id);
    // NON_UNIQUE: a second copy opens its own window instead of handing over to the first.
    app_ = gtk_application_new(id.c_str(), G_APPLICATION_NON_UNIQUE);
    if (app_ == nullptr) return std::unexpected("failed to create the GTK application");
    g_signal_connect(app_, "startup", G_CALLBACK(on_startup), this);
    g_signal_connect(app_, "activate", G_CALLBACK(on_activate), this);

    web_context_ = webkit_web_context_new();
    // No security-manager flags: 'self' already admits the page's own scripts, styles and
    // fetches, and marking the scheme local would break scripts that carry `integrity`.
    webkit_web_context_register_uri_scheme(web_context_,
                                           std::string(core::local_asset_scheme).c_str(),
                                           serve_local_request, &local_scheme_, nullptr);

    // The profile lives under the application identifier and is shared by every running copy;
    // cookies would stay in memory without the explicit persistent storage.
    char* data_dir = g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr);
    char* cache_dir = g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr);
    char* cookies = g_build_filename(data_dir, "cookies.sqlite", nullptr);
    session_ = webkit_network_session_new(data_dir, cache_dir);
    webkit_cookie_manager_set_persistent_storage(
        webkit_network_session_get_cookie_manager(session_), cookies,
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    g_free(cookies);
    g_free(cache_dir);
    g_free(data_dir);
    return {};
  }

  std::expected<void, RunError> run() override {
    // Command-line arguments are ignored, so GApplication sees none.
    const int status = g_application_run(G_APPLICATION(app_), 0, nullptr);
    windows_.clear();
    if (setup_error_) return std::unexpected(RunError{RunError::Stage::setup, *setup_error_});
    if (status != 0) {
      return std::unexpected(
          RunError{RunError::Stage::event_loop,
                   "the event loop ended with status " + std::to_string(status)});
    }
    return {};
  }

  std::expected<Window*, std::string> create_window(WindowSettings settings) override {
    // The start-up page's response asks the engine to connect there (a Link header). The
    // network session's own name prefetch is no help at this point: a new network process drops
    // it until it has asked the proxy resolver, and the session never sends a name twice.
    local_scheme_.preconnect_origin = settings.expected_origin;
    auto window = gtk::WebWindow::create(app_, web_context_, session_, std::move(settings));
    if (!window) return std::unexpected(window.error());
    windows_.push_back(std::move(*window));
    return windows_.back().get();
  }

 private:
  static void on_startup(GApplication*, gpointer) noexcept {
    const std::string icon(build::application_id);
    gtk_window_set_default_icon_name(icon.c_str());
  }

  static void on_activate(GApplication* app, gpointer self) noexcept {
    auto* shell = static_cast<GtkShellApplication*>(self);
    if (shell->activated_) return;
    shell->activated_ = true;
    std::expected<void, std::string> result;
    try {
      result =
          shell->setup_ != nullptr ? shell->setup_(*shell) : std::expected<void, std::string>{};
    } catch (const std::exception& e) {
      result = std::unexpected(std::string(e.what()));
    } catch (...) {
      result = std::unexpected(std::string("unexpected failure"));
    }
    if (!result) {
      // Windows are shown only after a successful set-up, so a failure maps none.
      shell->setup_error_ = std::move(result.error());
      shell->windows_.clear();
      g_application_quit(app);
      return;
    }
    // The light appearance, whatever the system prefers: the counterpart of the fixed light
    // title bar of the Windows build. WebKit derives prefers-color-scheme from the same setting.
    // Setting it reloads the whole theme (35-50 ms of this thread on a small machine), even to
    // the value it already has, so it is set only when a user's settings.ini asked for dark (GTK
    // has no other source of it), and here, once the window's first load has started the web
    // process, not on the way to that load; nothing has been drawn yet.
    GtkSettings* settings = gtk_settings_get_default();
    gboolean prefer_dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
    if (prefer_dark) g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
    for (const auto& window : shell->windows_) window->present();
    // The first https response that reaches this process carries the server's certificate,
    // and reading it loads GIO's TLS module on the main thread while the page waits for its
    // response decision; most of that time goes to loading the TLS library and its
    // dependencies. They are loaded here, on a thread of its own while the web process starts,
    // so that GIO finds them in memory. The thread uses the dynamic loader alone: GIO's lookup
    // of its default TLS backend holds a lock while it initialises types, so run on a second
    // thread it can deadlock with a type being initialised on this one.
    try {
      shell->tls_warm_up_ = std::thread([] {
        // Never closed: GIO opens the same module when it first needs it.
        static_cast<void>(dlopen(ZELVARA_GIO_TLS_MODULE, RTLD_LAZY | RTLD_LOCAL));
      });
    } catch (...) {
      // Without the thread the module is simply loaded when it is first needed.
    }
  }

  core::ApplicationContext context_;
  LocalScheme local_scheme_;
  SetupStep setup_;
  GtkApplication* app_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  WebKitNetworkSession* session_ = nullptr;
  std::vector<std::unique_ptr<gtk::WebWindow>> windows_;
  std::optional<std::string> setup_error_;
  bool activated_ = false;
  std::thread tls_warm_up_;
};

class GioLauncher final : public core::Launcher {
 public:
  GioLauncher() : launch_context_(g_app_launch_context_new()) {
    if (auto theme = initial_environment_value("GTK_THEME")) {
      g_app_launch_context_setenv(launch_context_, "GTK_THEME", theme->c_str());
    }
  }
  ~GioLauncher() override { g_object_unref(launch_context_); }
  GioLauncher(const GioLauncher&) = delete;
  GioLauncher& operator=(const GioLauncher&) = delete;

  // Asynchronous and unobserved: the hook never waits for the handler, and a failure (no
  // handler for the scheme) is ignored as the product asks.
  bool open(std::string_view uri) override {
    const std::string text(uri);
    g_app_info_launch_default_for_uri_async(text.c_str(), launch_context_, nullptr, nullptr,
                                            nullptr);
    return true;
  }

 private:
  GAppLaunchContext* launch_context_;
};

}  // namespace

std::expected<std::unique_ptr<Application>, std::string> build_platform_application(
    core::ApplicationContext context, SetupStep setup) {
  drop_dark_theme_variant();
  gtk::init_translations();
  auto app = std::make_unique<GtkShellApplication>(std::move(context), setup);
  if (auto ready = app->init(); !ready) return std::unexpected(ready.error());
  return app;
}

std::unique_ptr<core::Launcher> make_default_launcher() { return std::make_unique<GioLauncher>(); }

// Only the custom scheme: WebKitGTK answers it from the asset table and nothing else can.
std::vector<core::LocalOrigin> local_asset_origins() { return {core::local_scheme_origin()}; }

// There is no Desktop Window Manager on Linux: every attribute is refused (E_NOTIMPL).
core::SetWindowAttribute window_attribute_setter(NativeHandle) {
  return [](std::uint32_t, std::uint32_t) -> std::int32_t {
    return static_cast<std::int32_t>(0x80004001u);
  };
}

}  // namespace zelvara::shell
