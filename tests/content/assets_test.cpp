/*
 * Checks how a request path becomes a response: the path is resolved to a table entry, the entry's
 * Brotli data is decoded and compared with its stored size, and an HTML page also gets a policy
 * with script and style hashes. Some tests use the embedded table and compare it with the
 * front-end source files, while others build small tables from plain texts. The preconnect tests
 * pass the finished response on to preconnect_link, so they depend on the path that the lookup
 * settled on.
 */
#include "core/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/app_context.h"
#include "core/base64.h"

namespace zelvara::core {
namespace {

// Opened in binary mode so that the bytes can be compared with a served body. A file that cannot
// be opened is reported by EXPECT_TRUE, since ASSERT_TRUE cannot be used in a function that
// returns a value, and the result is then an empty string.
std::string read_source_file(std::string_view name) {
  std::ifstream in(std::filesystem::path(ZELVARA_FRONTEND_DIR) / name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::uint8_t> brotli(std::string_view text) {
  // size goes into the encoder as the capacity of the buffer and comes back as the number of bytes
  // written, which the resize below uses to cut off the unused tail.
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<std::uint8_t> out(size);
  const bool ok = BrotliEncoderCompress(
      BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
      reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  EXPECT_TRUE(ok);
  out.resize(size);
  return out;
}

using Files = std::map<std::string, std::string>;

// A table built in the test from plain texts, so that each case names its own files.
class TestTable {
 public:
  TestTable(const Files& files, std::vector<HashSource> global_hashes = {},
            std::vector<PageHashes> page_hashes = {})
      : global_hashes_(std::move(global_hashes)), page_hashes_(std::move(page_hashes)) {
    for (const auto& [path, text] : files) {  // std::map keeps the keys sorted
      // The third value of the entry is the length of the plain text, not of the compressed bytes;
      // decoding is checked against it.
      const auto& stored = compressed_.emplace_back(brotli(text));
      entries_.push_back({keys_.emplace_back(path), stored, text.size()});
    }
  }
  AssetTable table() const { return {entries_, global_hashes_, page_hashes_}; }
  std::vector<AssetEntry>& entries() { return entries_; }

 private:
  // A deque keeps references to its elements valid while more are appended, which a vector does
  // not do when it grows. The entries can therefore refer to keys and compressed bytes stored
  // earlier in the constructor's loop.
  std::deque<std::string> keys_;
  std::deque<std::vector<std::uint8_t>> compressed_;
  std::vector<AssetEntry> entries_;
  std::vector<HashSource> global_hashes_;
  std::vector<PageHashes> page_hashes_;
};

// Computes the hash from the source file at test time, so editing a script needs no new constant
// in the tests, but the embedded table must have been built from the same text.
std::string hash_source_of(std::string_view file) {
  const std::string text = read_source_file(file);
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  return "'sha256-" + base64_encode(digest) + "'";
}

// The Linux table holds the start-up page and, beside it, the error page of the GTK shell.
TEST(ServeAsset, EmbeddedTableServesTheFrontEndFilesUnchanged) {
  const AssetTable& table = embedded_asset_table();
  std::vector<std::string_view> keys;
  for (const auto& entry : table.entries) keys.push_back(entry.path);
  EXPECT_EQ(keys, (std::vector<std::string_view>{"/bootstrap.css", "/bootstrap.js", "/error.css",
                                                 "/error.html", "/error.js", "/index.html"}));
  struct Case {
    std::string_view request;
    std::string_view path;
    std::string_view file;
    std::string_view content_type;
  };
  // Three spellings lead to the start page: with a slash, without one, and the bare root.
  // /favicon.ico is not in the table and gets the start page too, as HTML and with status of a
  // success, while the query after /error.html plays no part in the lookup.
  const std::array<Case, 9> cases{{
      {"/index.html", "/index.html", "index.html", "text/html"},
      {"index.html", "/index.html", "index.html", "text/html"},
      {"/", "/index.html", "index.html", "text/html"},
      {"/bootstrap.css", "/bootstrap.css", "bootstrap.css", "text/css"},
      {"/bootstrap.js", "/bootstrap.js", "bootstrap.js", "text/javascript"},
      {"/favicon.ico", "/index.html", "index.html", "text/html"},
      {"/error.html?address=x", "/error.html", "error.html", "text/html"},
      {"/error.css", "/error.css", "error.css", "text/css"},
      {"/error.js", "/error.js", "error.js", "text/javascript"},
  }};
  for (const auto& c : cases) {
    const auto response = serve_asset(table, c.request, content_security_policy);
    ASSERT_TRUE(response.has_value()) << c.request << ": " << response.error();
    EXPECT_EQ(response->path, c.path) << c.request;
    EXPECT_EQ(response->content_type, c.content_type) << c.request;
    EXPECT_EQ(response->body, read_source_file(c.file)) << c.request;
    // A policy is expected on HTML responses and must be absent on style sheets and scripts.
    EXPECT_EQ(response->content_security_policy.has_value(), c.content_type == "text/html")
        << c.request;
  }
}

TEST(ServeAsset, StartUpPagePolicyAddsTheScriptHash) {
  const std::string hash = hash_source_of("bootstrap.js");
  // A SHA-256 digest of 32 bytes takes 44 characters in Base64; with the 8 of 'sha256- and the
  // closing quote that makes 53.
  ASSERT_EQ(hash.size(), 53u);

  const auto response = serve_asset(embedded_asset_table(), "/index.html", content_security_policy);
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(
      response->content_security_policy,
      "default-src 'self'; style-src 'self'; img-src 'self' data:; script-src 'self' " + hash);
}

// The error page's script is admitted on the error page alone: the start-up page's policy
// above names only the start-up script.
TEST(ServeAsset, ErrorPagePolicyAddsItsOwnScriptHash) {
  const auto response = serve_asset(embedded_asset_table(), "/error.html", content_security_policy);
  ASSERT_TRUE(response.has_value());
  // The hash of bootstrap.js stands on this page as well as on the start-up page, and the page's
  // own hash comes after it.
  EXPECT_EQ(response->content_security_policy,
            "default-src 'self'; style-src 'self'; img-src 'self' data:; script-src 'self' " +
                hash_source_of("bootstrap.js") + " " + hash_source_of("error.js"));
}

TEST(ServeAsset, HashSourcesGoToTheirDirectiveGlobalOnesFirst) {
  const std::array<HashSource, 1> page_hashes{{{HashSource::Kind::script, "'sha256-page'"}}};
  TestTable fixture(
      {{"/index.html", "<p>"}, {"/other.html", "<p>"}, {"/app.js", ";"}},
      {{HashSource::Kind::script, "'sha256-global'"}, {HashSource::Kind::style, "'sha256-style'"}},
      {{"/index.html", page_hashes}});
  struct Case {
    std::string_view request;
    std::string_view policy;
    std::optional<std::string> header;
  };
  // Hashes are appended to a directive that exists, found without regard to case but kept as
  // spelled, as SCRIPT-SRC shows. A missing directive is added at the end, script-src before
  // style-src, even when default-src is present. Empty parts and extra spaces disappear, so "
  // default-src 'self' ;; " contributes one directive, and an empty policy leaves just the hashes.
  // A script file gets no header at all.
  const std::array<Case, 5> cases{{
      {"/index.html", "default-src 'self'; script-src 'self'",
       "default-src 'self'; script-src 'self' 'sha256-global' 'sha256-page'; "
       "style-src 'sha256-style'"},
      {"/other.html", "style-src 'self'; SCRIPT-SRC 'none'",
       "style-src 'self' 'sha256-style'; SCRIPT-SRC 'none' 'sha256-global'"},
      {"/index.html", "  default-src 'self' ;; ",
       "default-src 'self'; script-src 'sha256-global' 'sha256-page'; style-src 'sha256-style'"},
      {"/index.html", "", "script-src 'sha256-global' 'sha256-page'; style-src 'sha256-style'"},
      {"/app.js", "default-src 'self'", std::nullopt},
  }};
  for (const auto& c : cases) {
    const auto response = serve_asset(fixture.table(), c.request, c.policy);
    ASSERT_TRUE(response.has_value()) << c.request;
    EXPECT_EQ(response->content_security_policy, c.header) << c.request << " / " << c.policy;
  }
}

TEST(ServeAsset, RequestPathsResolveInsideTheTable) {
  TestTable fixture({{"/index.html", "root"},
                     {"/about.html", "about"},
                     {"/docs/index.html", "docs"},
                     {"/app.js", "js"},
                     {"/a b.css", "spaced"},
                     {"/data.bin", "bin"},
                     {"/logo.svg", "svg"}});
  struct Case {
    std::string_view request;
    std::string_view path;
    std::string_view content_type;
  };
  // A path without a direct match is tried with .html and with /index.html added, and falls back
  // to the root page. Query and fragment are cut off, and percent escapes are decoded before
  // backslashes and dot segments are handled: /docs%5c..%5capp.js becomes /docs\..\app.js, then
  // /docs/../app.js, then /app.js. Steps above the root stay at the root. Names are
  // case-sensitive, so /APP.JS gets the root page, as does the malformed escape in /bad%zz.
  const std::vector<Case> cases = {
      {"/about", "/about.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/missing", "/index.html", "text/html"},
      {"/APP.JS", "/index.html", "text/html"},
      {"/app.js?v=1", "/app.js", "text/javascript"},
      {"/app.js#top", "/app.js", "text/javascript"},
      {"/about?x#y", "/about.html", "text/html"},
      {"//app.js", "/app.js", "text/javascript"},
      {"/./app.js", "/app.js", "text/javascript"},
      {"/docs/../app.js", "/app.js", "text/javascript"},
      {"/../../../app.js", "/app.js", "text/javascript"},
      {"/%2e%2e/%2E%2E/app.js", "/app.js", "text/javascript"},
      {"/../../etc/passwd", "/index.html", "text/html"},
      {"\\app.js", "/app.js", "text/javascript"},
      {"/docs\\..\\app.js", "/app.js", "text/javascript"},
      {"/docs%5c..%5capp.js", "/app.js", "text/javascript"},
      {"/a%20b.css", "/a b.css", "text/css"},
      {"/app%2ejs", "/app.js", "text/javascript"},
      {"/bad%zz", "/index.html", "text/html"},
      {"/data.bin", "/data.bin", "application/octet-stream"},
      {"/logo.svg", "/logo.svg", "image/svg+xml"},
  };
  for (const auto& c : cases) {
    const auto response = serve_asset(fixture.table(), c.request, "");
    ASSERT_TRUE(response.has_value()) << c.request;
    EXPECT_EQ(response->path, c.path) << c.request;
    EXPECT_EQ(response->content_type, c.content_type) << c.request;
  }
}

TEST(ServeAsset, FailsWhenNothingMatches) {
  TestTable fixture(Files{{"/app.js", "js"}});
  // Without /index.html in the table the last fallback has nothing to return. /app does not find
  // /app.js, because .js is not among the endings that are tried.
  for (const std::string_view request : {"/", "/index.html", "/app", "/app.js.map"}) {
    const auto response = serve_asset(fixture.table(), request, "");
    EXPECT_FALSE(response.has_value()) << request;
  }
  EXPECT_FALSE(serve_asset(AssetTable{}, "/index.html", "").has_value());
}

TEST(ServeAsset, RejectsCorruptedEntries) {
  const std::string text = read_source_file("bootstrap.css");
  const std::vector<std::uint8_t> good = brotli(text);
  // The damaged inputs are derived from one good stream: a zero byte added at the end, or the last
  // byte removed.
  std::vector<std::uint8_t> trailing = good;
  trailing.push_back(0);
  const std::vector<std::uint8_t> truncated(good.begin(), good.end() - 1);
  const std::vector<std::uint8_t> garbage(64, 0xff);
  const std::vector<std::uint8_t> empty;

  struct Case {
    std::string_view name;
    const std::vector<std::uint8_t>* bytes;
    std::size_t size;
    std::string_view error_part;
  };
  // The first two rows keep the stream intact and change the stored size by one in either
  // direction, so both a short and a long result have to be noticed. Missing bytes count as a
  // truncated stream, not as an empty file.
  const std::array<Case, 6> cases{{
      {"stored size too large", &good, text.size() + 1, "less than its stored size"},
      {"stored size too small", &good, text.size() - 1, "more than its stored size"},
      {"trailing input", &trailing, text.size(), "after its end"},
      {"truncated", &truncated, text.size(), "truncated"},
      {"garbage", &garbage, text.size(), "does not decode"},
      {"no bytes at all", &empty, text.size(), "truncated"},
  }};
  for (const auto& c : cases) {
    const std::array<AssetEntry, 1> entries{{{"/bootstrap.css", *c.bytes, c.size}}};
    const auto response = serve_asset(AssetTable{entries, {}, {}}, "/bootstrap.css", "");
    ASSERT_FALSE(response.has_value()) << c.name;
    // Comparing a part of the message tells the causes apart without fixing the full wording.
    EXPECT_NE(response.error().find(c.error_part), std::string::npos)
        << c.name << ": " << response.error();
  }
  // The same path with the unchanged bytes and the right size succeeds, which shows that the
  // failures above come from the altered data or size.
  const std::array<AssetEntry, 1> entries{{{"/bootstrap.css", good, text.size()}}};
  const auto intact = serve_asset(AssetTable{entries, {}, {}}, "/bootstrap.css", "");
  ASSERT_TRUE(intact.has_value());
  EXPECT_EQ(intact->body, text);
}

// The preconnect hint goes with the start-up page alone (also where it answers for a path that
// matches nothing else), names exactly the origin it was given, and is left out where the
// origin could not stand in the header.
TEST(PreconnectLink, OnlyTheStartUpPageNamesTheOrigin) {
  TestTable fixture(Files{{"/index.html", "<p>"}, {"/other.html", "<p>"}, {"/app.js", ";"}});
  const std::string origin = "https://app.zelvara.com:8443";
  struct Case {
    std::string_view request;
    std::string_view origin;
    std::optional<std::string> link;
  };
  // /missing gets the link because the response carries the path of the start page, not the
  // requested one. The last two origins would break out of the header: the > closes the address
  // early and lets a second link follow, and the line break starts a header of its own. They give
  // no link instead of a shortened one.
  const std::vector<Case> cases = {
      {"/", origin, "<https://app.zelvara.com:8443>; rel=preconnect"},
      {"/index.html", origin, "<https://app.zelvara.com:8443>; rel=preconnect"},
      {"/missing", origin, "<https://app.zelvara.com:8443>; rel=preconnect"},
      {"/other.html", origin, std::nullopt},
      {"/app.js", origin, std::nullopt},
      {"/index.html", "", std::nullopt},
      {"/index.html", "https://a.example>; rel=stylesheet, <https://b.example", std::nullopt},
      {"/index.html", "https://a.example\r\nSet-Cookie: x=1", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto response = serve_asset(fixture.table(), c.request, "");
    ASSERT_TRUE(response.has_value()) << c.request;
    EXPECT_EQ(preconnect_link(*response, c.origin), c.link) << c.request << " / " << c.origin;
  }
  // Of the embedded files, the page carries it and its style sheet and script do not.
  for (const AssetEntry& entry : embedded_asset_table().entries) {
    const auto response = serve_asset(embedded_asset_table(), entry.path, content_security_policy);
    ASSERT_TRUE(response.has_value()) << entry.path;
    const auto link = preconnect_link(*response, origin);
    // The error page is HTML too but gets no link, so the decision cannot rest on the content
    // type.
    if (entry.path == "/index.html") {
      EXPECT_EQ(link, "<" + origin + ">; rel=preconnect");
    } else {
      EXPECT_EQ(link, std::nullopt) << entry.path;
    }
  }
}

TEST(ServeAsset, EmptyFileDecodes) {
  // Brotli turns an empty text into a short stream that is not itself empty, so this entry decodes
  // to a body of size 0, unlike the entry with no bytes in the corruption test.
  TestTable fixture(Files{{"/empty.txt", ""}});
  const auto response = serve_asset(fixture.table(), "/empty.txt", "");
  ASSERT_TRUE(response.has_value()) << response.error();
  EXPECT_EQ(response->body, "");
  EXPECT_EQ(response->content_type, "text/plain");
}

}  // namespace
}  // namespace zelvara::core
