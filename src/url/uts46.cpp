#include "url/uts46.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvara::url::uts46 {
namespace {

// ICU refuses to Punycode-encode a label longer than this (U_INPUT_TOO_LONG_ERROR), which
// also bounds the work per label; the same limit keeps our results equal to ICU's.
constexpr std::size_t kMaxEncodedLabel = 1000;

// A class this code has no name for gets the top bit, which no rule allows.
constexpr std::uint32_t bit(BidiClass c) {
  const auto value = static_cast<unsigned>(c);
  return std::uint32_t{1} << (value < 31 ? value : 31);
}
constexpr std::uint32_t kL = bit(BidiClass::left_to_right);
constexpr std::uint32_t kR = bit(BidiClass::right_to_left);
constexpr std::uint32_t kAL = bit(BidiClass::right_to_left_arabic);
constexpr std::uint32_t kEN = bit(BidiClass::european_number);
constexpr std::uint32_t kAN = bit(BidiClass::arabic_number);
constexpr std::uint32_t kNeutralsAndMarks =
    bit(BidiClass::european_separator) | bit(BidiClass::common_separator) |
    bit(BidiClass::european_terminator) | bit(BidiClass::other_neutral) |
    bit(BidiClass::boundary_neutral) | bit(BidiClass::nonspacing_mark);

// The Bidi Rule of RFC 5893 for one label, gathered one code point at a time.
class BidiLabel {
 public:
  void add(BidiClass c) {
    if (empty_) {
      first_ = c;
      last_ = c;
      empty_ = false;
    } else if (c != BidiClass::nonspacing_mark) {
      last_ = c;  // the end of the label is its last character that is not an NSM
    }
    mask_ |= bit(c);
  }
  // An RTL label has a character of class R, AL or AN; one such label makes the whole
  // domain a Bidi domain name, and then every label must satisfy the rule.
  bool is_rtl() const { return (mask_ & (kR | kAL | kAN)) != 0; }
  bool satisfies_rule() const {
    if (empty_) return true;
    const std::uint32_t first = bit(first_);
    const std::uint32_t last = bit(last_);
    if (first == kL) {
      // Rules 5 and 6 (LTR): L, EN and neutrals only, ending in L or EN.
      return (mask_ & ~(kL | kEN | kNeutralsAndMarks)) == 0 && (last & (kL | kEN)) != 0;
    }
    if ((first & (kR | kAL)) != 0) {
      // Rules 2 to 4 (RTL): no L, ending in R, AL, EN or AN, not both EN and AN.
      return (mask_ & ~(kR | kAL | kAN | kEN | kNeutralsAndMarks)) == 0 &&
             (last & (kR | kAL | kEN | kAN)) != 0 && (mask_ & (kEN | kAN)) != (kEN | kAN);
    }
    return false;  // rule 1: the first character is L, R or AL
  }

 private:
  bool empty_ = true;
  BidiClass first_ = BidiClass::left_to_right;
  BidiClass last_ = BidiClass::left_to_right;
  std::uint32_t mask_ = 0;
};

// Buffers reused from label to label, so that a name of many labels allocates once.
struct Scratch {
  std::vector<char32_t> code_points;
  std::u16string unicode;
  std::vector<std::pair<char32_t, std::uint32_t>> pending;  // code point, position
  std::vector<std::uint32_t> tree;
};

// RFC 3492 Punycode.
constexpr std::uint32_t kBase = 36;
constexpr std::uint32_t kTMin = 1;
constexpr std::uint32_t kTMax = 26;
constexpr std::uint32_t kSkew = 38;
constexpr std::uint32_t kDamp = 700;
constexpr std::uint32_t kInitialBias = 72;
constexpr char32_t kInitialN = 0x80;

// With at most kMaxEncodedLabel code points below U+110000, every delta stays below
// 0x110000 * (kMaxEncodedLabel + 2) < 2^32, so 32-bit arithmetic (and division) suffices.
static_assert(std::uint64_t{0x110000} * (kMaxEncodedLabel + 2) < (std::uint64_t{1} << 32));

std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first_time) {
  delta = first_time ? delta / kDamp : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + ((kBase - kTMin + 1) * delta) / (delta + kSkew);
}

