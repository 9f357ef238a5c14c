#include "shell/gtk/error_page.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <jsc/jsc.h>
#include <webkit/webkit.h>

#include <climits>
#include <clocale>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/assets.h"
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
      // Only a certificate problem is called one: a connection closed or reset while the
      // secure connection was set up (the TLS library reports a reset handshake as "not TLS")
      // is a dropped connection, any other handshake failure a failed secure connection.
      {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, true, LoadFailure::certificate},
      {G_TLS_ERROR, G_TLS_ERROR_NOT_TLS, true, LoadFailure::dropped},
      {G_TLS_ERROR, G_TLS_ERROR_EOF, true, LoadFailure::dropped},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, true, LoadFailure::dropped},
      {G_TLS_ERROR, G_TLS_ERROR_HANDSHAKE, true, LoadFailure::secure_connection},
      {G_TLS_ERROR, G_TLS_ERROR_MISC, true, LoadFailure::secure_connection},
      {G_TLS_ERROR, G_TLS_ERROR_CERTIFICATE_REQUIRED, true, LoadFailure::secure_connection},
      // A port the engine never connects to.
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT, true,
       LoadFailure::restricted_port},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, true, LoadFailure::unreachable},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT, true, LoadFailure::unreachable},
      // Without a network, the missing network is the reason; a certificate that was seen and
      // refused is still a certificate problem.
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, false, LoadFailure::offline},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, false, LoadFailure::offline},
      {G_TLS_ERROR, G_TLS_ERROR_NOT_TLS, false, LoadFailure::offline},
      {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, false, LoadFailure::certificate},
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

// Reads the page's data as the page does, with a JavaScript engine's JSON parser; every value
// must be a string.
Parameters parameters_of(const std::string& data) {
  Parameters out;
  JSCContext* context = jsc_context_new();
  JSCValue* object = jsc_value_new_from_json(context, data.c_str());
  EXPECT_TRUE(object != nullptr && jsc_value_is_object(object)) << data;
  if (object != nullptr && jsc_value_is_object(object)) {
    char** names = jsc_value_object_enumerate_properties(object);
    for (char** name = names; name != nullptr && *name != nullptr; ++name) {
      JSCValue* value = jsc_value_object_get_property(object, *name);
      EXPECT_TRUE(jsc_value_is_string(value)) << *name;
      char* text = jsc_value_to_string(value);
      out[*name] = text;
      g_free(text);
      g_object_unref(value);
    }
    g_strfreev(names);
  }
  if (object != nullptr) g_object_unref(object);
  g_object_unref(context);
  return out;
}

class ErrorPageData : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    bind_translations(locale_directory(ZELVARA_TEST_APP_DIR).c_str());
  }
  static void use_language(const char* language) {
    // LANGUAGE counts only under a locale other than C, and newer C libraries (Debian 13's)
    // take C.UTF-8 for C: the messages' locale is Russian, where that locale is installed,
    // while a language is asked for.
    if (language == nullptr) {
      unsetenv("LANGUAGE");
      std::setlocale(LC_MESSAGES, "C.UTF-8");
    } else {
      setenv("LANGUAGE", language, 1);
      std::setlocale(LC_MESSAGES, "ru_RU.UTF-8");
    }
    ++_nl_msg_cat_cntr;
  }
  void TearDown() override { use_language(nullptr); }
};

TEST_F(ErrorPageData, CarriesTheAddressAndTheTextsUnchanged) {
  // Everything that could end the data, its element or a string in it, or be read as markup.
  const std::string hostile =
      "https://app.zelvara.test/a b?x=1&delay=0\",\"target\":\"https://evil.test/#</script>"
      "<script>\"'%41+\u2028\u2029тест😀";
  const std::string data = error_page_data({hostile, LoadFailure::refused, 8s, hostile});
  for (const char* breaker : {"<", ">", "&", "'", "\n", "\u2028"}) {
    EXPECT_EQ(data.find(breaker), std::string::npos) << breaker;
  }
  EXPECT_EQ(parameters_of(data),
            (Parameters{
                {"lang", "en"},
                {"title", "The site cannot be reached"},
                {"reason", "The server refused the connection. It may be down or restarting."},
                {"address", hostile},
                {"target", hostile},
                {"retry", "Retry"},
                {"trying", "Trying again…"},
                {"next", "Next try in %s"},
                {"delay", "8"},
            }));
}

