// Built with url.cpp and this file's uts46_to_ascii in place of the ICU one: it records every
// call and converts nothing, like the Windows build when ICU cannot be loaded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "url/idna.h"
#include "url/url.h"

namespace zelvara::url {

namespace {
std::vector<std::string> idna_calls;
}  // namespace

std::optional<std::string> uts46_to_ascii(std::string_view utf8_domain) {
  idna_calls.emplace_back(utf8_domain);
  return std::nullopt;
}

namespace {

TEST(UrlAsciiPath, AsciiHostsNeverReachIdna) {
  const struct {
    const char* input;
    const char* host;
  } cases[] = {
      {"https://App.Zelvara.COM/", "app.zelvara.com"},
      {"https://www.zelvara.com:8443/a?b#c", "www.zelvara.com"},
      {"https://%41pp.zelvara.com/", "app.zelvara.com"},  // decoded before the check
      {"https://xn.zelvara.com/", "xn.zelvara.com"},
      {"https://a.XN--zca.example/", "a.xn--zca.example"},    // taken as written
      {"https://xn--ab-j1t.example/", "xn--ab-j1t.example"},  // even when it would not decode
      {"https://127.1/", "127.0.0.1"},
      {"file://SERVER/share", "server"},
  };
  for (const auto& c : cases) {
    idna_calls.clear();
    const auto url = Url::parse(c.input);
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->hostname(), c.host) << c.input;
    EXPECT_TRUE(idna_calls.empty()) << c.input << " called IDNA with " << idna_calls.front();
  }
}

TEST(UrlAsciiPath, OtherDomainsNeedIdnaAndFailWithoutIt) {
  const struct {
    const char* input;
    const char* domain_passed;
  } cases[] = {
      {"https://bücher.example/", "bücher.example"},
      {"https://%C3%BC.example/", "ü.example"},
      {"https://\xC3.example/", "\xEF\xBF\xBD.example"},  // broken UTF-8 arrives as U+FFFD
  };
  for (const auto& c : cases) {
    idna_calls.clear();
    const auto url = Url::parse(c.input);
    ASSERT_FALSE(url.has_value()) << c.input;
    EXPECT_EQ(url.error().text(), "invalid international domain name");
    ASSERT_EQ(idna_calls.size(), 1U) << c.input;
    EXPECT_EQ(idna_calls.front(), c.domain_passed);
  }
}

}  // namespace
}  // namespace zelvara::url
