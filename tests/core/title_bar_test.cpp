#include "core/title_bar.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace zelvara::core {
namespace {

using Call = std::pair<std::uint32_t, std::uint32_t>;

std::vector<Call> run_with(std::int32_t dark_mode_result, std::int32_t other_results) {
  std::vector<Call> calls;
  apply_title_bar_appearance([&](std::uint32_t attribute, std::uint32_t value) {
    calls.emplace_back(attribute, value);
    return attribute == 20 ? dark_mode_result : other_results;
  });
  return calls;
}

const std::vector<Call> colours = {
    {33, 2}, {34, 0x00E7E7EA}, {35, 0x00FAFAFB}, {36, 0x001F1D1D}};

TEST(TitleBarAppearance, DarkModeAcceptedSkipsOlderAttribute) {
  std::vector<Call> expected = {{20, 0}};
  expected.insert(expected.end(), colours.begin(), colours.end());
  EXPECT_EQ(run_with(0, 0), expected);
}

TEST(TitleBarAppearance, RetriesWithOlderAttributeOnlyWhenRefused) {
  std::vector<Call> expected = {{20, 0}, {19, 0}};
  expected.insert(expected.end(), colours.begin(), colours.end());
  // E_INVALIDARG from releases that do not know attribute 20; S_FALSE is not S_OK either.
  EXPECT_EQ(run_with(static_cast<std::int32_t>(0x80070057u), 0), expected);
  EXPECT_EQ(run_with(1, 0), expected);
}

TEST(TitleBarAppearance, EveryCallIsMadeWhenAllFail) {
  std::vector<Call> expected = {{20, 0}, {19, 0}};
  expected.insert(expected.end(), colours.begin(), colours.end());
  EXPECT_EQ(run_with(-1, -1), expected);
}

}  // namespace
}  // namespace zelvara::core
