#include "shell/win32/window.h"

#include <shlwapi.h>

#include <cmath>
#include <new>
#include <utility>

#include "shell/win32/options.h"
#include "shell/win32/platform.h"
#include "shell/win32/text.h"

namespace zelvara::shell::win32 {

namespace {

constexpr DWORD window_style(bool resizable) {
  return resizable ? WS_OVERLAPPEDWINDOW
                   : (WS_OVERLAPPEDWINDOW & ~(WS_THICKFRAME | WS_MAXIMIZEBOX));
}

template <typename Function>
Function user32_function(const char* name) noexcept {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  return user32 == nullptr
             ? nullptr
             : reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(user32, name)));
}

std::string failure(std::string_view what, HRESULT error) {
  return std::string(what) + ": " + describe_error(error);
}

// The texts of creation steps that can fail in more than one place.
constexpr std::string_view environment_failure = "failed to create the WebView2 environment";
constexpr std::string_view set_up_failure = "failed to set up the web view";
constexpr std::string_view initial_content_failure = "failed to load the initial content";

}  // namespace

bool MainWindow::register_class(HINSTANCE instance) noexcept {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = &MainWindow::window_procedure;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = window_class_name;
  // No class icons: the window gets the default window icon as its small icon only.
  window_class.hIcon = nullptr;
  window_class.hIconSm = nullptr;
  return RegisterClassExW(&window_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

MainWindow::MainWindow(WindowSettings settings, WindowEnvironment environment)
    : settings_(std::move(settings)), environment_(std::move(environment)) {}

template <typename Method>
auto MainWindow::bind(Method method, std::string_view failure_text) {
  return [weak = std::weak_ptr<MainWindow*>(alive_), method,
          failure_text](auto... args) noexcept -> HRESULT {
    const std::shared_ptr<MainWindow*> self = weak.lock();
    if (!self) return S_OK;
    // The runtime only sees the error code; the creation loop must hear of it too, or it
    // waits for an answer that never comes.
    HRESULT error = E_UNEXPECTED;
    try {
      return ((*self)->*method)(args...);
    } catch (const std::bad_alloc&) {
      error = E_OUTOFMEMORY;
    } catch (...) {
    }
    (*self)->fail(failure_text, error);
    return error;
  };
}

MainWindow::~MainWindow() {
  alive_.reset();
  // Destroy the window while every member its window procedure touches is still alive.
  if (HWND window = window_.get()) DestroyWindow(window);
  if (controller_) controller_->lpVtbl->Close(controller_.get());
}

std::expected<NativeHandle, std::string> MainWindow::native_handle() const {
  if (window_.get() == nullptr) return std::unexpected(std::string("the window has been closed"));
  return static_cast<NativeHandle>(window_.get());
}

std::expected<std::unique_ptr<MainWindow>, std::string> MainWindow::create(
    WindowSettings settings, const RuntimeInstall& runtime, WindowEnvironment environment) {
  std::unique_ptr<MainWindow> window(new MainWindow(std::move(settings), std::move(environment)));
  const std::wstring title = to_utf16(window->settings_.title);
  const DWORD style = window_style(window->settings_.resizable);
  HWND handle = CreateWindowExW(0, window_class_name, title.c_str(), style, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                GetModuleHandleW(nullptr), window.get());
  if (handle == nullptr) {
    return std::unexpected(
        failure("failed to create the window", HRESULT_FROM_WIN32(GetLastError())));
  }

  // The client size is in logical pixels; the monitor the system picked decides the scale.
  const SIZE size = window->window_size_for_client(window->settings_.inner_size.width,
                                                   window->settings_.inner_size.height);
  SetWindowPos(handle, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  SendMessageW(handle, WM_SETICON, ICON_SMALL,
               reinterpret_cast<LPARAM>(window->environment_.small_icon));
  SendMessageW(handle, WM_SETICON, ICON_BIG, 0);
  ShowWindow(handle, SW_SHOWNORMAL);
  UpdateWindow(handle);

  MainWindow* self = window.get();
  auto options = make_environment_options(default_browser_arguments, runtime.version);
  auto environment_handler =
      make_handler<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
          self->bind(&MainWindow::on_environment, environment_failure));
  const wchar_t* folder = self->environment_.user_data_folder.empty()
                              ? nullptr
                              : self->environment_.user_data_folder.c_str();
  const HRESULT started =
      create_environment(runtime, folder, options.get(), environment_handler.get());
  if (FAILED(started)) self->fail("failed to start the WebView2 runtime", started);

  // The runtime answers through this thread's message queue.
  while (self->state_ == State::creating) {
    MSG message;
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      PostQuitMessage(static_cast<int>(message.wParam));
      self->fail("the application quit before the web view was ready");
      break;
    }
    if (got == -1) {
      self->fail("the message loop failed", HRESULT_FROM_WIN32(GetLastError()));
      break;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (self->state_ != State::ready) {
    std::string error =
        self->error_.empty() ? "the window was closed before its web view was ready" : self->error_;
    return std::unexpected(std::move(error));
  }
  return window;
}

void MainWindow::fail(std::string message) {
  if (state_ != State::creating) return;
  error_ = std::move(message);
  state_ = State::failed;
}

void MainWindow::fail(std::string_view what, HRESULT error) noexcept {
  if (state_ != State::creating) return;
  state_ = State::failed;
  try {
    error_ = failure(what, error);
  } catch (...) {
    // Out of memory for the message as well: the loop still ends, with the general report.
  }
}

HRESULT MainWindow::on_environment(HRESULT error, wv2::ICoreWebView2Environment* environment) {
  if (state_ != State::creating) return S_OK;
  if (FAILED(error) || environment == nullptr) {
    fail(environment_failure, FAILED(error) ? error : E_POINTER);
    return S_OK;
  }
  web_environment_ = ComPtr<wv2::ICoreWebView2Environment>::retain(environment);
  auto handler = make_handler<wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      bind(&MainWindow::on_controller, set_up_failure));
  const HRESULT started =
      environment->lpVtbl->CreateCoreWebView2Controller(environment, window_.get(), handler.get());
  if (FAILED(started)) fail("failed to create the WebView2 controller", started);
  return S_OK;
}

HRESULT MainWindow::on_controller(HRESULT error, wv2::ICoreWebView2Controller* controller) {
  if (state_ != State::creating) return S_OK;
  if (FAILED(error) || controller == nullptr) {
    fail("failed to create the WebView2 controller", FAILED(error) ? error : E_POINTER);
    return S_OK;
  }
  controller_ = ComPtr<wv2::ICoreWebView2Controller>::retain(controller);
  HRESULT result = controller->lpVtbl->get_CoreWebView2(controller, web_view_.put());
  if (SUCCEEDED(result) && !web_view_) result = E_POINTER;
  if (SUCCEEDED(result)) result = configure_web_view();
  if (FAILED(result)) fail(set_up_failure, result);
  return S_OK;
}

HRESULT MainWindow::configure_web_view() {
  wv2::ICoreWebView2* view = web_view_.get();
  ComPtr<wv2::ICoreWebView2Settings> settings;
  HRESULT result = view->lpVtbl->get_Settings(view, settings.put());
  if (FAILED(result)) return result;
  wv2::ICoreWebView2Settings* s = settings.get();
  // Everything not set here keeps the runtime's default.
  if (FAILED(result = s->lpVtbl->put_IsStatusBarEnabled(s, FALSE))) return result;
  if (FAILED(result = s->lpVtbl->put_IsZoomControlEnabled(s, settings_.zoom_hotkeys))) {
    return result;
  }
  if (FAILED(result = s->lpVtbl->put_AreDevToolsEnabled(s, FALSE))) return result;
  // Pages reach the program only by navigating: no host objects, no web messages.
  if (FAILED(result = s->lpVtbl->put_AreHostObjectsAllowed(s, FALSE))) return result;
  if (FAILED(result = s->lpVtbl->put_IsWebMessageEnabled(s, FALSE))) return result;

  wv2::EventToken token{};
  auto navigation = make_handler<wv2::ICoreWebView2NavigationStartingEventHandler>(
      bind(&MainWindow::on_navigation_starting, initial_content_failure));
  if (FAILED(result = view->lpVtbl->add_NavigationStarting(view, navigation.get(), &token))) {
    return result;
  }
  auto new_window = make_handler<wv2::ICoreWebView2NewWindowRequestedEventHandler>(
      bind(&MainWindow::on_new_window, initial_content_failure));
  if (FAILED(result = view->lpVtbl->add_NewWindowRequested(view, new_window.get(), &token))) {
    return result;
  }
  const std::wstring host = to_utf16(core::local_asset_host);
  for (const std::wstring& filter : {L"http://" + host + L"/*", L"https://" + host + L"/*"}) {
    result = view->lpVtbl->AddWebResourceRequestedFilter(view, filter.c_str(),
                                                         wv2::web_resource_context_all);
    if (FAILED(result)) return result;
  }
  auto resources = make_handler<wv2::ICoreWebView2WebResourceRequestedEventHandler>(
      bind(&MainWindow::on_web_resource, initial_content_failure));
  if (FAILED(result = view->lpVtbl->add_WebResourceRequested(view, resources.get(), &token))) {
    return result;
  }

  fit_web_view();
  // WebView2 runs document-creation scripts in every frame; the main-frame-only wish cannot be
  // expressed, and the script itself looks at its own document's location.
  scripts_pending_ = settings_.initialization_scripts.size();
  for (const InitializationScript& script : settings_.initialization_scripts) {
    auto added =
        make_handler<wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            bind(&MainWindow::on_script_added, set_up_failure));
    const std::wstring source = to_utf16(script.source);
    result = view->lpVtbl->AddScriptToExecuteOnDocumentCreated(view, source.c_str(), added.get());
    if (FAILED(result)) return result;
  }
  if (scripts_pending_ == 0) on_script_added(S_OK, nullptr);
  return S_OK;
}

HRESULT MainWindow::on_script_added(HRESULT error, LPCWSTR) {
  if (state_ != State::creating) return S_OK;
  if (FAILED(error)) {
    fail("failed to add the initialization script", error);
    return S_OK;
  }
  if (scripts_pending_ > 0) --scripts_pending_;
  if (scripts_pending_ > 0) return S_OK;
  // Only now: the scripts must be in place before the first document is created.
  const std::wstring address = initial_content_address(settings_.initial_content);
  const HRESULT result = web_view_->lpVtbl->Navigate(web_view_.get(), address.c_str());
  if (FAILED(result)) {
    fail(initial_content_failure, result);
    return S_OK;
  }
  state_ = State::ready;
  if (GetFocus() == window_.get()) {
    controller_->lpVtbl->MoveFocus(controller_.get(), wv2::move_focus_programmatic);
  }
  return S_OK;
}

HRESULT MainWindow::on_navigation_starting(wv2::ICoreWebView2* sender,
                                           wv2::ICoreWebView2NavigationStartingEventArgs* args) {
  // Only an address the hook has seen and allowed goes ahead; any failure on the way refuses.
  bool allowed = false;
  try {
    CoTaskString uri;
    if (SUCCEEDED(args->lpVtbl->get_Uri(args, uri.put())) && uri.get() != nullptr) {
      const std::optional<std::string> text = to_utf8(uri.get());
      allowed = text && (!settings_.navigation_hook ||
                         settings_.navigation_hook(*text, core::HandOff::allowed));
    }
  } catch (...) {
    allowed = false;
  }
  if (!allowed) refuse_navigation(sender, args);
  return S_OK;
}

void MainWindow::refuse_navigation(wv2::ICoreWebView2* sender,
                                   wv2::ICoreWebView2NavigationStartingEventArgs* args) noexcept {
  if (SUCCEEDED(args->lpVtbl->put_Cancel(args, TRUE))) return;
  // The navigation could not be cancelled on its own: stopping everything the view is loading
  // takes it along. The page already shown stays.
  wv2::ICoreWebView2* view = sender != nullptr ? sender : web_view_.get();
  if (view != nullptr) view->lpVtbl->Stop(view);
}

HRESULT MainWindow::on_new_window(wv2::ICoreWebView2*,
                                  wv2::ICoreWebView2NewWindowRequestedEventArgs* args) {
  NewWindowAnswer answer = NewWindowAnswer::deny;
  try {
    CoTaskString uri;
    if (SUCCEEDED(args->lpVtbl->get_Uri(args, uri.put())) && uri.get() != nullptr &&
        settings_.new_window_hook) {
      if (const std::optional<std::string> text = to_utf8(uri.get())) {
        answer = settings_.new_window_hook(*text, WindowFeatures{});
      }
    }
  } catch (...) {
    answer = NewWindowAnswer::deny;
  }
  // This shell supplies no window of its own, so "create" is refused like "deny".
  if (answer != NewWindowAnswer::allow) refuse_new_window(args);
  return S_OK;
}

// Handled without a new window means no window opens and the page's script gets a dead handle.
// A request left unhandled opens a window of the runtime's own when the handler returns, unless
// a deferral taken here is still open: then it waits for the deferral's completion. So when it
// cannot be marked handled, its deferral is kept, never completed, until the window closes.
void MainWindow::refuse_new_window(wv2::ICoreWebView2NewWindowRequestedEventArgs* args) noexcept {
  if (SUCCEEDED(args->lpVtbl->put_Handled(args, TRUE))) return;
  wv2::ICoreWebView2Deferral* deferral = nullptr;
  if (SUCCEEDED(args->lpVtbl->GetDeferral(args, &deferral)) && deferral != nullptr) {
    hold(deferral);
  }
  // With neither call working, the event's arguments offer no other way to stop the request.
}

// The filters catch every request for the local asset host, and that name resolves to this
// machine: a request the handler leaves unanswered goes to whatever listens on its port. So
// every request gets an answer of ours, a 500 when the asset could not be served.
HRESULT MainWindow::on_web_resource(wv2::ICoreWebView2* sender,
                                    wv2::ICoreWebView2WebResourceRequestedEventArgs* args) {
  HRESULT result = E_UNEXPECTED;
  try {
    result = answer_web_resource(args);
  } catch (const std::bad_alloc&) {
    result = E_OUTOFMEMORY;
  } catch (...) {
  }
  if (SUCCEEDED(result)) return S_OK;
  // The 500 needs no allocation of ours, in case the memory has run out.
  if (SUCCEEDED(respond(args, 500, L"Internal Server Error", L"", {}))) return S_OK;
  hold_request(sender, args);
  return S_OK;
}

HRESULT MainWindow::answer_web_resource(wv2::ICoreWebView2WebResourceRequestedEventArgs* args) {
  if (environment_.context == nullptr || environment_.context->assets == nullptr) {
    return E_UNEXPECTED;
  }
  ComPtr<wv2::ICoreWebView2WebResourceRequest> request;
  HRESULT result = args->lpVtbl->get_Request(args, request.put());
  if (FAILED(result)) return result;
  if (!request) return E_POINTER;
  CoTaskString uri;
  result = request->lpVtbl->get_Uri(request.get(), uri.put());
  if (FAILED(result)) return result;
  if (uri.get() == nullptr) return E_POINTER;
  // A URI that is not UTF-16 names no asset: it gets the 404 of an unknown address.
  const std::string text = to_utf8(uri.get()).value_or("");
  const LocalResponse answer = answer_local_request(
      text, *environment_.context->assets, environment_.context->config.content_security_policy);
  return respond(args, answer.status, answer.reason.c_str(), answer.headers.c_str(), answer.body);
}

HRESULT MainWindow::respond(wv2::ICoreWebView2WebResourceRequestedEventArgs* args, int status,
                            const wchar_t* reason, const wchar_t* headers,
                            std::string_view body) noexcept {
  if (!web_environment_) return E_UNEXPECTED;
  IStream* raw_stream =
      SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size()));
  if (raw_stream == nullptr) return E_OUTOFMEMORY;
  ComPtr<wv2::ICoreWebView2WebResourceResponse> response;
  HRESULT result = web_environment_->lpVtbl->CreateWebResourceResponse(
      web_environment_.get(), raw_stream, status, reason, headers, response.put());
  raw_stream->Release();
  if (SUCCEEDED(result) && !response) result = E_POINTER;
  if (FAILED(result)) return result;
  return args->lpVtbl->put_Response(args, response.get());
}

