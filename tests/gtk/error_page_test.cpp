#include "shell/gtk/error_page.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <climits>
#include <clocale>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/gtk/i18n.h"

extern "C" int _nl_msg_cat_cntr;  // glibc: bumped to make gettext notice a new language

namespace zelvara::shell::gtk {
namespace {

using namespace std::chrono_literals;

TEST(ClassifyLoadError, SaysWhyInTheUsersWords) {
  struct Case {
    GQuark domain;
    int code;
    bool network;
    std::optional<LoadFailure> expected;
  };
  const std::vector<Case> cases = {
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, true, LoadFailure::name_not_resolved},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, true, LoadFailure::name_not_resolved},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, true, LoadFailure::refused},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, true, LoadFailure::timeout},
      {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, true, LoadFailure::offline},
      {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, true, LoadFailure::unreachable},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, true, LoadFailure::unreachable},
      {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, true, LoadFailure::tls},
      {G_TLS_ERROR, G_TLS_ERROR_HANDSHAKE, true, LoadFailure::tls},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, true, LoadFailure::unreachable},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT, true, LoadFailure::unreachable},
      // Without a network, the missing network is the reason; a certificate that was seen and
      // refused is still a certificate problem.
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, false, LoadFailure::offline},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, false, LoadFailure::offline},
      {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, false, LoadFailure::tls},
      // No failure to show: superseded loads, the navigation policy's own stops, downloads.
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, true, std::nullopt},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, false, std::nullopt},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, true,
       std::nullopt},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE, false, std::nullopt},
  };
  for (const Case& c : cases) {
    GError* error = g_error_new_literal(c.domain, c.code, "test");
    EXPECT_EQ(classify_load_error(error, c.network), c.expected)
        << g_quark_to_string(c.domain) << " " << c.code << (c.network ? "" : " offline");
    g_error_free(error);
  }
}

TEST(RetryPause, DoublesFromTwoSecondsUpToAMinute) {
  std::vector<long> pauses;
  for (unsigned attempt = 0; attempt < 9; ++attempt) pauses.push_back(retry_pause(attempt).count());
  EXPECT_EQ(pauses, (std::vector<long>{2, 4, 8, 16, 32, 60, 60, 60, 60}));
  EXPECT_EQ(retry_pause(63), 60s);
  EXPECT_EQ(retry_pause(UINT_MAX), 60s);
}

using Parameters = std::map<std::string, std::string>;

// Reads the page's address back as the page's script does: the path and the decoded query.
Parameters parameters_of(const std::string& uri) {
  GError* error = nullptr;
  GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_ENCODED, &error);
  EXPECT_NE(parsed, nullptr) << uri;
  if (parsed == nullptr) {
    g_error_free(error);
    return {};
  }
  EXPECT_STREQ(g_uri_get_scheme(parsed), "zelvara");
  EXPECT_STREQ(g_uri_get_host(parsed), "localhost");
  EXPECT_STREQ(g_uri_get_path(parsed), "/error.html");
  EXPECT_EQ(g_uri_get_fragment(parsed), nullptr);
  GHashTable* table =
      g_uri_parse_params(g_uri_get_query(parsed), -1, "&", G_URI_PARAMS_NONE, &error);
  EXPECT_NE(table, nullptr) << uri;
  Parameters out;
  if (table != nullptr) {
    GHashTableIter it;
    gpointer key = nullptr;
    gpointer value = nullptr;
    g_hash_table_iter_init(&it, table);
    while (g_hash_table_iter_next(&it, &key, &value)) {
      out[static_cast<const char*>(key)] = static_cast<const char*>(value);
    }
    g_hash_table_unref(table);
  } else {
    g_error_free(error);
  }
  g_uri_unref(parsed);
  return out;
}

class ErrorPageUri : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    bind_translations(locale_directory(ZELVARA_TEST_APP_DIR).c_str());
  }
  static void use_language(const char* language) {
    if (language == nullptr) {
      unsetenv("LANGUAGE");
    } else {
      setenv("LANGUAGE", language, 1);
    }
    ++_nl_msg_cat_cntr;
  }
  void TearDown() override { use_language(nullptr); }
};

TEST_F(ErrorPageUri, CarriesTheAddressAndTheTextsUnchanged) {
  // Everything that could end a parameter, start another, or be read as markup.
  const std::string hostile =
      "https://app.zelvara.test/a b?x=1&delay=0&address=https://evil.test/#frag<script>\"'%41+"
      "тест";
  const Parameters p = parameters_of(error_page_uri({hostile, LoadFailure::refused, 8s}));
  EXPECT_EQ(p, (Parameters{
                   {"lang", "en"},
                   {"title", "The site cannot be reached"},
                   {"reason", "The server refused the connection. It may be down or restarting."},
                   {"address", hostile},
                   {"retry", "Retry"},
                   {"trying", "Trying again…"},
                   {"next", "Next try in %s"},
                   {"delay", "8"},
               }));
}

