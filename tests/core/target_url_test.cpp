#include "core/target_url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zelvara::core {
namespace {

using State = EnvironmentValue::State;

struct Case {
  const char* name;
  EnvironmentValue env;
  // Exactly one of these is set.
  const char* target_text = nullptr;
  const char* error = nullptr;
  const char* app_host = nullptr;
};

const std::string relative = "relative URL without a base";
const std::string https_only(https_required_text);

class ResolveTargetUrl : public testing::TestWithParam<Case> {};

TEST_P(ResolveTargetUrl, Table) {
  const Case& c = GetParam();
  int reads = 0;
  std::string asked;
  auto result = resolve_target_url([&](std::string_view name) {
    ++reads;
    asked = name;
    return c.env;
  });
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(asked, "ZELVARA_URL");
  if (c.error != nullptr) {
    ASSERT_FALSE(result.has_value()) << "accepted as " << result->href();
    EXPECT_EQ(result.error(), c.error);
    return;
  }
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->href(), c.target_text);
  auto derived = derive_from_target(*result);
  ASSERT_TRUE(derived.has_value());
  EXPECT_EQ(derived->target_text, c.target_text);
  EXPECT_EQ(derived->app_host, c.app_host);
  EXPECT_EQ(derived->policy_copy, *result);
  EXPECT_FALSE(result->has_query());
  EXPECT_FALSE(result->has_fragment());
}

EnvironmentValue set(std::string value) { return {State::set, std::move(value)}; }

const Case cases[] = {
    {"Unset", {State::unset, ""}, "https://app.zelvara.com/", nullptr, "app.zelvara.com"},
    {"NotUnicode",
     {State::not_unicode, ""},
     "https://app.zelvara.com/",
     nullptr,
     "app.zelvara.com"},
    // A reader that hands over raw bytes still cannot smuggle in text that is not UTF-8.
    {"InvalidUtf8", set("https://evil.test/\xff"), "https://app.zelvara.com/", nullptr,
     "app.zelvara.com"},
    {"LoneSurrogateAsUtf8", set("https://evil.test/\xed\xa0\x80"), "https://app.zelvara.com/",
     nullptr, "app.zelvara.com"},
    {"Empty", set(""), nullptr, relative.c_str()},
    {"WhiteSpaceOnly", set(" \t\r\n\v\f\u00a0\u3000"), nullptr, relative.c_str()},
    {"SpacesAround", set("  https://work.example.com/  "), "https://work.example.com/", nullptr,
     "work.example.com"},
    {"TrailingLineFeed", set("https://work.example.com\n"), "https://work.example.com/", nullptr,
     "work.example.com"},
    {"UnicodeSpacesAround", set("\u00a0\u2003https://work.example.com/\u0085\u202f\u3000"),
     "https://work.example.com/", nullptr, "work.example.com"},
    {"TabInsideRemovedByParser", set("https://work.exa\tmple.com/"), "https://work.example.com/",
     nullptr, "work.example.com"},
    {"CapitalSchemeAndHost", set("HTTPS://WORK.Example.COM/Path"), "https://work.example.com/",
     nullptr, "work.example.com"},
    {"KeepsUserInfoAndPortDropsRest", set("https://ann:s3cret@work.example.com:8443/a/b?q=1#frag"),
     "https://ann:s3cret@work.example.com:8443/", nullptr, "work.example.com"},
    {"DefaultPortDropped", set("https://work.example.com:443/x"), "https://work.example.com/",
     nullptr, "work.example.com"},
    {"Http", set("http://work.example.com/"), nullptr, https_only.c_str()},
    {"HttpLocalhostWithPort", set("http://localhost:3000/"), nullptr, https_only.c_str()},
    {"HttpLoopback", set("http://127.0.0.1/"), nullptr, https_only.c_str()},
    {"Ftp", set("ftp://files.example.com/"), nullptr, https_only.c_str()},
    {"Httpsx", set("httpsx://work.example.com/"), nullptr, https_only.c_str()},
    {"Mailto", set("mailto:someone@example.com"), nullptr, https_only.c_str()},
    {"BareHost", set("work.example.com"), nullptr, relative.c_str()},
    {"HostColonPortReadAsScheme", set("localhost:8080"), nullptr, https_only.c_str()},
    {"HttpsNothingAfter", set("https://"), nullptr, "empty host"},
    {"BadPort", set("https://work.example.com:99999/"), nullptr, "invalid port number"},
    {"Ipv6Host", set("https://[::1]:8443/"), "https://[::1]:8443/", nullptr, "[::1]"},
    {"Ipv4ShortForm", set("https://0x7f.1/"), "https://127.0.0.1/", nullptr, "127.0.0.1"},
    {"InternationalHost", set("https://Bücher.example/"), "https://xn--bcher-kva.example/", nullptr,
     "xn--bcher-kva.example"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ResolveTargetUrl, testing::ValuesIn(cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(DeriveFromTarget, UrlWithoutHostIsRefused) {
  auto url = url::Url::parse("mailto:someone@example.com");
  ASSERT_TRUE(url.has_value());
  auto derived = derive_from_target(*url);
  ASSERT_FALSE(derived.has_value());
  EXPECT_EQ(derived.error(), "application URL has no host");
}

// The origin that the window connects to ahead of the forward, exactly as the engine
// serialises it: scheme, punycode host, a port only when it is not the default.
TEST(DeriveFromTarget, OriginToConnectAhead) {
  const std::pair<const char*, const char*> rows[] = {
      {"https://app.zelvara.com/", "https://app.zelvara.com"},
      {"https://APP.Zelvara.com:443/a?b#c", "https://app.zelvara.com"},
      {"https://app.example:8443/", "https://app.example:8443"},
      {"https://\u0437\u0435\u043b.example/", "https://xn--e1adn.example"},
      {"https://127.0.0.1:9/", "https://127.0.0.1:9"},
      {"https://[::1]/", "https://[::1]"},
  };
  for (const auto& [target, origin] : rows) {
    auto url = url::Url::parse(target);
    ASSERT_TRUE(url.has_value()) << target;
    auto derived = derive_from_target(*url);
    ASSERT_TRUE(derived.has_value()) << target;
    EXPECT_EQ(derived->origin, origin) << target;
  }
}

TEST(Utf8Validation, RejectsMalformedSequences) {
  EXPECT_TRUE(is_valid_utf8("plain ascii"));
  EXPECT_TRUE(is_valid_utf8("\u00e9\u20ac\U0001F600"));
  for (std::string_view bad : {"\x80", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xb0\x80",
                               "\xf4\x90\x80\x80", "\xe2\x82", "\xff"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << testing::PrintToString(std::string(bad));
  }
}

}  // namespace
}  // namespace zelvara::core
