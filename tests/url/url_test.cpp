// What the conformance tables do not pin down: the failure kinds and their texts, absent versus
// empty components, the normalising setters, and the handling of broken UTF-8.
#include "url/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zelvara::url {
namespace {

// The text of a failure is checked by two routes, through the error object and through to_text on
// the kind alone, so the two cannot drift apart. Several rows sit just past a limit: port 65536 is
// one above the largest 16-bit value, 0x100000000 is one above the largest IPv4 address, and the
// bracketed address has nine groups where eight fit.
TEST(UrlErrors, KindAndTextForEachFailure) {
  const struct {
    // Some literals are split in two because a hex escape takes in as many hex digits as follow
    // it: "\x8D" directly before "b" would be read as one longer escape.
    const char* input;
    ParseErrorKind kind;
    // Compared in full, so a change of wording in the parser has to be made here as well.
    const char* text;
  } cases[] = {
      {"https://", ParseErrorKind::empty_host, "empty host"},
      {"https:", ParseErrorKind::empty_host, "empty host"},
      {"https://:443/", ParseErrorKind::empty_host, "empty host"},
      {"", ParseErrorKind::relative_url_without_base, "relative URL without a base"},
      {"  \t", ParseErrorKind::relative_url_without_base, "relative URL without a base"},
      {"app.zelvara.com", ParseErrorKind::relative_url_without_base, "relative URL without a base"},
      {"//app.zelvara.com/", ParseErrorKind::relative_url_without_base,
       "relative URL without a base"},
      {"https://[::1", ParseErrorKind::invalid_ipv6, "invalid IPv6 address"},
      {"https://[::1]x/", ParseErrorKind::invalid_ipv6, "invalid IPv6 address"},
      {"https://[1:2:3:4:5:6:7:8:9]/", ParseErrorKind::invalid_ipv6, "invalid IPv6 address"},
      {"https://a:99999/", ParseErrorKind::invalid_port, "invalid port number"},
      {"https://a:65536/", ParseErrorKind::invalid_port, "invalid port number"},
      {"https://a:8o/", ParseErrorKind::invalid_port, "invalid port number"},
      {"https://1.2.3.256/", ParseErrorKind::invalid_ipv4, "invalid IPv4 address"},
      {"https://0x100000000/", ParseErrorKind::invalid_ipv4, "invalid IPv4 address"},
      {"https://1.2.3.4.5/", ParseErrorKind::invalid_ipv4, "invalid IPv4 address"},
      {"https://a b/", ParseErrorKind::invalid_domain_character, "invalid domain character"},
      {"https://a%zz/", ParseErrorKind::invalid_domain_character, "invalid domain character"},
      {"https://a%20b/", ParseErrorKind::invalid_domain_character, "invalid domain character"},
      {"https://\xC2\xAD/", ParseErrorKind::invalid_international_domain_name,
       "invalid international domain name"},  // a soft hyphen maps to nothing
      {"https://a\xE2\x80\x8D"
       "b/",
       ParseErrorKind::invalid_international_domain_name,
       "invalid international domain name"},  // a zero width joiner out of context
      {"https://ex\xC3\t\xA4mple.com/", ParseErrorKind::invalid_international_domain_name,
       "invalid international domain name"},  // U+FFFD twice, not "ex\u00e4mple.com"
      {"https://user:pass@/", ParseErrorKind::invalid_credentials, "credentials without a host"},
      {"sc://a b/", ParseErrorKind::invalid_host, "invalid host character"},
  };
  for (const auto& c : cases) {
    const auto url = Url::parse(c.input);
    // The href in the message is read only when the assertion fails, which is when a URL exists. A
    // row that parses ends the whole test here, so error() below is reached only with a failure to
    // report.
    ASSERT_FALSE(url.has_value()) << c.input << " parsed as " << url->href();
    EXPECT_EQ(url.error().kind, c.kind) << c.input;
    EXPECT_EQ(url.error().text(), c.text) << c.input;
    EXPECT_EQ(to_text(c.kind), c.text);
  }
}

// The valid side of the limits tested above: port 65535 and 0xffffffff are the largest values
// accepted, the latter being 255 in all four bytes. Empty parts are not failures: "a:" gives no
// port and "@a" gives no credentials, and the separator disappears from the href.
TEST(UrlErrors, NearMissesOfTheFailuresParse) {
  const struct {
    const char* input;
    const char* href;
  } cases[] = {
      {"https://[::1]/", "https://[::1]/"},
      {"https://a:65535/", "https://a:65535/"},
      {"https://a:/", "https://a/"},
      {"https://1.2.3.255/", "https://1.2.3.255/"},
      {"https://0xffffffff/", "https://255.255.255.255/"},
      {"https://1.2.3.256.example/", "https://1.2.3.256.example/"},  // not ending in a number
      {"https://@a/", "https://a/"},
      {"sc://a%20b/", "sc://a%20b/"},
      {"https://b\xC3\xBC"
       "cher.example/",
       "https://xn--bcher-kva.example/"},
  };
  for (const auto& c : cases) {
    const auto url = Url::parse(c.input);
    ASSERT_TRUE(url.has_value()) << c.input << ": " << url.error().text();
    EXPECT_EQ(url->href(), c.href);
  }
}

// A mailto URL has no slash after its scheme, so its path is opaque text without segments that a
// relative path could be merged into. A fragment leaves the path alone and can still be added.
TEST(UrlErrors, OnlyAFragmentResolvesAgainstAnOpaquePath) {
  const auto base = Url::parse("mailto:someone@example.com?subject=x");
  ASSERT_TRUE(base.has_value());
  // The base is passed as a pointer to the URL held inside the result, which is why the result is
  // asserted to have a value first. The query of the base survives into the new URL.
  const auto fragment = Url::parse("#top", &*base);
  ASSERT_TRUE(fragment.has_value());
  EXPECT_EQ(fragment->href(), "mailto:someone@example.com?subject=x#top");
  const auto relative = Url::parse("other", &*base);
  ASSERT_FALSE(relative.has_value());
  // This kind is distinct from relative_url_without_base: a base was given here, but it cannot be
  // used.
  EXPECT_EQ(relative.error().kind, ParseErrorKind::relative_url_with_opaque_base);
}

// A bare "?" or "#" counts as present and stays in the href, although its content is empty.
TEST(UrlComponents, AbsentAndEmptyAreDifferent) {
  const struct {
    const char* input;
    bool has_query;
    bool has_fragment;
    const char* href;
  } cases[] = {
      {"https://a/", false, false, "https://a/"},
      {"https://a/?", true, false, "https://a/?"},
      {"https://a/#", false, true, "https://a/#"},
      {"https://a/?#", true, true, "https://a/?#"},
  };
  for (const auto& c : cases) {
    const auto url = Url::parse(c.input);
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->has_query(), c.has_query) << c.input;
    EXPECT_EQ(url->has_fragment(), c.has_fragment) << c.input;
    // Both getters return an empty string for an absent component and for an empty one, so only
    // has_query, has_fragment and the href tell the two apart.
    EXPECT_EQ(url->search(), "") << c.input;
    EXPECT_EQ(url->hash(), "") << c.input;
    EXPECT_EQ(url->href(), c.href);
  }
}