// Not even a 500 could be given. Without a response the request goes out when the handler
// returns, and WebView2 has no call that drops a request; but a request waits while a deferral
// taken in its handler is not completed. So the deferral is kept, never completed, until the
// window closes, and the loading that asked for the request is stopped.
void MainWindow::hold_request(wv2::ICoreWebView2* sender,
                              wv2::ICoreWebView2WebResourceRequestedEventArgs* args) noexcept {
  wv2::ICoreWebView2Deferral* deferral = nullptr;
  if (SUCCEEDED(args->lpVtbl->GetDeferral(args, &deferral)) && deferral != nullptr) {
    hold(deferral);
  }
  wv2::ICoreWebView2* view = sender != nullptr ? sender : web_view_.get();
  if (view != nullptr) view->lpVtbl->Stop(view);
}

void MainWindow::hold(wv2::ICoreWebView2Deferral* deferral) noexcept {
  try {
    held_requests_.emplace_back();
    held_requests_.back() = ComPtr<wv2::ICoreWebView2Deferral>::adopt(deferral);
  } catch (...) {
    // No room to keep it: the reference is left to the end of the process rather than
    // released, since a released deferral may let the request go.
  }
}

void MainWindow::fit_web_view() noexcept {
  if (!controller_ || window_.get() == nullptr) return;
  RECT client{};
  GetClientRect(window_.get(), &client);
  controller_->lpVtbl->put_Bounds(controller_.get(), client);
}

