/*
 * Runs sequences of download requests through a gate and compares the whole list of answers with
 * the expected one. The expected answers let three downloads through for one input count, and a
 * frame outside the app also needs input of its own. A refused request uses up nothing.
 */
#include "core/download_gate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zelvara::core {
namespace {

// Each case is a run of download requests: who asked, and how many inputs the user had given
// the page by then.
struct Request {
  bool app_document;
  bool had_input;
  // A running total, not the input since the last request: a higher value is what renews the
  // allowance. After three admitted requests at 0 the fourth is refused, and the next one at 1
  // passes.
  std::uint64_t inputs;
};

TEST(DownloadGate, ForeignFramesNeedInputAndEveryInputAllowsAFew) {
  struct Case {
    const char* name;
    std::vector<Request> requests;
    std::vector<bool> admitted;
  };
  const Request app{true, false, 0};
  const Request foreign{false, false, 0};
  const Request foreign_clicked{false, true, 1};
  const std::vector<Case> cases = {
      {"the app's first downloads need no input", {app, app, app}, {true, true, true}},
      {"but no more than a few in a row",
       {app, app, app, app, app},
       {true, true, true, false, false}},
      {"a foreign frame without input gets none", {foreign, foreign}, {false, false}},
      {"refusals do not use up the app's share",
       {foreign, foreign, foreign, app, app, app},
       {false, false, false, true, true, true}},
      {"a foreign frame with input in its document", {foreign_clicked}, {true}},
      {"and only a few on that input",
       {foreign_clicked, foreign_clicked, foreign_clicked, foreign_clicked},
       {true, true, true, false}},
      {"fresh input allows a few more",
       {app, app, app, app, {true, false, 1}, {true, false, 1}, {true, false, 2}},
       {true, true, true, false, true, true, true}},
      {"input spent by the app is not the foreign frame's",
       {{true, true, 1}, {false, false, 1}, {false, true, 1}},
       {true, false, true}},
  };
  for (const Case& c : cases) {
    // The gate remembers what it has admitted, so each case needs a new one, and its requests must
    // run in the listed order.
    DownloadGate gate;
    std::vector<bool> admitted;
    for (const Request& r : c.requests) {
      admitted.push_back(
          gate.admit({.app_document = r.app_document, .had_input = r.had_input}, r.inputs));
    }
    EXPECT_EQ(admitted, c.admitted) << c.name;
  }
}

}  // namespace
}  // namespace zelvara::core
