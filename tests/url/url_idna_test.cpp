// Domain to ASCII label by label against ICU's whole-name conversion, the reference it
// replaces: the two must agree on every domain, with CheckBidi judged across all labels and
// ICU's Punycode length limit kept.
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <optional>
#include <string>
#include <string_view>

#include "idna_reference.h"
#include "url/idna.h"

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
    const auto type = u_charType(static_cast<UChar32>(c));
    if (type != U_UNASSIGNED && type != U_PRIVATE_USE_CHAR) {
      check(c, one);
      check(c, "a" + one + "." + kAlef);
      check(c, kAlef + one);
    } else if (c % 61 == 0) {
      check(c, one);
    }
  }
  EXPECT_EQ(mismatches, 0U);
}

}  // namespace
}  // namespace zelvara::url