UINT MainWindow::dpi() const noexcept {
  using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
  static const auto get_dpi = user32_function<GetDpiForWindowFunction>("GetDpiForWindow");
  if (get_dpi != nullptr && window_.get() != nullptr) {
    if (const UINT value = get_dpi(window_.get()); value != 0) return value;
  }
  HDC screen = GetDC(nullptr);
  const int value = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return value > 0 ? static_cast<UINT>(value) : USER_DEFAULT_SCREEN_DPI;
}

SIZE MainWindow::window_size_for_client(double logical_width,
                                        double logical_height) const noexcept {
  const UINT current_dpi = dpi();
  const double scale = static_cast<double>(current_dpi) / USER_DEFAULT_SCREEN_DPI;
  RECT rect{0, 0, static_cast<LONG>(std::lround(logical_width * scale)),
            static_cast<LONG>(std::lround(logical_height * scale))};
  const DWORD style = window_style(settings_.resizable);
  using AdjustForDpi = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const auto adjust_for_dpi = user32_function<AdjustForDpi>("AdjustWindowRectExForDpi");
  if (adjust_for_dpi == nullptr || !adjust_for_dpi(&rect, style, FALSE, 0, current_dpi)) {
    AdjustWindowRectEx(&rect, style, FALSE, 0);
  }
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

LRESULT CALLBACK MainWindow::window_procedure(HWND window, UINT message, WPARAM wparam,
                                              LPARAM lparam) noexcept {
  try {
    if (message == WM_NCCREATE) {
      // Bind the object before any other message can arrive for this window.
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      auto* self = static_cast<MainWindow*>(create->lpCreateParams);
      self->window_.adopt(window);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr) return self->handle_message(message, wparam, lparam);
  } catch (...) {
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT MainWindow::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
  HWND window = window_.get();
  switch (message) {
    case WM_GETMINMAXINFO: {
      if (settings_.min_inner_size.width > 0 || settings_.min_inner_size.height > 0) {
        const SIZE minimum =
            window_size_for_client(settings_.min_inner_size.width, settings_.min_inner_size.height);
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        info->ptMinTrackSize.x = minimum.cx;
        info->ptMinTrackSize.y = minimum.cy;
      }
      return 0;
    }
    case WM_SIZE:
      fit_web_view();
      return 0;
    case WM_MOVE:
    case WM_MOVING:
      // The web view places its own pop-ups (selects, autofill) from the parent's position.
      if (controller_) {
        controller_->lpVtbl->NotifyParentWindowPositionChanged(controller_.get());
      }
      return DefWindowProcW(window, message, wparam, lparam);
    case WM_SETFOCUS:
      // Keyboard focus belongs to the page: the web view's own window is a child of ours.
      if (controller_) {
        controller_->lpVtbl->MoveFocus(controller_.get(), wv2::move_focus_programmatic);
      }
      return 0;
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_DESTROY:
      if (controller_) controller_->lpVtbl->Close(controller_.get());
      // Only now, with the web view closed, can the held requests go nowhere.
      held_requests_.clear();
      web_view_.reset();
      controller_.reset();
      web_environment_.reset();
      fail("the window was closed before its web view was ready");
      return 0;
    case WM_NCDESTROY: {
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      window_.forget();
      state_ = State::destroyed;
      const LRESULT result = DefWindowProcW(window, message, wparam, lparam);
      if (environment_.on_destroyed) environment_.on_destroyed();
      return result;
    }
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace zelvara::shell::win32
