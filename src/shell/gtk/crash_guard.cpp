#include "shell/gtk/crash_guard.h"

namespace zelvara::shell::gtk {

bool CrashGuard::reload_after_crash(Clock::time_point now) {
  while (!crashes_.empty() && now - crashes_.front() >= window) crashes_.pop_front();
  crashes_.push_back(now);
  // Only the last few crashes decide, so the list stays short however often the page crashes.
  if (crashes_.size() > limit) crashes_.pop_front();
  return crashes_.size() < limit;
}

}  // namespace zelvara::shell::gtk
