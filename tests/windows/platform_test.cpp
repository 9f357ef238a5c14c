// The Windows-only pieces around the shell: the title-bar setter, the local asset answers, the
// environment reader and the default window icon read from this executable's own resources.
#include "app/platform.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/assets.h"
#include "core/title_bar.h"
#include "shell/shell.h"
#include "shell/win32/platform.h"
#include "url/url.h"

namespace zelvara::shell::win32 {
namespace {

// Checks each Windows piece against known answers: recorded DWM calls, a table of addresses, a
// real environment variable, the pixels of this executable's icon and host names parsed without
// ICU. The title-bar test sends core::apply_title_bar_appearance through a setter into
// fake_dwm_set_window_attribute, which logs to dwm_calls and answers from dwm_result_for_20. Both
// are globals because a plain function pointer carries no state, so they must be reset before each
// case. The icon tests need the icon resource in this executable, and one also needs
// ZELVARA_TEST_ICON_RGBA to name the file of expected pixels.
struct DwmCall {
  HWND window;
  DWORD attribute;
  DWORD value;
  DWORD size;
};
std::vector<DwmCall> dwm_calls;
HRESULT dwm_result_for_20 = S_OK;

// Copies the value during the call, since the pointer may refer to a local of the caller. Every
// attribute but 20 is refused, so the cases below also show that a refusal of a later attribute
// does not stop the ones after it.
HRESULT WINAPI fake_dwm_set_window_attribute(HWND window, DWORD attribute, LPCVOID value,
                                             DWORD size) {
  dwm_calls.push_back({window, attribute, *static_cast<const DWORD*>(value), size});
  return attribute == 20 ? dwm_result_for_20 : E_INVALIDARG;
}

TEST(TitleBar, SetterPassesFourByteValuesByAddressInOrder) {
  struct Case {
    const char* name;
    HRESULT result_for_20;
    std::vector<DWORD> attributes;
  };
  // Attribute 19 is the fallback, sent only when 20 is refused; 33 to 36 follow in either case.
  const Case cases[] = {
      {"dark_mode_accepted", S_OK, {20, 33, 34, 35, 36}},
      {"dark_mode_refused", E_INVALIDARG, {20, 19, 33, 34, 35, 36}},
      // Anything but S_OK counts as refused, S_FALSE included.
      {"dark_mode_s_false", S_FALSE, {20, 19, 33, 34, 35, 36}},
  };
  // The fake just records the handle, so it need not belong to a real window.
  const HWND window = reinterpret_cast<HWND>(0x1234);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dwm_calls.clear();
    dwm_result_for_20 = c.result_for_20;
    core::apply_title_bar_appearance(
        make_window_attribute_setter(window, &fake_dwm_set_window_attribute));
    std::vector<DWORD> attributes;
    for (const DwmCall& call : dwm_calls) {
      attributes.push_back(call.attribute);
      EXPECT_EQ(call.window, window);
      EXPECT_EQ(call.size, 4u);
    }
    EXPECT_EQ(attributes, c.attributes);
    // Values as the system reads them from the address: COLORREF is 0x00BBGGRR.
    const auto value_of = [](DWORD attribute) {
      for (const DwmCall& call : dwm_calls) {
        if (call.attribute == attribute) return call.value;
      }
      // Equals none of the values expected below, so an attribute that was not sent fails its
      // check.
      return DWORD{0xDEADBEEF};
    };
    EXPECT_EQ(value_of(20), 0u);
    EXPECT_EQ(value_of(33), 2u);
    // In the order 0x00BBGGRR this is blue E7, green E7, red EA, which is EAE7E7 when written as
    // RGB.
    EXPECT_EQ(value_of(34), 0x00E7E7EAu);
    EXPECT_EQ(value_of(35), 0x00FAFAFBu);
    EXPECT_EQ(value_of(36), 0x001F1D1Du);
  }
}

// A message-only window of the system class STATIC gives a real handle without registering a class
// or showing anything on screen.
TEST(TitleBar, RealSetterReachesDwmapi) {
  // Wine's DwmSetWindowAttribute accepts everything; this only proves the import is wired to a
  // function that takes our arguments.
  HWND window = CreateWindowExW(0, L"STATIC", L"probe", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window_attribute_setter(window)(33, 2), S_OK);
  DestroyWindow(window);
}

TEST(LocalAssets, AnswersOnlyTheLocalAssetHost) {
  const core::AssetTable& table = core::embedded_asset_table();
  const std::string_view policy = core::content_security_policy;
  struct Case {
    const char* uri;
    int status;
    const wchar_t* content_type;  // nullptr: not checked
    bool has_policy;
  };
  // Scheme and port are judged together: https with 443 is its default and passes, while http with
  // 443 and https with 80 do not. The host must match as a whole but in any letter case, so
  // ZELVARA.localhost passes and zelvara.localhost.evil.test does not. Query and fragment play no
  // part in the lookup: bootstrap.js?v=1#x finds the script. The policy accompanies the HTML page,
  // not the style sheet or script.
  const Case cases[] = {
      {"http://zelvara.localhost/index.html", 200, L"text/html", true},
      {"https://zelvara.localhost/index.html", 200, L"text/html", true},
      {"https://zelvara.localhost:443/index.html", 200, L"text/html", true},
      {"http://zelvara.localhost:8080/index.html", 404, nullptr, false},
      {"http://zelvara.localhost:443/index.html", 404, nullptr, false},
      {"https://zelvara.localhost:80/index.html", 404, nullptr, false},
      {"http://ZELVARA.localhost/bootstrap.css", 200, L"text/css", false},
      {"http://zelvara.localhost/bootstrap.js?v=1#x", 200, L"text/javascript", false},
      {"http://zelvara.localhost/", 200, L"text/html", true},
      {"http://zelvara.localhost.evil.test/index.html", 404, nullptr, false},
      {"http://evil.test/index.html", 404, nullptr, false},
      {"ftp://zelvara.localhost/index.html", 404, nullptr, false},
      {"zelvara://localhost/index.html", 404, nullptr, false},
      {"not a url", 404, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    const LocalResponse response = answer_local_request(c.uri, table, policy);
    EXPECT_EQ(response.status, c.status);
    // Refused requests must leave here: their content_type is null and may not be appended to a
    // string below.
    if (c.status != 200) {
      EXPECT_TRUE(response.body.empty());
      EXPECT_TRUE(response.headers.empty());
      continue;
    }
    EXPECT_FALSE(response.body.empty());
    const std::wstring type_line = std::wstring(L"Content-Type: ") + c.content_type;
    // rfind with position 0 tests for a prefix, so Content-Type has to be the first header. The
    // policy search below begins with a line break and so matches only at the start of a later
    // header line.
    EXPECT_EQ(response.headers.rfind(type_line, 0), 0u)
        << std::string(response.headers.begin(), response.headers.end());
    const auto policy_at =
        response.headers.find(L"\r\nContent-Security-Policy: default-src 'self'");
    EXPECT_EQ(policy_at != std::wstring::npos, c.has_policy);
  }
}

// The error page beside the start-up page belongs to the GTK shell: this build embeds the three
// files of the start-up page and nothing else, with the start-up script as its one hash.
TEST(LocalAssets, TableHoldsOnlyTheStartUpPage) {
  const core::AssetTable& table = core::embedded_asset_table();
  std::vector<std::string> keys;
  for (const auto& entry : table.entries) keys.emplace_back(entry.path);
  // The comparison depends on order, so the table must list its paths sorted.
  EXPECT_EQ(keys, (std::vector<std::string>{"/bootstrap.css", "/bootstrap.js", "/index.html"}));
  ASSERT_EQ(table.global_hashes.size(), 1u);
  EXPECT_EQ(table.global_hashes[0].kind, core::HashSource::Kind::script);
  ASSERT_EQ(table.page_hashes.size(), 1u);
  // The page has an entry even though its own hash list is empty; the script's hash counts for all
  // pages and sits in global_hashes.
  EXPECT_EQ(table.page_hashes[0].path, "/index.html");
  EXPECT_TRUE(table.page_hashes[0].hashes.empty());
  // An unknown path on the right host is answered with the start-up page and status 200. A 404
  // from the cases above therefore means a wrong scheme, host or port, not a missing file.
  const LocalResponse response = answer_local_request("http://zelvara.localhost/error.html", table,
                                                      core::content_security_policy);
  EXPECT_EQ(response.status, 200);
  EXPECT_NE(response.body.find("startupStatus"), std::string::npos)
      << "the error page's address must fall back to the start-up page";
}

TEST(LocalAssets, InitialContentIsServedOverPlainHttp) {
  // With or without a leading slash in the input, the address has exactly one between host and
  // path.
  EXPECT_EQ(initial_content_address("index.html"), L"http://zelvara.localhost/index.html");
  EXPECT_EQ(initial_content_address("/index.html"), L"http://zelvara.localhost/index.html");
}

// Windows keeps environment values as UTF-16 code units and accepts unpaired surrogates, which
// have no UTF-8 form. Such a value must be reported as not_unicode with empty text, neither
// repaired nor cut short. An empty variable still counts as set.
TEST(Environment, UnpairedSurrogatesAreNotUnicode) {
  using State = core::EnvironmentValue::State;
  struct Case {
    const char* name;
    const wchar_t* value;  // nullptr: unset
    State state;
    std::string utf8;
  };
  // The pair case is stored as D83D DE00, which is U+1F600 and becomes the four bytes f0 9f 98 80;
  // the same units reversed are two lone surrogates. The bücher literal is split because a hex
  // escape takes in every hex digit that follows, and the c of "cher" is one.
  const Case cases[] = {
      {"unset", nullptr, State::unset, ""},
      {"empty", L"", State::set, ""},
      {"ascii", L"https://example.com/", State::set, "https://example.com/"},
      {"bmp", L"https://b\u00fccher.example/", State::set,
       "https://b\xc3\xbc"
       "cher.example/"},
      {"pair", L"\U0001F600", State::set, "\xf0\x9f\x98\x80"},
      {"lone_high", L"https://a/\xD800", State::not_unicode, ""},
      {"lone_low", L"\xDC00https://a/", State::not_unicode, ""},
      {"reversed_pair", L"\xDE00\xD83D", State::not_unicode, ""},
      {"long", nullptr, State::set, std::string(1000, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring long_value(1000, L'x');
    // The long case is recognised by name, since its null value in the table would otherwise mean
    // unset.
    const wchar_t* value = std::string_view(c.name) == "long" ? long_value.c_str() : c.value;
    // A null value deletes the variable. A false result is accepted then, because there may be
    // nothing to delete.
    ASSERT_TRUE(SetEnvironmentVariableW(L"ZELVARA_TEST_VALUE", value) || value == nullptr);
    const core::EnvironmentValue read = app::read_environment_variable("ZELVARA_TEST_VALUE");
    EXPECT_EQ(read.state, c.state);
    EXPECT_EQ(read.utf8, c.utf8);
  }
  SetEnvironmentVariableW(L"ZELVARA_TEST_VALUE", nullptr);
}

// Binary mode keeps bytes that look like line ends unchanged. A file that cannot be opened yields
// an empty vector, which the caller's size check catches.
std::vector<std::uint8_t> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(DefaultWindowIcon, Is32PixelsWithTheImagesOwnAlpha) {
  const auto icon = app::read_default_window_icon();
  ASSERT_TRUE(icon.has_value()) << icon.error();
  EXPECT_EQ(icon->width, 32u);
  EXPECT_EQ(icon->height, 32u);
  // Four bytes per pixel with no row padding: 32 * 32 * 4 = 4096.
  ASSERT_EQ(icon->pixels.size(), 32u * 32u * 4u);

  // The 32-pixel image of the group decoded independently to RGBA, rows from the top.
  const char* expected_path = std::getenv("ZELVARA_TEST_ICON_RGBA");
  ASSERT_NE(expected_path, nullptr);
  const std::vector<std::uint8_t> expected = read_file(expected_path);
  ASSERT_EQ(expected.size(), icon->pixels.size());
  std::size_t partial_alpha = 0;
  // Each step is one pixel in the order red, green, blue, alpha: i = 8 is pixel 2, with its alpha
  // at index 11.
  for (std::size_t i = 0; i < expected.size(); i += 4) {
    if (expected[i + 3] != 0 && expected[i + 3] != 255) ++partial_alpha;
    ASSERT_EQ(icon->pixels[i + 3], expected[i + 3]) << "alpha of pixel " << i / 4;
    // Colour only matters where the pixel is visible.
    if (expected[i + 3] == 0) continue;
    for (std::size_t channel = 0; channel < 3; ++channel) {
      ASSERT_EQ(icon->pixels[i + channel], expected[i + channel])
          << "channel " << channel << " of pixel " << i / 4;
    }
  }
  // Anti-aliased edges: the mask rule would have made every pixel 0 or 255.
  EXPECT_GT(partial_alpha, 0u);
}

TEST(DefaultWindowIcon, BecomesTheSmallIconOfAWindow) {
  const auto image = app::read_default_window_icon();
  ASSERT_TRUE(image.has_value());
  // The caller owns the returned icon and has to release it with DestroyIcon.
  HICON icon = icon_from_rgba(*image);
  ASSERT_NE(icon, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP bitmap{};
  GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
  EXPECT_EQ(bitmap.bmWidth, 32);
  EXPECT_EQ(bitmap.bmHeight, 32);
  EXPECT_EQ(bitmap.bmBitsPixel, 32);
  // GetIconInfo creates new bitmaps for the caller, so both are deleted here in addition to the
  // icon.
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(icon);

  // One pixel needs four bytes and this image holds three, so no icon is made. An image without
  // any pixels is refused in the same way.
  EXPECT_EQ(icon_from_rgba(core::RgbaImage{{1, 2, 3}, 1, 1}), nullptr);
  EXPECT_EQ(icon_from_rgba(core::RgbaImage{}), nullptr);
}

TEST(Idna, WithoutTheSystemIcuOnlyAsciiHostsParse) {
  // Wine has no icu.dll; Windows has had one since 10 1903. Without it international names
  // fail cleanly instead of being passed through unconverted.
  if (HMODULE icu = LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    // GTEST_SKIP returns from the test, so the library has to be released before it.
    FreeLibrary(icu);
    GTEST_SKIP() << "this system has icu.dll";
  }
  struct Case {
    const char* input;
    const char* hostname;  // nullptr: fails as an invalid international domain name
  };
  // ASCII names are still lower-cased without ICU, and the port is not part of the hostname. The
  // bytes ef bd 81 are U+FF41, which IDNA would map to a plain "a"; without that mapping the name
  // has to fail, not remain as a different host that looks alike.
  const Case cases[] = {
      {"https://App.Zelvara.COM/", "app.zelvara.com"},
      {"https://127.0.0.1:8443/", "127.0.0.1"},
      {"https://b\xc3\xbc"
       "cher.example/",
       nullptr},
      {"https://\xef\xbd\x81pp.zelvara.com/", nullptr},  // fullwidth "a": mapped only by IDNA
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const auto parsed = url::Url::parse(c.input);
    if (c.hostname != nullptr) {
      ASSERT_TRUE(parsed.has_value());
      EXPECT_EQ(parsed->hostname(), c.hostname);
    } else {
      // Checking the kind as well ensures the host was rejected for its name and not for some
      // other flaw in the address.
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error().kind, url::ParseErrorKind::invalid_international_domain_name);
    }
  }
}

}  // namespace
}  // namespace zelvara::shell::win32
