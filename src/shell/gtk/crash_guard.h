// Counts the deaths of a window's web process, so that a page that kills it again and again is
// not reloaded forever.
#pragma once

#include <chrono>

#include "shell/gtk/repeat_guard.h"

namespace zelvara::shell::gtk {

class CrashGuard {
 public:
  using Clock = RepeatGuard::Clock;
  static constexpr std::chrono::seconds window{60};
  static constexpr std::size_t limit = 3;

  // Records a crash at `now`. True while reloading is still the answer; false from the third
  // crash within a minute on.
  bool reload_after_crash(Clock::time_point now) { return crashes_.record(now); }

 private:
  RepeatGuard crashes_{limit, window};
};

}  // namespace zelvara::shell::gtk
