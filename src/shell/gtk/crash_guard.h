// Counts the deaths of a window's web process, so that a page that kills it again and again is
// not reloaded forever.
#pragma once

#include <chrono>
#include <deque>

namespace zelvara::shell::gtk {

class CrashGuard {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds window{60};
  static constexpr std::size_t limit = 3;

  // Records a crash at `now`. True while reloading is still the answer; false from the third
  // crash within a minute on.
  bool reload_after_crash(Clock::time_point now);

 private:
  std::deque<Clock::time_point> crashes_;
};

}  // namespace zelvara::shell::gtk