// Port 443 is dropped under https, where it is the default, and kept under http, where it is not.
// In "127.1" the last number fills the remaining three bytes, giving 127.0.0.1. The host of the sc
// URL keeps its capital letter, while the https host is lowercased.
TEST(UrlComponents, HostKindsAndPorts) {
  const struct {
    const char* input;
    HostKind kind;
    const char* hostname;
    // No value means no port or the default port of the scheme; 0 is a real port and must not be
    // taken for a missing one.
    std::optional<std::uint16_t> port;
  } cases[] = {
      {"https://App.Zelvara.com:443/", HostKind::domain, "app.zelvara.com", std::nullopt},
      {"https://app.zelvara.com:8443/", HostKind::domain, "app.zelvara.com", 8443},
      {"http://app.zelvara.com:443/", HostKind::domain, "app.zelvara.com", 443},
      {"https://127.1:0/", HostKind::ipv4, "127.0.0.1", 0},
      {"https://[0:0::1]/", HostKind::ipv6, "[::1]", std::nullopt},
      {"sc://Host:1/", HostKind::opaque, "Host", 1},
      {"file:///etc/hosts", HostKind::empty, "", std::nullopt},
      {"file://localhost/etc/hosts", HostKind::empty, "", std::nullopt},
      {"mailto:a@b", HostKind::none, "", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto url = Url::parse(c.input);
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->host_kind(), c.kind) << c.input;
    EXPECT_EQ(url->has_host(), c.kind != HostKind::none) << c.input;
    EXPECT_EQ(url->hostname(), c.hostname) << c.input;
    EXPECT_EQ(url->port_number(), c.port) << c.input;
    // The text form is empty without a port, but "0" for port 0.
    EXPECT_EQ(url->port(), c.port ? std::to_string(*c.port) : "") << c.input;
  }
}

