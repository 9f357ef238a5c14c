/*
 * Feeds made-up crash times to a crash guard and checks its answer to each one. Every row gets a
 * fresh guard, so no crash counts towards another row.
 */
#include "shell/gtk/crash_guard.h"

#include <gtest/gtest.h>

#include <vector>

namespace zelvara::shell::gtk {
namespace {

using namespace std::chrono_literals;

TEST(CrashGuard, ReloadsUntilTheThirdCrashWithinAMinute) {
  struct Case {
    const char* name;
    std::vector<std::chrono::milliseconds> crashes;  // since the start
    std::vector<bool> reload;                        // the answer to each crash
  };
  // The limit is exclusive: a crash exactly 60s old no longer counts. In the last row, 80s has
  // only 40s before it within the minute, but 90s has both 40s and 80s, so it is refused.
  const std::vector<Case> cases = {
      {"one crash", {0ms}, {true}},
      {"three quick crashes", {0ms, 100ms, 200ms}, {true, true, false}},
      {"and every one after", {0ms, 1s, 2s, 3s, 4s}, {true, true, false, false, false}},
      {"third just inside the minute", {0ms, 30s, 59'999ms}, {true, true, false}},
      {"third a minute after the first", {0ms, 30s, 60s}, {true, true, true}},
      {"crashes a minute apart", {0ms, 60s, 120s, 180s}, {true, true, true, true}},
      {"a burst after a quiet minute",
       {0ms, 1s, 2s, 200s, 201s, 202s},
       {true, true, false, true, true, false}},
      {"the minute slides", {0ms, 40s, 80s, 90s}, {true, true, true, false}},
  };
  for (const Case& c : cases) {
    CrashGuard guard;
    // Times are passed in, so nothing sleeps; this start keeps them far from the clock's epoch.
    const auto start = CrashGuard::Clock::time_point{} + 1000h;
    std::vector<bool> answers;
    for (auto at : c.crashes) answers.push_back(guard.reload_after_crash(start + at));
    EXPECT_EQ(answers, c.reload) << c.name;
  }
}

}  // namespace
}  // namespace zelvara::shell::gtk