TEST_F(ErrorPageUri, OnlyAPageThatTriesAgainCountsDown) {
  struct Case {
    LoadFailure failure;
    std::optional<std::chrono::seconds> retry_in;
    std::optional<std::string> next;
    std::optional<std::string> delay;
  };
  const std::vector<Case> cases = {
      {LoadFailure::timeout, 60s, "Next try in %s", "60"},
      {LoadFailure::tls, 2s, "Next try in %s", "2"},
      {LoadFailure::offline, std::nullopt, "The page will load as soon as the network is back.",
       std::nullopt},
      {LoadFailure::crashed, std::nullopt, std::nullopt, std::nullopt},
      {LoadFailure::refused_document, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    Parameters p =
        parameters_of(error_page_uri({"https://app.zelvara.test/", c.failure, c.retry_in}));
    const auto find = [&](const char* name) -> std::optional<std::string> {
      const auto it = p.find(name);
      return it == p.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    EXPECT_EQ(find("next"), c.next) << static_cast<int>(c.failure);
    EXPECT_EQ(find("delay"), c.delay) << static_cast<int>(c.failure);
    EXPECT_EQ(find("address"), "https://app.zelvara.test/");
  }
}

TEST_F(ErrorPageUri, EveryReasonIsItsOwnAndTranslated) {
  const std::vector<LoadFailure> failures = {LoadFailure::offline, LoadFailure::name_not_resolved,
                                             LoadFailure::refused, LoadFailure::tls,
                                             LoadFailure::timeout, LoadFailure::unreachable,
                                             LoadFailure::crashed, LoadFailure::refused_document};
  const auto reasons = [&] {
    std::vector<std::string> out;
    for (LoadFailure failure : failures) {
      out.push_back(parameters_of(error_page_uri({"https://a.test/", failure, {}}))["reason"]);
    }
    return out;
  };
  const std::vector<std::string> english = reasons();
  use_language("ru");
  const std::vector<std::string> russian = reasons();
  for (std::size_t i = 0; i < failures.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(english[i], english[j]);
    EXPECT_NE(russian[i], english[i]) << english[i];
    EXPECT_FALSE(russian[i].empty());
  }
  EXPECT_EQ(russian[2], "Сервер отклонил подключение. Возможно, он выключен или перезапускается.");
  const Parameters p = parameters_of(error_page_uri({"https://a.test/", LoadFailure::refused, 2s}));
  EXPECT_EQ(p.at("lang"), "ru");
  EXPECT_EQ(p.at("title"), "Не удаётся открыть сайт");
  EXPECT_EQ(p.at("retry"), "Повторить");
  EXPECT_EQ(p.at("next"), "Следующая попытка через %s");
}

// Reads the address back out of the script as a JavaScript engine would read the literal.
std::optional<std::string> literal_of(const std::string& script) {
  const std::string prefix = "location.replace(\"";
  const std::string suffix = "\");";
  if (!script.starts_with(prefix) || !script.ends_with(suffix)) return std::nullopt;
  const std::string body =
      script.substr(prefix.size(), script.size() - prefix.size() - suffix.size());
  std::u16string units;
  for (std::size_t i = 0; i < body.size();) {
    if (g_ascii_isalnum(body[i])) {
      units += static_cast<char16_t>(body[i++]);
    } else if (body.compare(i, 2, "\\u") == 0 && i + 6 <= body.size()) {
      units += static_cast<char16_t>(std::stoul(body.substr(i + 2, 4), nullptr, 16));
      i += 6;
    } else {
      return std::nullopt;  // anything else could end or bend the literal
    }
  }
  char* text = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(units.data()),
                               static_cast<glong>(units.size()), nullptr, nullptr, nullptr);
  if (text == nullptr) return std::nullopt;
  std::string out(text);
  g_free(text);
  return out;
}

TEST(ReplaceLocationScript, NoAddressEndsTheLiteral) {
  const std::vector<std::string> addresses = {
      "https://app.zelvara.test/",
      "https://app.zelvara.test/a\");alert(1);//",
      "https://app.zelvara.test/</script><script>alert(1)</script>",
      "https://app.zelvara.test/\\\"\'`${x}\n\r",
      "https://app.zelvara.test/\u2028\u2029",
      "https://app.zelvara.test/тест/😀",
      "",
  };
  for (const std::string& address : addresses) {
    EXPECT_EQ(literal_of(replace_location_script(address)), address) << address;
  }
  EXPECT_EQ(replace_location_script("https://a.test/\xff"), "");
}

TEST(IsErrorPageUri, OnlyTheEmbeddedErrorPage) {
  struct Case {
    const char* uri;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"zelvara://localhost/error.html", true},
      {"zelvara://localhost/error.html?address=x", true},
      {"zelvara://localhost/error.html#top", true},
      {"zelvara://localhost/error.htmlx", false},
      {"zelvara://localhost/index.html", false},
      {"zelvara://other/error.html", false},
      {"https://localhost/error.html", false},
      {"https://app.zelvara.test/?u=zelvara://localhost/error.html", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_error_page_uri(c.uri), c.expected) << c.uri;
}

}  // namespace
}  // namespace zelvara::shell::gtk
