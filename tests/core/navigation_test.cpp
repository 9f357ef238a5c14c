/*
 * Checks where an address may go: stay in the window, be handed to another program through a
 * launcher, or be refused with nobody told. The tests pass a launcher that records what it
 * receives, so both the answer and the side effect are compared. The main table runs against the
 * local origins of each shell, because the same address can be a shell's own page in one and a
 * foreign local service in the other. The remaining tests cover new windows, failing launchers, a
 * target without a host and restricted ports.
 */
#include "core/navigation.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zelvara::core {
namespace {

class RecordingLauncher : public Launcher {
 public:
  bool open(std::string_view uri) override {
    // The view is copied into a string, since the text behind it need not outlive the call.
    opened.emplace_back(uri);
    return true;
  }
  std::vector<std::string> opened;
};

// The local origins each shell serves: the Linux shell its own scheme, the Windows shell the
// local asset host over http and https on the default ports.
const LocalOrigin linux_origins[] = {local_scheme_origin()};
const std::vector<LocalOrigin> windows_origins = local_host_origins();

constexpr const char* app = "https://app.zelvara.com/";

// The values are bits, so that a row can name one shell or both: 1 | 2 is 3, and masking with a
// shell's own bit tells whether the row applies to it.
enum Shells { linux_shell = 1, windows_shell = 2, both_shells = 3 };

// The fields with defaults are the exceptions. A row that sets only the shells still has to write
// out nullptr and app before them, because the values are given by position.
struct Case {
  const char* name;
  const char* url;
  bool allowed;
  const char* handed_off = nullptr;  // what the launcher receives, if anything
  const char* target = app;
  // A row left at both_shells claims the same answer for either set of origins, so an address that
  // only one shell serves needs a row for each.
  Shells shells = both_shells;  // the shells whose local origins give this answer
};

class DecideNavigation : public testing::TestWithParam<Case> {};

TEST_P(DecideNavigation, Table) {
  const Case& c = GetParam();
  auto target = url::Url::parse(c.target);
  ASSERT_TRUE(target.has_value());
  // The list in braces needs elements of one type, so the array and the vector are both turned
  // into LocalOrigins first.
  for (const auto& [shell, local] : {std::pair{linux_shell, LocalOrigins(linux_origins)},
                                     std::pair{windows_shell, LocalOrigins(windows_origins)}}) {
    if ((c.shells & shell) == 0) continue;
    SCOPED_TRACE(shell == linux_shell ? "Linux shell" : "Windows shell");
    RecordingLauncher launcher;
    EXPECT_EQ(decide_navigation(c.url, *target, local, launcher), c.allowed) << c.url;
    if (c.handed_off != nullptr) {
      // Comparing the whole list also proves that the launcher was called once. The expected text
      // is the parser's form, not the requested one: "MAILTO:" arrives as "mailto:", and a
      // backslash in an https address arrives as a slash.
      EXPECT_EQ(launcher.opened, std::vector<std::string>{c.handed_off});
    } else {
      // The message is evaluated only when the check fails, and then the list has a first element.
      EXPECT_TRUE(launcher.opened.empty()) << launcher.opened.front();
    }
    // A refusal the user did not ask for goes to nobody; the answer stays the same.
    RecordingLauncher silent;
    EXPECT_EQ(decide_navigation(c.url, *target, local, silent, HandOff::suppressed), c.allowed);
    EXPECT_TRUE(silent.opened.empty()) << c.url;
  }
}

const Case cases[] = {
    // The web view's blank document and the program's own pages.
    {"AboutBlank", "about:blank", true},
    {"AboutBlankCapitals", "ABOUT:BLANK", true},
    {"AboutBlankPathCapitals", "about:BLANK", true},
    {"AboutBlankFragment", "about:blank#top", false},
    {"AboutBlankQuery", "about:blank?x", false},
    {"AboutSrcdoc", "about:srcdoc", false},
    // Each shell's own origin and nothing else: "*.localhost" is this machine, so the local
    // asset host on another scheme or port is whatever local service listens there.
    {"LocalScheme", "zelvara://localhost/index.html", true, nullptr, app, linux_shell},
    {"LocalSchemeAnyHost", "zelvara://elsewhere/any/path", true, nullptr, app, linux_shell},
    {"LocalSchemeOnWindows", "zelvara://localhost/index.html", false, nullptr, app, windows_shell},
    {"LocalHostHttp", "http://zelvara.localhost/index.html", true, nullptr, app, windows_shell},
    {"LocalHostHttpCapitals", "HTTP://ZELVARA.LOCALHOST:80/x", true, nullptr, app, windows_shell},
    {"LocalHostHttps", "https://zelvara.localhost/index.html", true, nullptr, app, windows_shell},
    {"LocalHostHttpsCapitals", "HTTPS://Zelvara.LocalHost:443/x", true, nullptr, app,
     windows_shell},
    // Foreign local services: the refusal is silent, since the browser would reach the same
    // service with the user's own profile.
    {"LocalHostHttpOnLinux", "http://zelvara.localhost/index.html", false, nullptr, app,
     linux_shell},
    {"LocalHostHttpsOnLinux", "https://zelvara.localhost/index.html", false, nullptr, app,
     linux_shell},
    {"LocalHostHttpOn443", "http://zelvara.localhost:443/", false},
    {"LocalHostHttpsOn80", "https://zelvara.localhost:80/", false},
    {"LocalHostHttpsPort", "https://zelvara.localhost:8443/deep/path?q#f", false},
    {"LocalHostOtherPort", "http://zelvara.localhost:8080/", false},
    {"LocalHostWww", "http://www.zelvara.localhost/", false},
    {"Localhost", "https://localhost:5432/", false},
    {"LocalhostTrailingDot", "http://localhost./", false},
    {"SubLocalhostCapitals", "HTTPS://DB.LOCALHOST.:9000/admin", false},
    {"SubLocalhostPercentEncoded", "https://db%2Elocalhost/", false},
    {"SubLocalhostFullwidth", "https://db.ｌocalhost/", false},
    {"LocalHostLookalike", "https://zelvara.localhost.evil.test/", false,
     "https://zelvara.localhost.evil.test/"},
    {"LocalhostLabelSuffix", "https://notlocalhost/", false, "https://notlocalhost/"},
    {"LoopbackAddressIsNoName", "http://127.0.0.1:8080/", false, "http://127.0.0.1:8080/"},
    // A service run on this machine as the app host: its host is no foreign local service.
    {"LocalAppHostPort", "https://localhost:9000/x", true, nullptr, "https://localhost:8443/"},
    {"LocalAppHostHttp", "http://localhost:9000/x", false, "http://localhost:9000/x",
     "https://localhost:8443/"},
    {"LocalAppHostWww", "http://www.localhost/", false, "http://www.localhost/",
     "https://localhost/"},
    {"OtherLocalServiceBesideLocalAppHost", "https://zelvara.localhost:9000/", false, nullptr,
     "https://localhost:8443/"},
    {"LocalAppSubHost", "https://app.localhost/", true, nullptr, "https://app.localhost/"},
    {"SiblingOfLocalAppSubHost", "https://db.localhost/", false, nullptr, "https://app.localhost/"},
    // The app host, whatever the path, port, user information or letter case.
    {"AppHost", "https://app.zelvara.com/projects?id=1#top", true},
    {"AppHostWww", "https://www.app.zelvara.com/p", true},
    {"AppHostPort", "https://app.zelvara.com:8443/", true},
    {"AppHostCapitals", "HTTPS://APP.ZELVARA.COM/Dashboard", true},
    {"AppHostPercentEncoded", "https://app%2Ezelvara.com/", true},
    {"AppHostBackslashes", "https:\\\\app.zelvara.com\\x", true},
    {"WwwTarget", "https://app.zelvara.com/", true, nullptr, "https://www.app.zelvara.com/"},
    {"WwwBothSides", "https://www.app.zelvara.com/", true, nullptr, "https://www.app.zelvara.com/"},
    // Other schemes and hosts leave the window.
    {"HttpOnAppHost", "http://app.zelvara.com/", false, "http://app.zelvara.com/"},
    {"SubDomain", "https://sub.app.zelvara.com/", false, "https://sub.app.zelvara.com/"},
    {"DoubleWww", "https://www.www.app.zelvara.com/", false, "https://www.www.app.zelvara.com/"},
    {"LongerHost", "https://app.zelvara.com.evil.test/", false,
     "https://app.zelvara.com.evil.test/"},
    {"TrailingDot", "https://app.zelvara.com./", false, "https://app.zelvara.com./"},
    {"UserInfoLooksLikeHost", "https://app.zelvara.com@evil.test/login", false,
     "https://app.zelvara.com@evil.test/login"},
    {"BackslashBeforeAt", "https://evil.test\\@app.zelvara.com/", false,
     "https://evil.test/@app.zelvara.com/"},
    {"OtherHost", "https://example.org/page", false, "https://example.org/page"},
    {"InternationalOtherHost", "https://zelvаra.com/", false, "https://xn--zelvra-6nf.com/"},
    {"Mailto", "mailto:team@zelvara.com?subject=Hi", false, "mailto:team@zelvara.com?subject=Hi"},
    {"MailtoCapitals", "MAILTO:team@zelvara.com", false, "mailto:team@zelvara.com"},
    {"Tel", "tel:+15551234567", false},
    {"File", "file:///etc/passwd", false},
    {"Data", "data:text/html,<b>x</b>", false},
    {"Blob", "blob:https://app.zelvara.com/0b4e2e0c-6a3b-4f37-9d39-1b7c8c2d2f11", false},
    {"Javascript", "javascript:alert(1)", false},
    {"UnknownScheme", "zoommtg://zoom.us/join?confno=1", false},
    // Texts the parser rejects are refused and go to nobody.
    {"Unparsable", "https://[::1", false},
    {"UnparsableHost", "https://a b/", false},
    {"Relative", "/relative/path", false},
    // Hosts are compared as text, after the parser has normalised them.
    {"Ipv4LoopbackVsLocalhost", "https://localhost/", false, nullptr, "https://127.0.0.1/"},
    {"Ipv4HexForm", "https://0x7f.0.0.1:8443/", true, nullptr, "https://127.0.0.1/"},
    {"Ipv4ShortForm", "https://127.1/", true, nullptr, "https://127.0.0.1/"},
    {"Ipv6", "https://[0:0::1]/", true, nullptr, "https://[::1]/"},
    {"InternationalAppHost", "https://BÜCHER.example/x", true, nullptr, "https://bücher.example/"},
};

// The name is converted to a string because the generator has to return one, and the row holds a
// plain pointer.
INSTANTIATE_TEST_SUITE_P(Cases, DecideNavigation, testing::ValuesIn(cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(HandOffNewWindow, OnlyWebAndMailAddressesLeave) {
  struct Row {
    const char* requested;
    const char* handed_off;
    // Needed only by the rows in which the app itself runs on a localhost name.
    const char* target = app;
  };
  const Row rows[] = {
      {"https://app.zelvara.com/report", "https://app.zelvara.com/report"},
      {"http://example.org", "http://example.org/"},
      {"mailto:team@zelvara.com", "mailto:team@zelvara.com"},
      {"about:blank", nullptr},
      {"tel:+15551234567", nullptr},
      {"javascript:alert(1)", nullptr},
      {"https://[::1", nullptr},
      {"https://zelvara.localhost:8443/", nullptr},
      {"http://LOCALHOST:3000/", nullptr},
      {"https://localhost:8443/help", "https://localhost:8443/help", "https://localhost:8443/"},
      {"https://db.localhost/", nullptr, "https://localhost:8443/"},
  };
  for (const Row& row : rows) {
    auto target = url::Url::parse(row.target);
    ASSERT_TRUE(target.has_value());
    RecordingLauncher launcher;
    hand_off_new_window(row.requested, *target, launcher);
    if (row.handed_off != nullptr) {
      EXPECT_EQ(launcher.opened, std::vector<std::string>{row.handed_off}) << row.requested;
    } else {
      EXPECT_TRUE(launcher.opened.empty()) << row.requested;
    }
  }
}

// The shell shows a notice for an address of a window it cannot show when no other program
// can take it either.
TEST(CanOpenExternally, OnlyTheSchemesTheLauncherTakes) {
  // The question is answered from the text alone, without a target or a launcher, so asking it
  // opens nothing. Text that does not parse counts as not openable, the empty string included.
  const std::pair<const char*, bool> rows[] = {
      {"https://example.org/once?token=1", true},
      {"HTTP://Example.org", true},
      {"mailto:team@zelvara.com", true},
      {"blob:https://app.zelvara.com/2b3c", false},
      {"data:text/html,<p>x</p>", false},
      {"about:blank", false},
      {"tel:+15551234567", false},
      {"https://[::1", false},
      {"", false},
  };
  for (const auto& [text, expected] : rows) EXPECT_EQ(can_open_externally(text), expected) << text;
}

// A launcher can fail in two ways, by returning false or by throwing. Neither may turn a refusal
// into permission, and an exception must not reach the caller.
TEST(OpenExternally, LauncherFailureChangesNothing) {
  class FailingLauncher : public Launcher {
   public:
    bool open(std::string_view) override {
      ++calls;
      return false;
    }
    int calls = 0;
  };
  class ThrowingLauncher : public Launcher {
   public:
    bool open(std::string_view) override { throw std::runtime_error("no handler"); }
  };
  auto target = url::Url::parse("https://app.zelvara.com/");
  ASSERT_TRUE(target.has_value());
  FailingLauncher failing;
  EXPECT_FALSE(decide_navigation("https://example.org/", *target, linux_origins, failing));
  // One call shows that the hand-off was really attempted and that a failure is not retried.
  EXPECT_EQ(failing.calls, 1);
  ThrowingLauncher throwing;
  EXPECT_FALSE(decide_navigation("mailto:a@b.c", *target, linux_origins, throwing));
  // This function returns nothing, so the absence of an exception is all that can be checked.
  EXPECT_NO_THROW(hand_off_new_window("https://example.org/", *target, throwing));
}

TEST(IsAllowedNavigation, TargetWithoutHostAdmitsOnlyLocalPages) {
  auto target = url::Url::parse("mailto:nobody@example.com");
  ASSERT_TRUE(target.has_value());
  for (const char* text : {"about:blank", "zelvara://localhost/index.html"}) {
    EXPECT_TRUE(is_allowed_navigation(*url::Url::parse(text), *target, linux_origins)) << text;
  }
  EXPECT_FALSE(
      is_allowed_navigation(*url::Url::parse("https://example.com/"), *target, linux_origins));
}

TEST(UsesRestrictedPort, OnlyThePortsTheEngineRefuses) {
  struct PortCase {
    const char* url;
    bool restricted;
  };
  // Restricted ports are paired with close neighbours, 25 with 26 and 6000 with 5999 and 6001, so
  // that a range drawn too wide would show. The parser drops a scheme's default port, so 443 on
  // https is the same as no port at all. Port 0 is written explicitly and has to be told apart
  // from a missing one.
  const std::vector<PortCase> ports = {
      {"https://127.0.0.1:9/", true},
      {"https://app.zelvara.com:25/x", true},
      {"https://app.zelvara.com:6000/", true},
      {"https://app.zelvara.com:10080/", true},
      {"https://app.zelvara.com:0/", true},
      {"https://app.zelvara.com:1/", true},
      {"https://app.zelvara.com:6697/", true},
      {"http://localhost:6665/", true},
      // The scheme's default port, ordinary ports, and neighbours of restricted ones.
      {"https://app.zelvara.com/", false},
      {"https://app.zelvara.com:443/", false},
      {"http://localhost:80/", false},
      {"https://app.zelvara.com:8443/", false},
      {"https://app.zelvara.com:26/", false},
      {"https://app.zelvara.com:5999/", false},
      {"https://app.zelvara.com:6001/", false},
      {"https://app.zelvara.com:10081/", false},
      {"https://app.zelvara.com:65535/", false},
  };
  for (const PortCase& c : ports) {
    const auto url = url::Url::parse(c.url);
    // Asserted rather than expected, because the next line dereferences the result.
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(uses_restricted_port(*url), c.restricted) << c.url;
  }
}

}  // namespace
}  // namespace zelvara::core
