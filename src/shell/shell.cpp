/*
 * Gathers a window's settings through chained setters, then hands them to the application in one
 * go; the application itself is built from a context and a registered set-up step. The setters
 * only store values, unchecked, so their order is free and nothing reaches the application before
 * build().
 */
#include "shell/shell.h"

#include <utility>

namespace zelvara::shell {

// Keeps only a pointer to `app`, which must therefore outlive the builder up to build().
WindowBuilder::WindowBuilder(AppHandle& app, std::string label, std::string initial_content)
    : app_(&app) {
  settings_.label = std::move(label);
  settings_.initial_content = std::move(initial_content);
}

WindowBuilder& WindowBuilder::title(std::string title) {
  settings_.title = std::move(title);
  return *this;
}

WindowBuilder& WindowBuilder::inner_size(double width, double height) {
  settings_.inner_size = {width, height};
  return *this;
}

WindowBuilder& WindowBuilder::min_inner_size(double width, double height) {
  settings_.min_inner_size = {width, height};
  return *this;
}

WindowBuilder& WindowBuilder::resizable(bool resizable) {
  settings_.resizable = resizable;
  return *this;
}

WindowBuilder& WindowBuilder::zoom_hotkeys_enabled(bool enabled) {
  settings_.zoom_hotkeys = enabled;
  return *this;
}

// Appends where the other setters overwrite: two calls leave two scripts, in call order, each with
// its own frame flag.
WindowBuilder& WindowBuilder::initialization_script(std::string source, bool main_frame_only) {
  settings_.initialization_scripts.push_back({std::move(source), main_frame_only});
  return *this;
}

WindowBuilder& WindowBuilder::on_navigation(NavigationHook hook) {
  settings_.navigation_hook = std::move(hook);
  return *this;
}

WindowBuilder& WindowBuilder::on_new_window(NewWindowHook hook) {
  settings_.new_window_hook = std::move(hook);
  return *this;
}

WindowBuilder& WindowBuilder::app_documents(AppDocumentCheck check) {
  settings_.app_document_check = std::move(check);
  return *this;
}

WindowBuilder& WindowBuilder::expected_origin(std::string origin) {
  settings_.expected_origin = std::move(origin);
  return *this;
}

// Moves the settings out, so the builder is spent afterwards, even if creation fails; start a new
// one for another window.
std::expected<Window*, std::string> WindowBuilder::build() {
  return app_->create_window(std::move(settings_));
}

ApplicationBuilder& ApplicationBuilder::setup(SetupStep step) {
  setup_ = step;
  return *this;
}

std::expected<std::unique_ptr<Application>, std::string> ApplicationBuilder::build(
    core::ApplicationContext context) {
  // Refused before the platform code runs, which thus always receives a non-null step.
  if (setup_ == nullptr) return std::unexpected(std::string("no set-up step registered"));
  return build_platform_application(std::move(context), setup_);
}

}  // namespace zelvara::shell
