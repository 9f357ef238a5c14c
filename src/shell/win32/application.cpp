// The Win32 application: COM apartment, DPI awareness, window class and the message loop.
#include <objbase.h>
#include <shlobj.h>
#include <windows.h>

#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/shell.h"
#include "shell/win32/loader.h"
#include "shell/win32/platform.h"
#include "shell/win32/text.h"
#include "shell/win32/window.h"

namespace zelvara::shell {

namespace {

using win32::MainWindow;

// %LOCALAPPDATA%\<identifier>; empty (the runtime's default location) when the known folder
// cannot be resolved.
std::wstring profile_folder(std::string_view identifier) {
  PWSTR local_app_data = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local_app_data)) &&
      local_app_data != nullptr && !identifier.empty()) {
    folder = std::wstring(local_app_data) + L"\\" + win32::to_utf16(identifier);
  }
  CoTaskMemFree(local_app_data);
  return folder;
}

class Win32Application final : public Application, public AppHandle {
 public:
  Win32Application(core::ApplicationContext context, SetupStep setup, bool uninitialize_com)
      : context_(std::move(context)),
        setup_(setup),
        launcher_(make_default_launcher()),
        uninitialize_com_(uninitialize_com) {
    if (context_.default_window_icon) {
      small_icon_ = win32::icon_from_rgba(*context_.default_window_icon);
    }
  }

  ~Win32Application() override {
    windows_.clear();
    if (small_icon_ != nullptr) DestroyIcon(small_icon_);
    if (uninitialize_com_) CoUninitialize();
  }

  std::expected<void, RunError> run() override {
    if (setup_ != nullptr) {
      // Set-up runs our own code outside any callback (building the window, converting its
      // texts, creating the handlers): what it throws is a set-up failure like any other.
      std::expected<void, std::string> result;
      try {
        result = setup_(*this);
      } catch (const std::exception& e) {
        result = std::unexpected(std::string(e.what()));
      } catch (...) {
        result = std::unexpected(std::string("unexpected failure"));
      }
      if (!result) {
        windows_.clear();
        return std::unexpected(RunError{RunError::Stage::setup, std::move(result.error())});
      }
    }
    if (open_windows_ == 0) return {};
    MSG message;
    BOOL got;
    while ((got = GetMessageW(&message, nullptr, 0, 0)) != 0) {
      if (got == -1) {
        return std::unexpected(
            RunError{RunError::Stage::event_loop,
                     "the message loop failed: " +
                         win32::describe_error(HRESULT_FROM_WIN32(GetLastError()))});
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    return {};
  }

  std::expected<Window*, std::string> create_window(WindowSettings settings) override {
    const std::optional<win32::RuntimeInstall> runtime = win32::find_runtime();
    if (!runtime) {
      win32::show_missing_runtime_dialog(*launcher_);
      return std::unexpected(std::string("could not find the WebView2 Runtime"));
    }
    win32::WindowEnvironment environment;
    environment.context = &context_;
    environment.launcher = launcher_.get();
    environment.small_icon = small_icon_;
    environment.user_data_folder = profile_folder(context_.config.identifier);
    environment.on_destroyed = [this] {
      if (--open_windows_ == 0) PostQuitMessage(0);
    };
    ++open_windows_;
    auto window = MainWindow::create(std::move(settings), *runtime, std::move(environment));
    if (!window) {
      // A failed build destroyed its window; don't let that end a loop that is not running.
      MSG quit;
      PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
      return std::unexpected(std::move(window.error()));
    }
    windows_.push_back(std::move(*window));
    return windows_.back().get();
  }

 private:
  core::ApplicationContext context_;
  SetupStep setup_;
  std::unique_ptr<core::Launcher> launcher_;
  bool uninitialize_com_;
  HICON small_icon_ = nullptr;
  std::size_t open_windows_ = 0;
  std::vector<std::unique_ptr<MainWindow>> windows_;
};

}  // namespace

std::expected<std::unique_ptr<Application>, std::string> build_platform_application(
    core::ApplicationContext context, SetupStep setup) {
  // WebView2 objects are single-threaded: the UI thread must be a single-threaded apartment.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(com)) {
    return std::unexpected("failed to initialise COM: " + win32::describe_error(com));
  }
  win32::declare_dpi_awareness();
  if (!MainWindow::register_class(GetModuleHandleW(nullptr))) {
    const HRESULT error = HRESULT_FROM_WIN32(GetLastError());
    CoUninitialize();
    return std::unexpected("failed to register the window class: " + win32::describe_error(error));
  }
  return std::make_unique<Win32Application>(std::move(context), setup, true);
}

// Exactly what the web-resource filters catch and the shell answers: the local asset host over
// http and https, each on its default port. Any other scheme or port of "*.localhost" is another
// local service.
std::vector<core::LocalOrigin> local_asset_origins() { return core::local_host_origins(); }

}  // namespace zelvara::shell