TEST(UrlSetters, NormaliseAndReserialise) {
  const struct {
    const char* input;
    const char* normalised;  // after set_path_to_root, clear_query and clear_fragment
  } cases[] = {
      {"https://u:p@App.example:8443/a/b?q=1#f", "https://u:p@app.example:8443/"},
      {"https://app.example", "https://app.example/"},
      {"https://app.example/?#", "https://app.example/"},
      // The "/." that keeps "//x" a path goes away with the path.
      {"web+demo:/.//not-a-host/?q", "web+demo:/"},
      {"sc://h/a?b#c", "sc://h/"},
      // An opaque path stays; only the query and the fragment go.
      {"mailto:a@example.com?subject=x#y", "mailto:a@example.com"},
      {"sc:a %20?b", "sc:a %20"},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.input);
    ASSERT_TRUE(url.has_value()) << c.input;
    // The setters change the URL in place, so the parsed result is not const here.
    url->set_path_to_root();
    url->clear_query();
    url->clear_fragment();
    EXPECT_EQ(url->href(), c.normalised) << c.input;
    EXPECT_FALSE(url->has_query());
    EXPECT_FALSE(url->has_fragment());
    // The href must parse back to the same URL. The path is compared too, since a path starting
    // with "//" could otherwise come back as a host.
    const auto again = Url::parse(url->href());
    ASSERT_TRUE(again.has_value()) << url->href();
    EXPECT_EQ(again->href(), url->href());
    EXPECT_EQ(again->pathname(), url->pathname());
  }
}

// The components go from the end of the URL forwards, so each step shows that what stands before
// the removed part is untouched.
TEST(UrlSetters, EachSetterChangesOnlyItsComponent) {
  auto url = Url::parse("https://a.example/x/y?q#f");
  ASSERT_TRUE(url.has_value());
  url->clear_fragment();
  EXPECT_EQ(url->href(), "https://a.example/x/y?q");
  url->clear_query();
  EXPECT_EQ(url->href(), "https://a.example/x/y");
  url->set_path_to_root();
  EXPECT_EQ(url->href(), "https://a.example/");
  EXPECT_EQ(url->origin(), "https://a.example");
}

// EF BF BD is the UTF-8 form of U+FFFD. A cut-off but valid beginning counts once, and each byte
// that can neither start nor continue a sequence counts by itself. With the tab inside F0 9F 98
// 80, F0 9F is one truncated sequence and 98 and 80 are stray bytes, which makes three
// replacements.
TEST(UrlInput, BrokenUtf8BecomesReplacementCharacters) {
  const struct {
    const char* input;
    const char* href;
  } cases[] = {
      {"https://a/\xFF", "https://a/%EF%BF%BD"},
      {"https://a/\xE2\x82", "https://a/%EF%BF%BD"},  // one truncated sequence, one U+FFFD
      {"https://a/\xE2\x82x", "https://a/%EF%BF%BDx"},
      {"https://a/\xC0\xAF", "https://a/%EF%BF%BD%EF%BF%BD"},  // overlong: two bad bytes
      {"https://a/\xED\xA0\x80", "https://a/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // a surrogate
      {"https://a/\xF0\x9F\x98\x80", "https://a/%F0%9F%98%80"},             // valid stays
      {"https://a/?\xF4\x90\x80\x80", "https://a/?%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"https://a/#\xC3", "https://a/#%EF%BF%BD"},
      // A tab or newline inside a broken sequence is removed only after decoding, so the bytes
      // around it stay broken instead of joining into U+00E9, U+202E or U+1F600.
      {"https://h/\xC3\n\xA9", "https://h/%EF%BF%BD%EF%BF%BD"},
      {"foo:\xE2\x80\r\xAE", "foo:%EF%BF%BD%EF%BF%BD"},
      {"https://h/?\xF0\x9F\t\x98\x80", "https://h/?%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"https://h/#\xC3\xA9\t\xC3\xA9", "https://h/#%C3%A9%C3%A9"},  // whole characters
  };
  for (const auto& c : cases) {
    const auto url = Url::parse(c.input);
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->href(), c.href);
  }
}

TEST(UrlInput, ControlsAndWhitespaceAreStripped) {
  // The length is given because the input ends in a NUL, which a plain C string would lose. The
  // three characters at each end are trimmed, and the newline, carriage return and tab inside are
  // removed, joining "p", "a" and "th" into "path".
  const auto url = Url::parse(std::string("\x01\t https://a.exa\nmple/p\ra\tth \x1f\0", 31));
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->href(), "https://a.example/path");
  // Inside the input a NUL is data, not an end.
  const auto nul = Url::parse(std::string("https://a/\0b", 12));
  ASSERT_TRUE(nul.has_value());
  // The "b" after the NUL must survive, which shows that the parser goes by the length of its
  // input.
  EXPECT_EQ(nul->href(), "https://a/%00b");
}

}  // namespace
}  // namespace zelvara::url
