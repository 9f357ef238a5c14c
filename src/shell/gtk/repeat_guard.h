// Counts how often something a page can cause again and again has happened to a window lately,
// so that the window's answer to it (a reload, a step back) is not repeated for ever.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace zelvara::shell::gtk {

class RepeatGuard {
 public:
  using Clock = std::chrono::steady_clock;

  // `limit` occurrences within `window` end the repeating.
  RepeatGuard(std::size_t limit, Clock::duration window) : limit_(limit), window_(window) {}

  // Records an occurrence at `now`. True while the window may answer it as usual; false from
  // the limit-th occurrence within the window on.
  bool record(Clock::time_point now);

 private:
  std::size_t limit_;
  Clock::duration window_;
  std::deque<Clock::time_point> times_;
};

}  // namespace zelvara::shell::gtk
