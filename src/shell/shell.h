// The window shell: one small platform-neutral interface over the platform's window system
// and web view. Each backend (gtk/, win32/) implements it; the product's rules stay in core
// and the backends only translate engine events into core calls and carry out the answers.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_context.h"
#include "core/navigation.h"
#include "core/title_bar.h"

namespace zelvara::shell {

struct LogicalSize {
  double width = 0;
  double height = 0;
};

// The shell's three answers to a new-window request.
enum class NewWindowAnswer { allow, create, deny };

// The features a page asked for with its new-window request; the program never reads them.
struct WindowFeatures {};

// Called with the engine's URL text before a navigation of the window's own document; true
// lets it proceed. A shell that cannot tell whether the user started the navigation passes
// HandOff::suppressed, and a refused address then goes to nobody.
using NavigationHook = std::function<bool(std::string_view engine_url, core::HandOff hand_off)>;
// Called when page content asks for a new window.
using NewWindowHook =
    std::function<NewWindowAnswer(std::string_view engine_url, const WindowFeatures& features)>;

// Tells whether a document's URL (or origin) is on the app host. The GTK shell asks it before
// it lets a document ask for credentials or the user's permissions, or open the print dialog on
// its own.
using AppDocumentCheck = std::function<bool(std::string_view engine_url)>;

struct InitializationScript {
  std::string source;
  bool main_frame_only = true;
};

struct WindowSettings {
  std::string label;
  std::string initial_content;  // an app-relative asset path such as "index.html"
  std::string title;
  LogicalSize inner_size;
  LogicalSize min_inner_size;
  bool resizable = true;
  bool zoom_hotkeys = false;
  std::vector<InitializationScript> initialization_scripts;
  NavigationHook navigation_hook;
  NewWindowHook new_window_hook;
  AppDocumentCheck app_document_check;
  // The serialised origin ("https://app.example.com") that the start-up page is about to
  // forward to, as core derives it from the target URL. A shell may open a connection to it
  // while the start-up page shows; it never navigates there because of this. Empty: none.
  std::string expected_origin;
};

// HWND on Windows; the GTK backend has none to offer.
using NativeHandle = void*;

class Window {
 public:
  virtual ~Window() = default;
  virtual std::expected<NativeHandle, std::string> native_handle() const = 0;
};

// What the set-up step receives; windows are created through it.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // The shell keeps the window; the pointer stays valid while the window is open.
  virtual std::expected<Window*, std::string> create_window(WindowSettings settings) = 0;
};

class WindowBuilder {
 public:
  WindowBuilder(AppHandle& app, std::string label, std::string initial_content);
  WindowBuilder& title(std::string title);
  WindowBuilder& inner_size(double width, double height);
  WindowBuilder& min_inner_size(double width, double height);
  WindowBuilder& resizable(bool resizable);
  WindowBuilder& zoom_hotkeys_enabled(bool enabled);
  WindowBuilder& initialization_script(std::string source, bool main_frame_only);
  WindowBuilder& on_navigation(NavigationHook hook);
  WindowBuilder& on_new_window(NewWindowHook hook);
  WindowBuilder& app_documents(AppDocumentCheck check);
  WindowBuilder& expected_origin(std::string origin);
  std::expected<Window*, std::string> build();

 private:
  AppHandle* app_;
  WindowSettings settings_;
};

// The program's one set-up step. A plain function pointer: it captures nothing.
using SetupStep = std::expected<void, std::string> (*)(AppHandle& app);

// Why run() failed: the set-up step's error, passed on unchanged, or a failure of the event loop
// itself after a successful set-up. The two are reported differently.
struct RunError {
  enum class Stage { setup, event_loop };
  Stage stage;
  std::string message;
};

class Application {
 public:
  virtual ~Application() = default;
  // Runs the event loop on the calling (main) thread. Calls the set-up step once when the loop
  // is ready; returns its error unchanged, or success once the last window has closed.
  virtual std::expected<void, RunError> run() = 0;
};

class ApplicationBuilder {
 public:
  ApplicationBuilder& setup(SetupStep step);
  // Creates the event loop on the calling thread; the error is the shell's description.
  std::expected<std::unique_ptr<Application>, std::string> build(core::ApplicationContext context);

 private:
  SetupStep setup_ = nullptr;
};

// Implemented once per backend.
std::expected<std::unique_ptr<Application>, std::string> build_platform_application(
    core::ApplicationContext context, SetupStep setup);
std::unique_ptr<core::Launcher> make_default_launcher();
// The origins under which this backend serves the asset table itself.
std::vector<core::LocalOrigin> local_asset_origins();
// Sets a Desktop Window Manager attribute on a native window (Windows); other backends return a
// setter that reports failure, which the title-bar sequence ignores.
core::SetWindowAttribute window_attribute_setter(NativeHandle handle);

}  // namespace zelvara::shell
