#include "core/navigation_stage.h"

#include <gtest/gtest.h>

namespace zelvara::core {
namespace {

struct Case {
  const char* name;
  const char* url;
  bool early;
};

class NavigationStage : public testing::TestWithParam<Case> {};

TEST_P(NavigationStage, Table) {
  const Case& c = GetParam();
  EXPECT_EQ(navigation_needs_early_decision(c.url), c.early) << c.url;
}

const Case cases[] = {
    // Schemes that produce a response wait for it, so that only main-frame documents are judged.
    {"Https", "https://app.zelvara.com/p?q#f", false},
    {"HttpsCapitalScheme", "HTTPS://Elsewhere.test/", false},
    {"Data", "data:text/html,<p>x</p>", false},
    {"Blob", "blob:https://app.zelvara.com/0b8c2a8e-7a4e-4d7f-9b1e-2f5c3d6a7e81", false},
    {"AboutSrcdoc", "about:srcdoc", false},
    {"LocalScheme", "zelvara://localhost/index.html", false},
    {"LocalSchemeOtherHost", "zelvara://elsewhere/x", false},
    // Schemes that never produce a response are decided when requested.
    // Plain http is judged before its request can carry cookies or a form body in cleartext.
    {"HttpOtherHost", "http://elsewhere.test/", true},
    {"HttpAppHost", "http://app.zelvara.com/", true},
    {"HttpCapitalScheme", "HTTP://Elsewhere.test/", true},
    {"HttpLocalAssetHost", "http://zelvara.localhost/index.html", true},
    {"Mailto", "mailto:someone@example.com?subject=Hi", true},
    {"Tel", "tel:+1234567", true},
    {"File", "file:///etc/passwd", true},
    {"UnknownScheme", "zoommtg://join?id=1", true},
    {"AboutBlank", "about:blank", true},
    {"AboutSrcdocFragment", "about:srcdoc#x", true},
    {"AboutSrcdocQuery", "about:srcdoc?x", true},
    {"AboutSrcdocCapitalPath", "about:SRCDOC", true},
    {"JavaScript", "javascript:alert(1)", true},
    // Near misses of the schemes that wait: a scheme is compared whole, not by its prefix.
    {"HttpsPrefixScheme", "httpsfoo://elsewhere.test/", true},
    {"LocalSchemePrefix", "zelvara-x://localhost/", true},
    {"BlobPrefix", "blobby:x", true},
    // Texts the parser refuses are refused early, never left to the engine.
    {"Empty", "", true},
    {"Relative", "/relative/path", true},
    {"BadHttpsHost", "https://exa mple.com/", true},
    {"HttpsEmptyHost", "https://", true},
};

INSTANTIATE_TEST_SUITE_P(Cases, NavigationStage, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& row) { return row.param.name; });

}  // namespace
}  // namespace zelvara::core
