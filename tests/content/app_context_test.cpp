/*
 * Checks the strict parsing of semantic versions and the creation of the application context from
 * an asset table and an icon reader. Accepted version texts are compared field by field, and
 * rejected ones mostly differ from a valid text by a single detail. The context tests compare the
 * fixed configuration and package values, and show that creation still succeeds when there is no
 * icon.
 */
#include "core/app_context.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace zelvara::core {
namespace {

TEST(SemanticVersion, ParsesValidVersions) {
  struct Case {
    std::string_view text;
    SemanticVersion expected;
  };
  // The two strings hold the parts after the hyphen and after the plus. In 1.2.3-a+b-c the plus
  // ends the first of them, so the later hyphen stays inside b-c. Leading zeros pass in 0a and
  // 00a, which are not plain numbers, and in the build part 001. The last row is 2^64 - 1, the
  // largest unsigned 64-bit value.
  const std::vector<Case> cases = {
      {"0.2.4", {0, 2, 4, "", ""}},
      {"0.0.0", {0, 0, 0, "", ""}},
      {"10.20.30", {10, 20, 30, "", ""}},
      {"1.0.0-alpha", {1, 0, 0, "alpha", ""}},
      {"1.0.0-alpha.1", {1, 0, 0, "alpha.1", ""}},
      {"1.0.0-0.3.7", {1, 0, 0, "0.3.7", ""}},
      {"1.0.0-x.7.z.92", {1, 0, 0, "x.7.z.92", ""}},
      {"1.0.0-0a.00a", {1, 0, 0, "0a.00a", ""}},
      {"1.0.0-x-y--z", {1, 0, 0, "x-y--z", ""}},
      {"1.0.0-alpha+001", {1, 0, 0, "alpha", "001"}},
      {"1.0.0+20130313144700", {1, 0, 0, "", "20130313144700"}},
      {"1.0.0-beta+exp.sha.5114f85", {1, 0, 0, "beta", "exp.sha.5114f85"}},
      {"1.0.0+21AF26D3----117B344092BD", {1, 0, 0, "", "21AF26D3----117B344092BD"}},
      {"1.2.3-a+b-c", {1, 2, 3, "a", "b-c"}},
      {"18446744073709551615.0.0", {18446744073709551615u, 0, 0, "", ""}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_semantic_version(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
}

TEST(SemanticVersion, RejectsNearMisses) {
  // 1.2.3-01 fails although 1.0.0-0a.00a passes, since a purely numeric identifier there may not
  // start with a zero. 18446744073709551616 is 2^64, one more than the number can hold.
  for (const std::string_view text :
       {"",         "1",         "1.2",        "1.2.3.4",
        "01.2.3",   "1.02.3",    "1.2.03",     "1.2.3-",
        "1.2.3+",   "1.2.3-01",  "1.2.3-a..b", "1.2.3-.a",
        "1.2.3-a.", "1.2.3-a_b", "1.2.3+a+b",  "1.2.3+a..b",
        "v1.2.3",   " 1.2.3",    "1.2.3 ",     "1.2.-3",
        "1.2.+3",   "1..3",      "a.b.c",      "18446744073709551616.0.0",
        "1.2.3-Ä",  "1-2.3.4"}) {
    const auto parsed = parse_semantic_version(text);
    EXPECT_FALSE(parsed.has_value()) << '"' << text << '"';
    // Calling error() on a result that holds a value is undefined, so a wrongly accepted text must
    // not get that far.
    if (!parsed) {
      EXPECT_FALSE(parsed.error().empty());
    }
  }
}

TEST(ApplicationContext, CarriesTheFixedConfiguration) {
  const AssetTable assets = embedded_asset_table();
  int reads = 0;
  const auto context =
      create_application_context(assets, [&]() -> std::expected<RgbaImage, std::string> {
        ++reads;
        // Four bytes per pixel, 2 wide and 3 high: 4 * 2 * 3 = 24, the size checked at the end.
        return RgbaImage{std::vector<std::uint8_t>(4 * 2 * 3, 0xff), 2, 3};
      });
  ASSERT_TRUE(context.has_value()) << context.error();
  EXPECT_EQ(reads, 1);

  const ConfigurationRecord& config = context->config;
  EXPECT_EQ(config.product_name, "Zelvara");
  EXPECT_EQ(config.version, "0.2.4");
  EXPECT_EQ(config.identifier, "com.zelvara.desktop");
  EXPECT_TRUE(config.windows.empty());
  EXPECT_EQ(config.content_security_policy,
            "default-src 'self'; style-src 'self'; img-src 'self' data:; script-src 'self'");
  EXPECT_EQ(config.content_security_policy.size(), 77u);
  EXPECT_FALSE(config.freeze_prototypes);
  EXPECT_FALSE(config.global_interface_object);
  EXPECT_EQ(config.frontend_dist, "../frontend");

  const PackageInfo& package = context->package;
  EXPECT_EQ(package.name, "Zelvara");
  EXPECT_EQ(package.version, (SemanticVersion{0, 2, 4, "", ""}));
  EXPECT_EQ(package.authors, "Zelvara");
  EXPECT_EQ(package.description, "Zelvara desktop client");
  EXPECT_EQ(package.package_name, "zelvara-desktop");

  EXPECT_TRUE(context->permissions.grants.empty());
  // The context keeps the address of the caller's table, so the table has to outlive the context.
  EXPECT_EQ(context->assets, &assets);
  ASSERT_TRUE(context->default_window_icon.has_value());
  EXPECT_EQ(context->default_window_icon->width, 2u);
  EXPECT_EQ(context->default_window_icon->height, 3u);
  EXPECT_EQ(context->default_window_icon->pixels.size(), 24u);
}

TEST(ApplicationContext, AnUnreadableIconLeavesItAbsent) {
  const AssetTable& assets = embedded_asset_table();
  const auto failing =
      create_application_context(assets, []() -> std::expected<RgbaImage, std::string> {
        return std::unexpected(std::string("no icon resource"));
      });
  ASSERT_TRUE(failing.has_value());
  EXPECT_FALSE(failing->default_window_icon.has_value());

  // An empty reader gives the same result as a failing one: a context without an icon.
  const auto without_reader = create_application_context(assets, IconReader{});
  ASSERT_TRUE(without_reader.has_value());
  EXPECT_FALSE(without_reader->default_window_icon.has_value());
}

}  // namespace
}  // namespace zelvara::core
