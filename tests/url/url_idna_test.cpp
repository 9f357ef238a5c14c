// Domain to ASCII label by label against ICU's whole-name conversion, the reference it
// replaces: the two must agree on every domain, with CheckBidi judged across all labels and
// ICU's Punycode length limit kept.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "idna_reference.h"
#include "url/icu.h"
#include "url/idna.h"
#include "url/url.h"

namespace zelvara::url {
namespace {

using testing_data::whole_name_to_ascii;

std::string repeat(std::string_view text, std::size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// UTF-8 of `count` consecutive code points from `first`.
std::string run_of_code_points(char32_t first, std::size_t count) {
  std::string out;
  for (char32_t c = first; c < first + count; ++c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

const std::string kAlef = "\xD7\x90";                   // U+05D0, Bidi class R
const std::string kEAcute = "\xC3\xA9";                 // U+00E9, class L
const std::string kBeh = "\xD8\xA8";                    // U+0628, class AL
const std::string kArabicIndicOne = "\xD9\xA1";         // U+0661, class AN
const std::string kFullwidthStop = "\xEF\xBC\x8E";      // U+FF0E, maps to "."
const std::string kSupplementary = "\xF0\xA0\x80\x80";  // U+20000, two UTF-16 units

TEST(Uts46ByLabel, AgreesWithTheWholeNameConversion) {
  const struct {
    const char* what;
    std::string domain;
    bool valid;
    std::string ascii;  // empty where the Punycode is too long to spell out here
  } cases[] = {
      // CheckBidi is about the whole domain: one RTL label makes every label subject to it.
      {"two RTL labels", kAlef + "." + "\xD7\x91", true, "xn--4db.xn--5db"},
      {"digit-first label beside no RTL label", "0a." + kEAcute, true, "0a.xn--9ca"},
      {"digit-first label in a Bidi domain", "0a." + kAlef, false, ""},
      {"RTL label given as Punycode", "xn--4db.0a." + kEAcute, false, ""},
      {"LTR labels in a Bidi domain", "xn--4db.a." + kEAcute, true, "xn--4db.a.xn--9ca"},
      {"the labels far apart", "0a." + repeat(kEAcute + ".", 5000) + kAlef, false, ""},
      {"an L label holding an R character", "a" + kAlef + ".b" + kEAcute, false, ""},
      {"EN and AN in one RTL label", kBeh + kArabicIndicOne + "1." + kEAcute, false, ""},
      {"the trailing root label", kAlef + ".", true, "xn--4db."},
      {"empty labels", "." + kEAcute + "..", true, ".xn--9ca.."},
      // Mapping comes first, so the labels are those of the mapped text.
      {"ideographic full stop", "a\xE3\x80\x82" + kEAcute, true, "a.xn--9ca"},
      {"fullwidth full stop", "a" + kFullwidthStop + "b" + kEAcute, true, "a.xn--b-bga"},
      {"ZWJ after a virama", "\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8D", true, "xn--11b6iy14e"},
      {"ZWJ with no virama", "a\xE2\x80\x8D" + kEAcute, false, ""},
      // Long hosts, and ICU's limit of 1000 UTF-16 units for a label it Punycode-encodes.
      {"20000 international labels", repeat(kEAcute + ".", 20000), true, repeat("xn--9ca.", 20000)},
      {"1000 Punycode labels and one to encode", repeat("xn--9ca.", 1000) + kEAcute, true,
       repeat("xn--9ca.", 1000) + "xn--9ca"},
      {"1000 units", repeat(kEAcute, 1000), true, ""},
      {"1001 units", repeat(kEAcute, 1001), false, ""},
      {"999 ASCII and one more", repeat("a", 999) + kEAcute, true, ""},
      {"1000 ASCII and one more", repeat("a", 1000) + kEAcute, false, ""},
      {"500 supplementary", repeat(kSupplementary, 500), true, ""},
      {"501 supplementary", repeat(kSupplementary, 501), false, ""},
      {"a long ASCII label has no limit", repeat("a", 5000) + "." + kEAcute, true,
       repeat("a", 5000) + ".xn--9ca"},
      {"1000 distinct code points", run_of_code_points(0x4E00, 1000), true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<std::string> ours = uts46_to_ascii(c.domain);
    ASSERT_EQ(ours.has_value(), c.valid);
    EXPECT_EQ(ours, whole_name_to_ascii(c.domain));
    if (!c.ascii.empty()) {
      EXPECT_EQ(ours, c.ascii);
    }
  }
}

// The checks of a single label that are not ICU's (disallowed code points, a leading mark,
// the Bidi classes) against ICU for every assigned code point: alone, inside an LTR label of a
// Bidi domain and inside an RTL label. Unassigned and private-use code points are all
// disallowed alike, so every 61st of them alone is enough (the whole range takes minutes
// under the sanitizers).
TEST(Uts46ByLabel, AgreesWithTheWholeNameConversionOnEveryCodePoint) {
  const icu::Library* library = icu::system_library();
  ASSERT_NE(library, nullptr);
  const auto char_type = reinterpret_cast<icu::c_api::CharType>(library->function("u_charType"));
  ASSERT_NE(char_type, nullptr);
  constexpr int kUnassigned = 0;   // U_UNASSIGNED
  constexpr int kPrivateUse = 17;  // U_PRIVATE_USE_CHAR
  std::size_t mismatches = 0;
  const auto check = [&](char32_t c, const std::string& domain) {
    const auto ours = uts46_to_ascii(domain);
    const auto reference = whole_name_to_ascii(domain);
    if (ours != reference && ++mismatches <= 20) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c) << " in \"" << domain
                    << "\": " << ours.value_or("error") << " instead of "
                    << reference.value_or("error");
    }
  };
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string one = run_of_code_points(c, 1);
    const int type = char_type(static_cast<std::int32_t>(c));
    if (type != kUnassigned && type != kPrivateUse) {
      check(c, one);
      check(c, "a" + one + "." + kAlef);
      check(c, kAlef + one);
    } else if (c % 61 == 0) {
      check(c, one);
    }
  }
  EXPECT_EQ(mismatches, 0U);
}

// A Punycode label whose decoded form starts with "xn--" stands for no valid label. Checked by
// our own label code, so the answer does not depend on the ICU release; a domain of ASCII only
// never reaches IDNA and keeps such a label as written.
TEST(Uts46ByLabel, APunycodeLabelMustNotDecodeToAnXnLabel) {
  const struct {
    const char* what;
    std::string input;
    const char* host;  // nullptr: refused as an invalid international domain name
  } cases[] = {
      {"decodes to \"xn--é\"", kEAcute + ".xn--xn---epa", nullptr},
      {"decodes to \"xn--a-ä\"", kEAcute + ".xn--xn--a--gua", nullptr},
      {"decodes to \"äxn--\"", kEAcute + ".xn--xn---xna", "xn--9ca.xn--xn---xna"},
      {"an ordinary Punycode label", kEAcute + ".xn--bcher-kva", "xn--9ca.xn--bcher-kva"},
      {"ASCII only: kept as written", "xn--xn---epa.example", "xn--xn---epa.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto url = Url::parse("https://" + c.input + "/");
    if (c.host == nullptr) {
      ASSERT_FALSE(url.has_value()) << url->href();
      EXPECT_EQ(url.error().kind, ParseErrorKind::invalid_international_domain_name);
    } else {
      ASSERT_TRUE(url.has_value()) << url.error().text();
      EXPECT_EQ(url->hostname(), c.host);
    }
  }
}

// The system's ICU with one thing changed: a function missing or replaced.
class AlteredIcu final : public icu::Library {
 public:
  AlteredIcu(std::string name, void* replacement)
      : name_(std::move(name)), replacement_(replacement) {}
  void* function(const char* name) const override {
    if (name == name_) return replacement_;
    return icu::system_library()->function(name);
  }

 private:
  std::string name_;
  void* replacement_;
};

icu::c_api::UIDNA* open_fails(std::uint32_t, icu::c_api::UErrorCode* status) {
  *status = 7;  // U_MEMORY_ALLOCATION_ERROR
  return nullptr;
}

const icu::c_api::UNormalizer2* data_missing(const char*, const char*, int,
                                             icu::c_api::UErrorCode* status) {
  *status = 2;  // U_MISSING_RESOURCE_ERROR
  return nullptr;
}

// Without a usable ICU every domain that needs IDNA is refused, and nothing crashes: no
// library at all, a library without one of the functions, or an ICU that cannot set up.
TEST(IcuData, WithoutAUsableIcuEveryDomainIsRefused) {
  ASSERT_NE(icu::system_library(), nullptr) << "the tests need an ICU on this system";
  const auto open_fails_address = reinterpret_cast<void*>(&open_fails);
  const auto data_missing_address = reinterpret_cast<void*>(&data_missing);
  const struct {
    const char* what;
    std::optional<AlteredIcu> library;  // none: no ICU at all
    bool usable;
  } cases[] = {
      {"the system's ICU as it is", AlteredIcu("", nullptr), true},
      {"no ICU", std::nullopt, false},
      {"no uidna_openUTS46", AlteredIcu("uidna_openUTS46", nullptr), false},
      {"no uidna_labelToUnicode", AlteredIcu("uidna_labelToUnicode", nullptr), false},
      {"no unorm2_getInstance", AlteredIcu("unorm2_getInstance", nullptr), false},
      {"no unorm2_normalize", AlteredIcu("unorm2_normalize", nullptr), false},
      {"no u_charDirection", AlteredIcu("u_charDirection", nullptr), false},
      {"no u_charType", AlteredIcu("u_charType", nullptr), false},
      {"no u_getVersion", AlteredIcu("u_getVersion", nullptr), false},
      {"uidna_openUTS46 fails", AlteredIcu("uidna_openUTS46", open_fails_address), false},
      {"no UTS #46 data", AlteredIcu("unorm2_getInstance", data_missing_address), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const icu::IcuData data(c.library ? &*c.library : nullptr);
    EXPECT_EQ(data.available(), c.usable);
    EXPECT_EQ(data.major_version() > 0, c.usable);
    const auto ascii = uts46::to_ascii(
        "b\xC3\xBC"
        "cher.example",
        data);
    if (c.usable) {
      EXPECT_EQ(ascii, "xn--bcher-kva.example");
    } else {
      EXPECT_EQ(ascii, std::nullopt);
      // The parts that a caller could reach past a failed mapping fail as well.
      std::u16string out;
      EXPECT_FALSE(data.map(u"a", out));
      EXPECT_FALSE(data.label_to_unicode(u"xn--9ca", out));
    }
  }
}

TEST(IcuFiles, MajorVersionFromTheFileName) {
  const struct {
    const char* name;
    std::optional<int> major;
  } cases[] = {
      {"libicuuc.so.72", 72},
      {"libicuuc.so.76.1", 76},
      {"libicuuc.so.100.2.3", 100},
      {"libicuuc.so", std::nullopt},
      {"libicuuc.so.", std::nullopt},
      {"libicuuc.so.72.", std::nullopt},
      {"libicuuc.so.72..1", std::nullopt},
      {"libicuuc.so.72a", std::nullopt},
      {"libicuuc.so.0", std::nullopt},
      {"libicuuc.so.99999", std::nullopt},
      {"libicui18n.so.72", std::nullopt},
      {"libicuuc.a", std::nullopt},
      {"xlibicuuc.so.72", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(icu::icuuc_major_version(c.name), c.major) << c.name;
  }
}

// The newest release by number, not by spelling (8 is older than 76), by the name the
// dynamic loader uses; other libraries and the development link do not count.
TEST(IcuFiles, NewestInADirectory) {
  const std::filesystem::path directory =
      std::filesystem::path(::testing::TempDir()) / "icu-directory-test";
  std::filesystem::remove_all(directory);
  std::filesystem::create_directories(directory);
  EXPECT_EQ(icu::newest_icuuc_in(directory.string()), std::nullopt);
  for (const char* name : {"libicuuc.so.8", "libicuuc.so.72.1", "libicuuc.so.76.1",
                           "libicuuc.so.76", "libicuuc.so", "libicudata.so.99"}) {
    std::ofstream(directory / name) << "not a library";
  }
  const auto newest = icu::newest_icuuc_in(directory.string());
  ASSERT_TRUE(newest.has_value());
  EXPECT_EQ(newest->path, (directory / "libicuuc.so.76").string());
  EXPECT_EQ(newest->major_version, 76);
  EXPECT_EQ(icu::newest_icuuc_in((directory / "missing").string()), std::nullopt);
  std::filesystem::remove_all(directory);
}

// This binary links no ICU: the one it uses was found on the system and loaded, and is then
// the loaded one that the program would find beside its web engine. The version in its file
// name, which gives the suffix of its functions, is the version ICU reports of itself.
TEST(IcuFiles, TheIcuFoundIsTheOneLoaded) {
  const icu::IcuData data(icu::system_library());
  ASSERT_TRUE(data.available());
  const auto loaded = icu::loaded_icuuc();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE(std::filesystem::exists(loaded->path)) << loaded->path;
  EXPECT_EQ(loaded->major_version, data.major_version());
  EXPECT_EQ(icu_major_version(), data.major_version());
}

}  // namespace
}  // namespace zelvara::url
