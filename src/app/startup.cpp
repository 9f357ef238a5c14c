#include "app/startup.h"

#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/platform.h"
#include "core/app_context.h"
#include "core/app_document.h"
#include "core/assets.h"
#include "core/navigation.h"
#include "core/page_script.h"
#include "core/target_url.h"
#include "core/title_bar.h"
#include "zelvara/build_config.h"

namespace zelvara::app {
namespace {

void report(std::string_view message) { std::cerr << message << '\n' << std::flush; }

}  // namespace

std::expected<void, std::string> setup_main_window(shell::AppHandle& app) {
  auto target = core::resolve_target_url(read_environment_variable);
  if (!target) return std::unexpected(std::move(target.error()));
  auto derived = core::derive_from_target(*target);
  if (!derived) return std::unexpected(std::move(derived.error()));
  const std::vector<core::LocalOrigin> local_origins = shell::local_asset_origins();
  auto script = core::compose_page_script(*target, build::platform_name, local_origins);
  if (!script) return std::unexpected(std::move(script.error()));

  // Both hooks hand addresses to the same launcher; the navigation hook owns its own copy of
  // the target URL, released with the window.
  std::shared_ptr<core::Launcher> launcher = shell::make_default_launcher();
  // The hooks capture copies, moved values and a shared pointer, never references to locals,
  // because they can be called after this function has returned.
  auto window =
      shell::WindowBuilder(app, "main", "index.html")
          .title("Zelvara")
          .inner_size(1440.0, 900.0)
          .min_inner_size(1080.0, 680.0)
          .resizable(true)
          .zoom_hotkeys_enabled(true)
          .initialization_script(std::move(*script), true)
          .on_navigation([target = std::move(derived->policy_copy), local_origins, launcher](
                             std::string_view engine_url, core::HandOff hand_off) {
            return core::decide_navigation(engine_url, target, local_origins, *launcher, hand_off);
          })
          .on_new_window([target = *target, launcher](std::string_view engine_url,
                                                      const shell::WindowFeatures&) {
            // The answer is deny for every request, so a page never gets a second window; its
            // address goes to the launcher step instead.
            core::hand_off_new_window(engine_url, target, *launcher);
            return shell::NewWindowAnswer::deny;
          })
          .app_documents([target = *target](std::string_view engine_url) {
            return core::is_app_document(engine_url, target);
          })
          .expected_origin(std::move(derived->origin))
          .build();
  if (!window) return std::unexpected(std::move(window.error()));

  // Only the Windows shell has a native handle; elsewhere the title-bar step is skipped.
  if (auto handle = (*window)->native_handle()) {
    core::apply_title_bar_appearance(shell::window_attribute_setter(*handle));
  }
  return {};
}

int run_application() {
  shell::ApplicationBuilder builder;
  builder.setup(setup_main_window);

  // The context is assembled on a thread of its own with a large stack while this thread
  // waits, so nothing is shared while both run.
  std::optional<std::expected<core::ApplicationContext, std::string>> context;
  auto started = run_on_thread_with_stack(context_thread_stack_size, [&context] {
    try {
      context =
          core::create_application_context(core::embedded_asset_table(), read_default_window_icon);
    } catch (const std::exception& e) {
      context = std::unexpected(std::string(e.what()));
    } catch (...) {
      context = std::unexpected(std::string("unexpected failure"));
    }
  });
  if (!started) {
    report(started.error());
    return exit_failure;
  }
  if (!context || !*context) {
    report("the generated application context failed during its creation: " +
           (context ? context->error() : std::string("no result")));
    return exit_failure;
  }

  // Building the shell's application allocates before any set-up step runs: what that throws
  // ends start-up like any other failure to build it.
  std::expected<std::unique_ptr<shell::Application>, std::string> application;
  try {
    application = builder.build(std::move(**context));
  } catch (const std::exception& e) {
    application = std::unexpected(std::string(e.what()));
  } catch (...) {
    application = std::unexpected(std::string("unexpected failure"));
  }
  if (!application) {
    report("failed to run Zelvara desktop application: " + application.error());
    return exit_failure;
  }
  if (auto ran = (*application)->run(); !ran) {
    report(run_failure_report(ran.error()));
    return exit_failure;
  }
  return exit_success;
}

}  // namespace zelvara::app
