/*
 * Checks three start-up helpers through their results: running work on a thread with a chosen
 * stack size, reading an environment variable, and wording the report of a failed run. The thread
 * tests let the work write into locals of the test and read them right after the call, so the call
 * must not return before the work has finished. The environment test changes the environment of
 * the whole process and removes its variable at the end.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>

#include <string>

#include "app/platform.h"
#include "app/startup.h"

namespace zelvara::app {
namespace {

TEST(ContextThread, RunsTheWorkOnAnotherThreadWithTheRequestedStack) {
  pthread_t caller = pthread_self();
  bool other_thread = false;
  std::size_t stack = 0;
  auto ran = run_on_thread_with_stack(context_thread_stack_size, [&] {
    other_thread = pthread_equal(pthread_self(), caller) == 0;
    pthread_attr_t attributes;
    // A failed ASSERT_EQ leaves this lambda alone, not the test; stack then stays 0 and the size
    // check further down fails as well.
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
  });
  ASSERT_TRUE(ran.has_value()) << ran.error();
  EXPECT_TRUE(other_thread);
  // The default thread stack here is 8 MiB too, so also check a size that differs from it.
  EXPECT_GE(stack, std::size_t{8388608});
  std::size_t small = 0;
  ASSERT_TRUE(run_on_thread_with_stack(256 * 1024, [&] {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &small);
    pthread_attr_destroy(&attributes);
  }));
  EXPECT_GE(small, std::size_t{256 * 1024});
  // The upper bound fails if the requested size is ignored and the 8 MiB default is used instead.
  EXPECT_LT(small, std::size_t{8388608});
}

TEST(ContextThread, AnImpossibleStackIsReportedWithTheSystemText) {
  bool ran = false;
  // Below PTHREAD_STACK_MIN the attribute is refused with EINVAL.
  auto result = run_on_thread_with_stack(1, [&] { ran = true; });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "unable to create thread with 8MiB stack: Invalid argument");
  EXPECT_FALSE(ran);
}

TEST(Environment, UnsetSetAndNotUnicode) {
  const char* name = "ZELVARA_APP_TEST_VARIABLE";
  struct Case {
    const char* value;  // nullptr: unset
    core::EnvironmentValue::State state;
    std::string utf8;
  };
  // The escape \x63 spells the letter c, because a plain c after \xbc would be read as one more
  // hex digit. The last two rows are invalid UTF-8: 0xff occurs in no sequence, and ed a0 80 would
  // decode to the surrogate U+D800.
  const Case cases[] = {
      {nullptr, core::EnvironmentValue::State::unset, ""},
      {"", core::EnvironmentValue::State::set, ""},
      {" https://app.zelvara.com/\n", core::EnvironmentValue::State::set,
       " https://app.zelvara.com/\n"},
      {"https://b\xc3\xbc\x63her.example/", core::EnvironmentValue::State::set,
       "https://b\xc3\xbc\x63her.example/"},
      {"https://app.zelvara.com/\xff", core::EnvironmentValue::State::not_unicode, ""},
      {"https://\xed\xa0\x80.example/", core::EnvironmentValue::State::not_unicode, ""},
  };
  for (const Case& c : cases) {
    if (c.value == nullptr) {
      unsetenv(name);
    } else {
      // The 1 makes setenv replace a value left by an earlier row.
      setenv(name, c.value, 1);
    }
    const core::EnvironmentValue read = read_environment_variable(name);
    EXPECT_EQ(read.state, c.state) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(read.utf8, c.utf8) << (c.value ? c.value : "(unset)");
  }
  unsetenv(name);
}

TEST(RunFailureReport, OnlySetUpErrorsCarryTheSetUpPrefixes) {
  using Stage = shell::RunError::Stage;
  struct Row {
    Stage stage;
    const char* message;
    const char* report;
  };
  // A setup failure gets two prefixes, an event loop failure one, and the message follows
  // unchanged.
  const Row rows[] = {
      {Stage::setup, "relative URL without a base",
       "Failed to setup app: error encountered during setup hook: relative URL without a base"},
      {Stage::event_loop, "the event loop ended with status 1",
       "failed to run Zelvara desktop application: the event loop ended with status 1"},
      {Stage::event_loop, "the message loop failed: Invalid window handle.",
       "failed to run Zelvara desktop application: the message loop failed: Invalid window "
       "handle."},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(run_failure_report({row.stage, row.message}), row.report);
  }
}

}  // namespace
}  // namespace zelvara::app