TEST_F(ErrorPageData, OnlyAPageThatTriesAgainCountsDown) {
  struct Case {
    LoadFailure failure;
    std::optional<std::chrono::seconds> retry_in;
    std::string target;
    std::optional<std::string> next;
    std::optional<std::string> delay;
  };
  const std::string app = "https://app.zelvara.test/";
  const std::vector<Case> cases = {
      {LoadFailure::timeout, 60s, app, "Next try in %s", "60"},
      {LoadFailure::certificate, 2s, app, "Next try in %s", "2"},
      // Nowhere to go: no countdown, whatever the pause.
      {LoadFailure::timeout, 2s, "", std::nullopt, std::nullopt},
      {LoadFailure::offline, std::nullopt, app,
       "The page will load as soon as the network is back.", std::nullopt},
      {LoadFailure::crashed, std::nullopt, app, std::nullopt, std::nullopt},
      {LoadFailure::restricted_port, std::nullopt, "zelvara://localhost/index.html", std::nullopt,
       std::nullopt},
      {LoadFailure::refused_document, std::nullopt, app, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    Parameters p = parameters_of(error_page_data({app, c.failure, c.retry_in, c.target}));
    const auto find = [&](const char* name) -> std::optional<std::string> {
      const auto it = p.find(name);
      return it == p.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    EXPECT_EQ(find("next"), c.next) << static_cast<int>(c.failure);
    EXPECT_EQ(find("delay"), c.delay) << static_cast<int>(c.failure);
    EXPECT_EQ(find("address"), app);
    EXPECT_EQ(find("target"), c.target);
  }
}

TEST_F(ErrorPageData, EveryReasonIsItsOwnAndTranslated) {
  const std::vector<LoadFailure> failures = {
      LoadFailure::offline,     LoadFailure::name_not_resolved, LoadFailure::refused,
      LoadFailure::certificate, LoadFailure::secure_connection, LoadFailure::dropped,
      LoadFailure::timeout,     LoadFailure::restricted_port,   LoadFailure::redirected_away,
      LoadFailure::unreachable, LoadFailure::crashed,           LoadFailure::refused_document};
  const auto reasons = [&] {
    std::vector<std::string> out;
    for (LoadFailure failure : failures) {
      out.push_back(parameters_of(error_page_data({"https://a.test/", failure, {}, {}}))["reason"]);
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
  const Parameters p = parameters_of(
      error_page_data({"https://a.test/", LoadFailure::refused, 2s, "https://a.test/"}));
  EXPECT_EQ(p.at("lang"), "ru");
  EXPECT_EQ(p.at("title"), "Не удаётся открыть сайт");
  EXPECT_EQ(p.at("retry"), "Повторить");
  EXPECT_EQ(p.at("next"), "Следующая попытка через %s");
}

// The embedded error page's markup, as the local scheme's handler gets it.
std::string embedded_markup() {
  const auto asset = core::serve_asset(core::embedded_asset_table(), "/error.html", "");
  EXPECT_TRUE(asset.has_value());
  return asset ? asset->body : std::string();
}

// The page's data as the served document holds it.
std::optional<std::string> data_in(const std::string& document) {
  const std::string open = "<script type=\"application/json\" id=\"errorData\">";
  const std::size_t start = document.find(open);
  if (start == std::string::npos) return std::nullopt;
  const std::size_t content = start + open.size();
  return document.substr(content, document.find("</script>", content) - content);
}

TEST(PublishedErrorPage, OnlyItsOwnAddressServesTheShellsTexts) {
  const std::string markup = embedded_markup();
  ASSERT_EQ(data_in(markup), "{}");
  const ErrorPage page{"https://app.zelvara.test/</script>", LoadFailure::refused, 2s,
                       "https://app.zelvara.test/"};
  ErrorPageSlot slot;
  const std::string uri = slot.publish(page);
  // The address names the page and carries nothing else: no text, no address to go to.
  ASSERT_TRUE(is_error_page_uri(uri)) << uri;
  const std::string prefix = "zelvara://localhost/error.html?page=";
  ASSERT_TRUE(uri.starts_with(prefix)) << uri;
  const std::string name = uri.substr(prefix.size());
  EXPECT_EQ(name.size(), 32u);
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos) << name;

  const std::optional<std::string> document = render_error_page(uri, markup);
  ASSERT_TRUE(document);
  EXPECT_EQ(data_in(*document), error_page_data(page));
  // Nothing but the data differs from the embedded markup.
  EXPECT_EQ(document->size() - error_page_data(page).size(), markup.size() - 2);
  EXPECT_TRUE(render_error_page(uri + "#top", markup));

  // Addresses a page could make up, or take from a published one, get nothing.
  const std::vector<std::string> forged = {
      "zelvara://localhost/error.html",
      "zelvara://localhost/error.html?title=Forged&reason=x&address=https://evil.test/&delay=1",
      "zelvara://localhost/error.html?page=",
      prefix + name + "&delay=0",
      "zelvara://localhost/error.html?delay=0&page=" + name,
      prefix + name.substr(0, 31),
      prefix + std::string(32, '0'),
      "zelvara://localhost/error.htmlx?page=" + name,
      "zelvara://localhost/error?page=" + name,
      "zelvara://other/error.html?page=" + name,
      "https://localhost/error.html?page=" + name,
  };
  for (const std::string& address : forged) {
    EXPECT_EQ(render_error_page(address, markup), std::nullopt) << address;
  }

  // A second page withdraws the first, under a name of its own; the slot's end, the last.
  std::optional<ErrorPageSlot> other(std::in_place);
  const std::string elsewhere = other->publish(page);
  EXPECT_NE(elsewhere, uri);
  const std::string second =
      slot.publish({"https://app.zelvara.test/", LoadFailure::timeout, 4s, ""});
  EXPECT_NE(second, uri);
  EXPECT_EQ(render_error_page(uri, markup), std::nullopt);
  EXPECT_TRUE(render_error_page(elsewhere, markup));
  other.reset();
  EXPECT_EQ(render_error_page(elsewhere, markup), std::nullopt);
  EXPECT_TRUE(render_error_page(second, markup));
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
