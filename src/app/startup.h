// The start-up sequence: assemble the application context, build the window shell's
// application with the one set-up step, run it, and turn every failure into a report and an
// exit status.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace zelvara::app {

inline constexpr int exit_success = 0;
inline constexpr int exit_failure = 101;
inline constexpr std::size_t context_thread_stack_size = 8 * 1024 * 1024;

// Runs `work` on a new thread with a stack of `stack_size` bytes and waits for it. Fails with
// "unable to create thread with 8MiB stack: " and the system's text when the thread cannot be
// created.
std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_size,
                                                          const std::function<void()>& work);

// The program's one set-up step: resolves the target URL, composes the page script and builds
// the main window with the navigation and new-window hooks.
std::expected<void, std::string> setup_main_window(shell::AppHandle& app);

// The report line for a failed run: the set-up prefixes for the set-up step's error, the
// build-failure text for a failure of the event loop.
std::string run_failure_report(const shell::RunError& error);

// The whole sequence; returns the process exit status after writing any report to stderr.
int run_application();

}  // namespace zelvara::app
