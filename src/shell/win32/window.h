// The main window: a Win32 top-level window that holds one WebView2 controller.
#pragma once

#include <windows.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_context.h"
#include "core/navigation.h"
#include "shell/shell.h"
#include "shell/win32/com.h"
#include "shell/win32/loader.h"

namespace zelvara::shell::win32 {

inline constexpr const wchar_t* window_class_name = L"ZelvaraDesktopWindow";

// Owns a window handle; destroys the window unless Windows already has.
class UniqueWindow {
 public:
  UniqueWindow() noexcept = default;
  explicit UniqueWindow(HWND handle) noexcept : handle_(handle) {}
  UniqueWindow(const UniqueWindow&) = delete;
  UniqueWindow& operator=(const UniqueWindow&) = delete;
  ~UniqueWindow() {
    if (handle_ != nullptr) DestroyWindow(handle_);
  }
  HWND get() const noexcept { return handle_; }
  // Called from WM_NCCREATE, the first message that names the new window.
  void adopt(HWND handle) noexcept { handle_ = handle; }
  // Called from WM_NCDESTROY: the handle is gone, so nothing is left to destroy.
  void forget() noexcept { handle_ = nullptr; }

 private:
  HWND handle_ = nullptr;
};

struct WindowEnvironment {
  const core::ApplicationContext* context = nullptr;
  core::Launcher* launcher = nullptr;
  HICON small_icon = nullptr;          // owned by the application
  std::wstring user_data_folder;       // empty: the runtime's default location
  std::function<void()> on_destroyed;  // the application counts its windows
};

class MainWindow final : public Window {
 public:
  // Registers the window class once per process.
  static bool register_class(HINSTANCE instance) noexcept;

  // Creates the native window and its web view and waits (pumping messages) until the web
  // view has its settings, scripts and hooks and has started loading the initial content.
  static std::expected<std::unique_ptr<MainWindow>, std::string> create(
      WindowSettings settings, const RuntimeInstall& runtime, WindowEnvironment environment);

  ~MainWindow() override;
  std::expected<NativeHandle, std::string> native_handle() const override;

 private:
  enum class State { creating, ready, failed, destroyed };

  MainWindow(WindowSettings settings, WindowEnvironment environment);
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam,
                                           LPARAM lparam) noexcept;
  LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);

  // Ends a creation still under way; the message becomes its error.
  void fail(std::string message);
  void fail(std::string_view what, HRESULT error) noexcept;
  HRESULT on_environment(HRESULT error, wv2::ICoreWebView2Environment* environment);
  HRESULT on_controller(HRESULT error, wv2::ICoreWebView2Controller* controller);
  HRESULT configure_web_view();
  HRESULT on_script_added(HRESULT error, LPCWSTR id);
  HRESULT on_navigation_starting(wv2::ICoreWebView2* sender,
                                 wv2::ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT on_new_window(wv2::ICoreWebView2* sender,
                        wv2::ICoreWebView2NewWindowRequestedEventArgs* args);
  void refuse_new_window(wv2::ICoreWebView2NewWindowRequestedEventArgs* args) noexcept;
  void refuse_navigation(wv2::ICoreWebView2* sender,
                         wv2::ICoreWebView2NavigationStartingEventArgs* args) noexcept;
  HRESULT on_web_resource(wv2::ICoreWebView2* sender,
                          wv2::ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT answer_web_resource(wv2::ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT respond(wv2::ICoreWebView2WebResourceRequestedEventArgs* args, int status,
                  const wchar_t* reason, const wchar_t* headers, std::string_view body) noexcept;
  void hold_request(wv2::ICoreWebView2* sender,
                    wv2::ICoreWebView2WebResourceRequestedEventArgs* args) noexcept;
  // Keeps a deferral (the reference is taken over) uncompleted until the window closes.
  void hold(wv2::ICoreWebView2Deferral* deferral) noexcept;
  void fit_web_view() noexcept;
  UINT dpi() const noexcept;
  SIZE window_size_for_client(double logical_width, double logical_height) const noexcept;

  // Callbacks hold only this weak link, so one that arrives after the window is gone (the
  // runtime may answer a creation request late) finds nothing to call. An exception from the
  // method ends a creation still under way with `failure_text` and the error.
  template <typename Method>
  auto bind(Method method, std::string_view failure_text);

  std::shared_ptr<MainWindow*> alive_ = std::make_shared<MainWindow*>(this);
  WindowSettings settings_;
  WindowEnvironment environment_;
  UniqueWindow window_;
  State state_ = State::creating;
  std::string error_;
  std::size_t scripts_pending_ = 0;
  ComPtr<wv2::ICoreWebView2Environment> web_environment_;
  ComPtr<wv2::ICoreWebView2Controller> controller_;
  ComPtr<wv2::ICoreWebView2> web_view_;
  // Local asset requests that nothing could answer, and new-window requests that could not be
  // marked handled: never completed, so they never go ahead.
  std::vector<ComPtr<wv2::ICoreWebView2Deferral>> held_requests_;
};

}  // namespace zelvara::shell::win32