char punycode_digit(std::uint32_t d) {
  return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
}

void append_variable_length_integer(std::string& out, std::uint32_t q, std::uint32_t bias) {
  for (std::uint32_t k = kBase;; k += kBase) {
    const std::uint32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
    if (q < t) break;
    out += punycode_digit(t + (q - t) % (kBase - t));
    q = (q - t) / (kBase - t);
  }
  out += punycode_digit(q);
}

// The encoder of RFC 3492, 6.3. Its plain form scans the whole label once for every distinct
// code point, which is quadratic in a long label of distinct characters; here the code points
// are visited in sorted order and a Fenwick tree over the positions counts the smaller code
// points before each one, which gives the same deltas in O(n log n).
void append_punycode(const std::vector<char32_t>& input, std::string& out, Scratch& scratch) {
  const std::size_t n = input.size();
  std::vector<std::uint32_t>& tree = scratch.tree;
  tree.assign(n + 1, 0);
  const auto mark = [&](std::size_t position) {
    for (std::size_t i = position + 1; i <= n; i += i & (~i + 1)) ++tree[i];
  };
  const auto marked_before = [&](std::size_t position) {
    std::uint32_t count = 0;
    for (std::size_t i = position; i > 0; i -= i & (~i + 1)) count += tree[i];
    return count;
  };

  auto& pending = scratch.pending;
  pending.clear();
  std::size_t basic = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (input[i] < kInitialN) {
      out += static_cast<char>(input[i]);
      mark(i);
      ++basic;
    } else {
      pending.emplace_back(input[i], static_cast<std::uint32_t>(i));
    }
  }
  if (basic > 0) out += '-';
  std::sort(pending.begin(), pending.end());

  std::uint32_t delta = 0;
  char32_t next = kInitialN;
  std::uint32_t bias = kInitialBias;
  std::uint32_t handled = static_cast<std::uint32_t>(basic);
  for (std::size_t i = 0; i < pending.size();) {
    const char32_t m = pending[i].first;
    delta += (m - next) * (handled + 1);
    // One pass of the plain encoder over the label for code point m: every smaller code point
    // adds one to delta, every m emits delta and starts it again.
    std::size_t from = 0;
    std::size_t j = i;
    for (; j < pending.size() && pending[j].first == m; ++j) {
      const std::size_t position = pending[j].second;
      delta += marked_before(position) - marked_before(from);
      append_variable_length_integer(out, delta, bias);
      ++handled;
      // The bias only matters for a later delta (its divisions are much of the cost of a
      // short label).
      if (handled < n) bias = adapt(delta, handled, handled - 1 == basic);
      delta = 0;
      from = position + 1;
    }
    delta += marked_before(n) - marked_before(from);
    for (std::size_t k = i; k < j; ++k) mark(pending[k].second);
    ++delta;
    next = m + 1;
    i = j;
  }
}

// The parser hands over valid UTF-8; anything else becomes U+FFFD, which is disallowed.
std::u16string utf16_from_utf8(std::string_view in) {
  std::u16string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b = static_cast<unsigned char>(in[i]);
    char32_t c = 0xFFFD;
    std::size_t length = 1;
    if (b < 0x80) {
      c = b;
    } else if (b >= 0xC2 && b <= 0xF4) {
      length = b < 0xE0 ? 2 : (b < 0xF0 ? 3 : 4);
      char32_t value = b & (0x7F >> length);
      bool valid = i + length <= in.size();
      for (std::size_t k = 1; valid && k < length; ++k) {
        const auto next = static_cast<unsigned char>(in[i + k]);
        valid = (next & 0xC0) == 0x80;
        value = (value << 6) | (next & 0x3F);
      }
      const bool shortest = (length == 3 && value >= 0x800) || (length == 4 && value >= 0x10000);
      if (valid && (length == 2 || shortest) && value <= 0x10FFFF &&
          !(value >= 0xD800 && value <= 0xDFFF)) {
        c = value;
      } else {
        length = 1;
      }
    }
    if (c < 0x10000) {
      out += static_cast<char16_t>(c);
    } else {
      out += static_cast<char16_t>(0xD7C0 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
    i += length;
  }
  return out;
}

// The code point at text[i], advancing i past a surrogate pair. The mapping never leaves a
// lone surrogate (it becomes U+FFFD), so one is simply taken as it is.
char32_t next_code_point(std::u16string_view text, std::size_t& i) {
  const char32_t c = text[i];
  if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
      text[i + 1] <= 0xDFFF) {
    ++i;
    return 0x10000 + ((c - 0xD800) << 10) + (text[i] - 0xDC00);
  }
  return c;
}

