/*
 * Checks how a page script is composed from a template, along with the helpers that supply its
 * values: JSON string literals, base64 and the cursor images. The helpers are held to fixed texts
 * and sizes, and the composition tests then use them to build the result they expect. One test
 * rebuilds the whole script from the template's own segments, and another looks for fixed
 * statements, so that together they cover both the order of the values and their places.
 */
#include "core/page_script.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/base64.h"
#include "core/navigation.h"
#include "zelvara/build_config.h"

namespace zelvara::core {
namespace {

url::Url parse(std::string_view text) {
  auto parsed = url::Url::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return *parsed;
}

TEST(JsonStringLiteral, EscapesExactlyWhatRfc8259Requires) {
  struct Case {
    std::string_view name;
    std::string input;
    std::string expected;
  };
  // The row of other controls passes the length 4 because its text starts with a zero byte: built
  // from the pointer alone, the string would be empty.
  const std::vector<Case> cases = {
      {"empty", "", R"("")"},
      {"plain", "https://app.zelvara.com/", R"("https://app.zelvara.com/")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"short escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"other controls", std::string("\x00\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"delete unchanged", "\x7f", "\"\x7f\""},
      {"slash unchanged", "</script>", R"("</script>")"},
      {"non-ASCII unchanged", "Подключаемся…", "\"Подключаемся…\""},
      {"line separators unchanged", "\u2028\u2029", "\"\u2028\u2029\""},
      {"space kept", " ", R"(" ")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_string_literal(c.input), c.expected) << c.name;
  }
}

TEST(Base64, MatchesRfc4648Vectors) {
  const std::array<std::pair<std::string_view, std::string_view>, 7> vectors{{
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  }};
  for (const auto& [input, expected] : vectors) EXPECT_EQ(base64_encode(input), expected) << input;
  // These three bytes split into the six-bit values 62, 63, 62, 63, so the result shows the two
  // symbols in which the standard alphabet differs from the URL-safe one.
  const std::array<std::uint8_t, 3> high{0xfb, 0xff, 0xbf};
  EXPECT_EQ(base64_encode(high), "+/+/");
}

TEST(CursorImages, HaveTheDocumentedSizesAndForm) {
  const std::string arrow = arrow_cursor_svg();
  const std::string hand = hand_cursor_svg();
  // The two kinds of size depend on each other: 655 bytes make 219 groups of three, the last one
  // padded, hence 876 characters, and the 26 of the prefix bring the URI to 902. An edit to an
  // image changes both.
  EXPECT_EQ(arrow.size(), 655u);
  EXPECT_EQ(hand.size(), 717u);
  EXPECT_EQ(svg_data_uri(arrow).size(), 902u);
  EXPECT_EQ(svg_data_uri(hand).size(), 982u);
  EXPECT_TRUE(svg_data_uri(arrow).starts_with("data:image/svg+xml;base64,PHN2ZyB4bWxucz0i"));

  for (const auto* svg : {&arrow, &hand}) {
    EXPECT_TRUE(
        svg->starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" "
                         "viewBox=\"0 0 24 24\">\n  <path d=\"M"));
    EXPECT_TRUE(svg->ends_with("stroke-linejoin=\"round\"/>\n</svg>\n"));
    EXPECT_NE(svg->find("\" fill=\"#26313D\" opacity=\".16\" transform=\"translate("),
              std::string::npos);
  }
  EXPECT_NE(arrow.find("transform=\"translate(.5 .55)\""), std::string::npos);
  EXPECT_NE(hand.find("transform=\"translate(.45 .5)\""), std::string::npos);
}

// Splits the template at its insertion points and returns the text between them.
std::vector<std::string_view> template_segments(std::string_view text) {
  std::vector<std::string_view> segments;
  std::size_t pos = 0;
  for (;;) {
    // The quotes belong to the marker, because the value put there is a JSON literal that brings
    // its own. For a"{{X}}"b the marker starts at 1 and its end is found at 5, so the next segment
    // starts at 8.
    const std::size_t start = text.find("\"{{", pos);
    if (start == std::string_view::npos) break;
    const std::size_t end = text.find("}}\"", start);
    segments.push_back(text.substr(pos, start - pos));
    pos = end + 3;
  }
  // The rest is added even when it is empty, so n insertion points always give n + 1 segments.
  segments.push_back(text.substr(pos));
  return segments;
}

const LocalOrigin linux_origins[] = {local_scheme_origin()};
const std::vector<LocalOrigin> windows_origins = local_host_origins();
const LocalOrigin test_server_origins[] = {{"http", "zelvara.localhost", 8080}};

TEST(ComposePageScript, FillsTheInsertionPointsInOrder) {
  struct Case {
    std::string_view target;
    std::string_view platform;
    std::string_view host;
    LocalOrigins local;
    std::string_view local_protocol;
    std::string_view local_origin;
  };
  // Http origins are expected as one list joined by spaces, while the program's own scheme fills
  // the protocol and leaves that list empty. The host is the parser's form without the port: lower
  // case, punycode, or an IPv6 address in brackets. The platform with a quote in it shows that
  // this value is escaped too.
  const std::array<Case, 5> cases{{
      {"https://app.zelvara.com/", "windows", "app.zelvara.com", windows_origins, "",
       "http://zelvara.localhost https://zelvara.localhost"},
      {"https://WWW.Zelvara.COM:8443/", "linux", "www.zelvara.com", linux_origins, "zelvara:", ""},
      {"https://пример.рф/", "linux", "xn--e1afmkfd.xn--p1ai", linux_origins, "zelvara:", ""},
      {"https://[::1]/", "a\"b", "[::1]", {}, "", ""},
      {"https://app.zelvara.com/", "windows", "app.zelvara.com", test_server_origins, "",
       "http://zelvara.localhost:8080"},
  }};
  const auto segments = template_segments(page_script_template());
  ASSERT_EQ(segments.size(), 10u) << "the template needs exactly nine insertion points";

  for (const auto& c : cases) {
    const url::Url target = parse(c.target);
    const auto script = compose_page_script(target, c.platform, c.local);
    ASSERT_TRUE(script.has_value()) << c.target;

    const std::string host = json_string_literal(c.host);
    const std::string platform = json_string_literal(c.platform);
    // The order is that of the insertion points in the template, and the platform fills two of
    // them. Value i goes between segments i and i + 1, which is why the segment count is asserted
    // before this loop.
    const std::array<std::string, 9> values{
        json_string_literal(target.href()),
        json_string_literal(build::version),
        platform,
        json_string_literal(c.local_protocol),
        json_string_literal(c.local_origin),
        host,
        platform,
        json_string_literal(svg_data_uri(arrow_cursor_svg())),
        json_string_literal(svg_data_uri(hand_cursor_svg())),
    };
    std::string expected(segments[0]);
    for (std::size_t i = 0; i < values.size(); ++i) {
      expected += values[i];
      expected += segments[i + 1];
    }
    EXPECT_EQ(*script, expected) << c.target;
    EXPECT_EQ(script->find("\"{{"), std::string::npos);
  }
}

// The expected text of the test above comes from the template itself, so it would still match if
// the template had a marker in the wrong statement. Here the statements are written out.
TEST(ComposePageScript, PlacesEachValueInItsStatement) {
  const auto script =
      compose_page_script(parse("https://app.zelvara.com/"), "windows", windows_origins);
  ASSERT_TRUE(script.has_value());
  EXPECT_TRUE(script->starts_with("\n"));
  const std::string arrow = svg_data_uri(arrow_cursor_svg());
  const std::string hand = svg_data_uri(hand_cursor_svg());
  const std::array<std::string, 6> fragments{
      "'__ZELVARA_TARGET_URL__', {\n    value: \"https://app.zelvara.com/\"",
      "'__ZELVARA_DESKTOP_VERSION__', {\n    value: \"0.2.4\"",
      "'__ZELVARA_DESKTOP_PLATFORM__', {\n    value: \"windows\"",
      "root.dataset.zelvaraDesktopPlatform = \"windows\";",
      "cursor: url(\"" + arrow + "\") 3 2, default;",
      "cursor: url(\"" + hand + "\") 9 2, pointer !important;",
  };
  std::size_t previous = 0;
  for (const auto& fragment : fragments) {
    const std::size_t at = script->find(fragment);
    ASSERT_NE(at, std::string::npos) << fragment;
    EXPECT_GT(at, previous) << fragment;
    previous = at;
  }
  EXPECT_EQ(std::count(script->begin(), script->end(), '\0'), 0);
}

TEST(ComposePageScript, FailsForAUrlWithoutHost) {
  // These texts parse, so the error comes from the composition and not from the parser.
  for (const std::string_view text : {"mailto:someone@zelvara.com", "data:,x", "about:blank"}) {
    const auto script = compose_page_script(parse(text), "windows", windows_origins);
    ASSERT_FALSE(script.has_value()) << text;
    EXPECT_EQ(script.error(), "application URL has no host");
  }
}

}  // namespace
}  // namespace zelvara::core
