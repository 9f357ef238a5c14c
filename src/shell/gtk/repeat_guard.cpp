#include "shell/gtk/repeat_guard.h"

namespace zelvara::shell::gtk {

bool RepeatGuard::record(Clock::time_point now) {
  while (!times_.empty() && now - times_.front() >= window_) times_.pop_front();
  times_.push_back(now);
  // Only the last few occurrences decide, so the list stays short however often they come.
  if (times_.size() > limit_) times_.pop_front();
  return times_.size() < limit_;
}

}  // namespace zelvara::shell::gtk