// Converts one label of the mapped domain and appends its ASCII form. The label's Bidi
// findings go into the domain-wide state, which the caller judges.
bool append_label(std::u16string_view label, const UnicodeData& data, Scratch& scratch,
                  bool& bidi_domain, bool& bidi_ok, std::string& out) {
  if (label.empty()) return true;  // empty labels are not errors with VerifyDnsLength off
  BidiLabel bidi;
  if (label.starts_with(u"xn--")) {
    // Punycode is decoded and checked by ICU; the label itself is the ASCII form.
    if (!data.label_to_unicode(label, scratch.unicode)) return false;
    const std::u16string_view unicode = scratch.unicode;
    // With CheckHyphens off a label must not start with "xn--", and that holds for the
    // decoded label too: "xn--xn---epa" would stand for "xn--é", itself no valid label. Older
    // ICU releases (72 among them) do not check this; checked here, every ICU answers alike.
    if (unicode.starts_with(u"xn--")) return false;
    for (std::size_t i = 0; i < unicode.size(); ++i) {
      bidi.add(data.bidi_class(next_code_point(unicode, i)));
    }
    for (char16_t c : label) {
      if (c >= 0x80) return false;  // ICU reports this as a Punycode error already
      out += static_cast<char>(c);
    }
  } else {
    std::vector<char32_t>& code_points = scratch.code_points;
    code_points.clear();
    bool ascii = true;
    bool joiner = false;
    for (std::size_t i = 0; i < label.size(); ++i) {
      const char32_t c = next_code_point(label, i);
      if (c == 0xFFFD) return false;  // what the mapping makes of a disallowed code point
      ascii = ascii && c < 0x80;
      joiner = joiner || c == 0x200C || c == 0x200D;
      code_points.push_back(c);
      bidi.add(data.bidi_class(c));
    }
    if (ascii) {
      for (char16_t c : label) out += static_cast<char>(c);
    } else {
      if (data.is_mark(code_points.front())) return false;
      // The joiner rules need the joining types of the neighbours: left to ICU.
      if (joiner && !data.label_to_unicode(label, scratch.unicode)) return false;
      if (label.size() > kMaxEncodedLabel) return false;
      out += "xn--";
      append_punycode(code_points, out, scratch);
    }
  }
  bidi_domain = bidi_domain || bidi.is_rtl();
  bidi_ok = bidi_ok && bidi.satisfies_rule();
  return true;
}

}  // namespace

std::optional<std::string> to_ascii(std::string_view utf8_domain, const UnicodeData& data) {
  std::u16string mapped;
  if (!data.map(utf16_from_utf8(utf8_domain), mapped)) return std::nullopt;
  std::string out;
  out.reserve(mapped.size() + mapped.size() / 2);
  Scratch scratch;
  bool bidi_domain = false;
  bool bidi_ok = true;
  const std::u16string_view domain = mapped;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = domain.find(u'.', start);
    const std::size_t end = dot == std::u16string_view::npos ? domain.size() : dot;
    if (!append_label(domain.substr(start, end - start), data, scratch, bidi_domain, bidi_ok,
                      out)) {
      return std::nullopt;
    }
    // Once an RTL label has been seen and some label breaks the Bidi rule, nothing later can
    // save the domain.
    if (bidi_domain && !bidi_ok) return std::nullopt;
    if (dot == std::u16string_view::npos) break;
    out += '.';
    start = dot + 1;
  }
  return out;
}

}  // namespace zelvara::url::uts46
