#include "core/app_document.h"

#include <gtest/gtest.h>

namespace zelvara::core {
namespace {

struct Case {
  const char* name;
  const char* url;
  bool app;
};

class AppDocument : public testing::TestWithParam<Case> {};

TEST_P(AppDocument, Table) {
  const auto target = url::Url::parse("https://app.zelvara.com/");
  ASSERT_TRUE(target);
  const Case& c = GetParam();
  EXPECT_EQ(is_app_document(c.url, *target), c.app) << c.url;
}

const Case cases[] = {
    {"Page", "https://app.zelvara.com/inbox?x=1#y", true},
    {"Origin", "https://app.zelvara.com", true},
    {"OtherPort", "https://app.zelvara.com:8443/", true},
    {"Www", "https://www.app.zelvara.com/", true},
    {"CapitalHost", "https://APP.Zelvara.com/", true},
    // Another site, even one that shares a suffix or a prefix with the app host.
    {"OtherHost", "https://pay.example.com/", false},
    {"ParentDomain", "https://zelvara.com/", false},
    {"SuffixLookalike", "https://app.zelvara.com.evil.test/", false},
    {"UserInfoTrick", "https://app.zelvara.com@evil.test/", false},
    {"HttpOfHttpsApp", "http://app.zelvara.com/", false},
    // Documents that are not a site's: the program's own pages and opaque origins.
    {"LocalAssetPage", "zelvara://localhost/index.html", false},
    {"LocalAssetHost", "https://zelvara.localhost/index.html", false},
    {"AboutBlank", "about:blank", false},
    {"OpaqueOrigin", "null", false},
    {"Data", "data:text/html,x", false},
    {"Empty", "", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, AppDocument, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& row) { return row.param.name; });

}  // namespace
}  // namespace zelvara::core
