/*
 * Parses a URL string into its parts and writes them back as one normalised string. Url::parse
 * trims and repairs the text, then gives a view of it to Parser, whose run() calls a handler for
 * the current state; handlers move the shared position p_, fill in the Url and return the next
 * state until done or failed. Relative input takes missing parts from the base URL. Hosts pass
 * through parse_host, which settles on an IPv6, opaque, IPv4 or domain form. The serialised text
 * and the port text are derived copies, so reserialize() has to follow a change to the parts.
 */
#include "url/url.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "url/idna.h"

namespace zelvara::url {

// The views refer to string literals and stay valid for the life of the program. The return after
// the switch covers a value that matches no case.
std::string_view to_text(ParseErrorKind kind) noexcept {
  switch (kind) {
    case ParseErrorKind::relative_url_without_base:
      return "relative URL without a base";
    case ParseErrorKind::relative_url_with_opaque_base:
      return "relative URL with a base that cannot be a base";
    case ParseErrorKind::empty_host:
      return "empty host";
    case ParseErrorKind::invalid_port:
      return "invalid port number";
    case ParseErrorKind::invalid_ipv4:
      return "invalid IPv4 address";
    case ParseErrorKind::invalid_ipv6:
      return "invalid IPv6 address";
    case ParseErrorKind::invalid_domain_character:
      return "invalid domain character";
    case ParseErrorKind::invalid_international_domain_name:
      return "invalid international domain name";
    case ParseErrorKind::invalid_credentials:
      return "credentials without a host";
    case ParseErrorKind::missing_host:
      return "missing host";
    case ParseErrorKind::invalid_host:
      return "invalid host character";
    case ParseErrorKind::invalid_scheme:
      return "invalid scheme";
  }
  return "invalid URL";
}

std::string_view ParseError::text() const noexcept { return to_text(kind); }

namespace {

constexpr bool is_ascii_alpha(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_hex(char c) noexcept {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr char ascii_lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}
// Plain char may be signed, in which case bytes from 0x80 up are negative; table indexes and range
// checks need them as 0 to 255.
constexpr unsigned char byte_of(char c) noexcept { return static_cast<unsigned char>(c); }
// Expects a character that is_ascii_hex has accepted; anything else falls through to the last line
// and gives a meaningless number.
constexpr int hex_value(char c) noexcept {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// A set of bytes as a table. Every byte >= 0x80 belongs to every percent-encode set, which
// lets the encoder work on UTF-8 bytes instead of code points (the input is valid UTF-8 by then).
struct ByteSet {
  std::array<bool, 256> has{};
  constexpr bool contains(char c) const noexcept { return has[byte_of(c)]; }
};

// The set is taken by value, so the one passed in stays unchanged and a larger set can be built
// from it at compile time.
constexpr ByteSet with(ByteSet s, std::string_view chars) {
  for (char c : chars) s.has[byte_of(c)] = true;
  return s;
}

constexpr ByteSet make_c0_control_set() {
  ByteSet s;
  for (std::size_t i = 0; i < 0x20; ++i) s.has[i] = true;
  for (std::size_t i = 0x7f; i < 256; ++i) s.has[i] = true;
  return s;
}

// The sets build on one another, so a character added to kQuerySet also reaches the special query,
// path and userinfo sets. None of these encode sets holds "%", so escapes already in the input
// pass through and are not encoded twice. The fragment set leaves "#" out, because a later "#" is
// ordinary text there.
constexpr ByteSet kC0ControlSet = make_c0_control_set();
constexpr ByteSet kFragmentSet = with(kC0ControlSet, " \"<>`");
constexpr ByteSet kQuerySet = with(kC0ControlSet, " \"#<>");
constexpr ByteSet kSpecialQuerySet = with(kQuerySet, "'");
constexpr ByteSet kPathSet = with(kQuerySet, "?^`{}");
constexpr ByteSet kUserinfoSet = with(kPathSet, "/:;=@[\\]|");

// The explicit length 17 is needed because the list starts with a NUL: built from the bare
// literal, the view would end at once and the set would be empty.
constexpr ByteSet kForbiddenHost = with(ByteSet{}, std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17));
// Domains are checked after percent-decoding, so a "%" still present is a broken escape or an
// encoded percent sign, and the name is refused.
constexpr ByteSet make_forbidden_domain() {
  ByteSet s = with(kForbiddenHost, "%");
  for (std::size_t i = 0; i < 0x20; ++i) s.has[i] = true;
  s.has[0x7f] = true;
  return s;
}
constexpr ByteSet kForbiddenDomain = make_forbidden_domain();

// Appends to out and never clears it, so callers can build a string in stages. Bytes that need no
// encoding are copied in runs: for "a b" with a set holding the space, "a" is appended, then
// "%20", then the final run "b". The input must not point into out, since appending may move its
// storage.
void percent_encode_into(std::string& out, std::string_view in, const ByteSet& set) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t run = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (!set.contains(in[i])) continue;
    out.append(in.data() + run, i - run);
    const unsigned char b = byte_of(in[i]);
    const char enc[3] = {'%', kHex[b >> 4], kHex[b & 0xf]};
    out.append(enc, 3);
    run = i + 1;
  }
  out.append(in.data() + run, in.size() - run);
}

// Decodes UTF-8 the way the Encoding Standard does: each maximal ill-formed subsequence
// becomes one U+FFFD. Returns false (and leaves `out` alone) when the input is valid.
bool replace_invalid_utf8(std::string_view in, std::string& out) {
  // Gives the length of the well-formed sequence at i, or 0 when there is none, including one cut
  // off by the end of the input.
  auto valid_length = [&](std::size_t i) -> std::size_t {
    const unsigned char b = byte_of(in[i]);
    if (b < 0x80) return 1;
    std::size_t need;
    // The bounds for the first continuation byte depend on the lead byte. After 0xE0 and 0xF0 a
    // raised lower bound rejects overlong forms, after 0xED a lowered upper bound rejects
    // surrogates, and after 0xF4 it stops at U+10FFFF. Later bytes use the plain range 0x80 to
    // 0xBF.
    unsigned char lo = 0x80;
    unsigned char hi = 0xbf;
    if (b >= 0xc2 && b <= 0xdf) {
      need = 1;
    } else if (b >= 0xe0 && b <= 0xef) {
      need = 2;
      if (b == 0xe0) lo = 0xa0;
      if (b == 0xed) hi = 0x9f;
    } else if (b >= 0xf0 && b <= 0xf4) {
      need = 3;
      if (b == 0xf0) lo = 0x90;
      if (b == 0xf4) hi = 0x8f;
    } else {
      return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
      if (i + k >= in.size()) return 0;
      const unsigned char c = byte_of(in[i + k]);
      if (c < lo || c > hi) return 0;
      lo = 0x80;
      hi = 0xbf;
    }
    return need + 1;
  };
  // The length of the ill-formed prefix at i: the lead byte plus the continuation bytes that
  // were still acceptable before the sequence broke off.
  auto bad_length = [&](std::size_t i) -> std::size_t {
    const unsigned char b = byte_of(in[i]);
    std::size_t need = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xbf;
    if (b >= 0xc2 && b <= 0xdf) {
      need = 1;
    } else if (b >= 0xe0 && b <= 0xef) {
      need = 2;
      if (b == 0xe0) lo = 0xa0;
      if (b == 0xed) hi = 0x9f;
    } else if (b >= 0xf0 && b <= 0xf4) {
      need = 3;
      if (b == 0xf0) lo = 0x90;
      if (b == 0xf4) hi = 0x8f;
    }
    // Starting at 1 means the caller always moves forward, even for a stray continuation byte,
    // where need is 0. For E2 82 followed by "A" the result is 2, so the pair becomes one U+FFFD
    // and "A" is kept. For E0 80 it is 1, because 80 is below the bound A0, and the 80 then
    // becomes a second U+FFFD.
    std::size_t k = 1;
    for (; k <= need && i + k < in.size(); ++k) {
      const unsigned char c = byte_of(in[i + k]);
      if (c < lo || c > hi) break;
      lo = 0x80;
      hi = 0xbf;
    }
    return k;
  };
  std::size_t i = 0;
  while (i < in.size()) {
    if (byte_of(in[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = valid_length(i);
    if (len == 0) break;
    i += len;
  }
  // Reaching the end means that nothing was malformed, so the usual case costs no allocation.
  // Otherwise the valid prefix is copied once and the slower loop carries on from the first bad
  // byte.
  if (i == in.size()) return false;
  out.assign(in.data(), i);
  while (i < in.size()) {
    const std::size_t len = valid_length(i);
    if (len != 0) {
      out.append(in.data() + i, len);
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      i += bad_length(i);
    }
  }
  return true;
}

constexpr bool is_special_scheme(std::string_view s) noexcept {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// The -1 can never equal a parsed port, so a scheme without a default keeps whatever port was
// written.
constexpr int default_port(std::string_view s) noexcept {
  if (s == "http" || s == "ws") return 80;
  if (s == "https" || s == "wss") return 443;
  if (s == "ftp") return 21;
  return -1;
}

constexpr bool is_windows_drive_letter(std::string_view s) noexcept {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

constexpr bool is_normalized_windows_drive_letter(std::string_view s) noexcept {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// The two characters count only when a delimiter or the end follows: "C:/x" and "C|" match, while
// "C:x" is an ordinary segment.
constexpr bool starts_with_windows_drive_letter(std::string_view s) noexcept {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Only the first argument is folded, so the second must already be in lower case.
bool equals_ignore_case(std::string_view a, std::string_view lower) noexcept {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != lower[i]) return false;
  }
  return true;
}

bool is_single_dot_segment(std::string_view s) noexcept {
  return s == "." || equals_ignore_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) noexcept {
  // The dot forms have only the lengths 2, 4 and 6, so most segments are dismissed by their size
  // without comparing text.
  switch (s.size()) {
    case 2:
      return s == "..";
    case 4:
      return equals_ignore_case(s, ".%2e") || equals_ignore_case(s, "%2e.");
    case 6:
      return equals_ignore_case(s, "%2e%2e");
    default:
      return false;
  }
}

// The IPv4 number parser. Values are clamped well above 2^32 so that overlong inputs cannot
// overflow and still compare as too large. Returns -1 on failure.
long long parse_ipv4_number(std::string_view s) noexcept {
  // This is what rejects empty parts, as in "1..2": parse_ipv4 does no check of its own for them.
  if (s.empty()) return -1;
  int radix = 10;
  // The prefix picks the base: "0x10" is 16 and "010" is 8, while a lone "0" is too short for
  // either test and stays decimal. After a bare "0x" no digits remain, the loop does not run and
  // the value is 0.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  long long value = 0;
  constexpr long long kClamp = 1LL << 40;
  for (char c : s) {
    int digit;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = hex_value(c);
    } else if (radix == 10 && is_ascii_digit(c)) {
      digit = c - '0';
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = c - '0';
    } else {
      return -1;
    }
    value = std::min(value * radix + digit, kClamp);
  }
  return value;
}

// The host "ends in a number" when its last non-empty label is digits or a valid IPv4 number.
bool ends_in_a_number(std::string_view s) noexcept {
  if (!s.empty() && s.back() == '.') {
    // One trailing dot is ignored, but a host that is just "." has no label to look at.
    if (s.size() == 1) return false;
    s.remove_suffix(1);
  }
  const std::size_t dot = s.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  // The digit test comes first so that "08" counts as a number although it is not valid octal;
  // parse_host then reports a bad IPv4 address instead of accepting a domain. The check for an
  // empty label is needed because all_of is true for an empty range.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
  return parse_ipv4_number(last) >= 0;
}

// Accepts one to four parts, each decimal, octal or hexadecimal. The output is written only on
// success.
bool parse_ipv4(std::string_view s, std::uint32_t& out) noexcept {
  if (!s.empty() && s.back() == '.' && s.size() > 1) s.remove_suffix(1);
  std::array<long long, 4> numbers{};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    const std::string_view part =
        s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // The test stands before the store below, so a fifth part is refused before it could be
    // written past the array.
    if (count == 4) return false;
    const long long n = parse_ipv4_number(part);
    if (n < 0) return false;
    numbers[count++] = n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return false;
  }
  const long long last = numbers[count - 1];
  // The last part fills all the bytes that the earlier ones leave over. With four parts it must be
  // below 256, with three below 65536, with two below 2^24 and with one below 2^32.
  if (last >= (1LL << (8 * (5 - count)))) return false;
  long long ipv4 = last;
  // Earlier parts go to the top bytes in order: "1.2" gives (1 << 24) + 2, which is written as
  // 1.0.0.2.
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  out = static_cast<std::uint32_t>(ipv4);
  return true;
}

std::string serialize_ipv4(std::uint32_t v) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((v >> shift) & 0xff);
    if (shift != 0) out += '.';
  }
  return out;
}

// Takes the text between the brackets. Pieces are stored from the left as they are read, and
// compress remembers the index just after the "::", or -1 if there was none. The array is
// overwritten even when parsing fails, so its contents count only after a true result.
bool parse_ipv6(std::string_view s, std::array<std::uint16_t, 8>& address) noexcept {
  address.fill(0);
  std::size_t piece = 0;
  std::ptrdiff_t compress = -1;
  std::size_t p = 0;
  const std::size_t n = s.size();
  // A leading colon is valid only as part of "::". It counts as one zero piece, so for "::1" the 1
  // is first stored at index 1.
  if (p < n && s[p] == ':') {
    if (p + 1 >= n || s[p + 1] != ':') return false;
    p += 2;
    ++piece;
    compress = static_cast<std::ptrdiff_t>(piece);
  }
  while (p < n) {
    if (piece == 8) return false;
    // The colon that ended the previous piece is already consumed, so a colon here is the second
    // half of "::". Only one "::" is allowed, since two would leave the number of zeros in each
    // unclear.
    if (s[p] == ':') {
      if (compress >= 0) return false;
      ++p;
      ++piece;
      compress = static_cast<std::ptrdiff_t>(piece);
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four digits are read. A fifth is then neither a dot nor a colon, and the address is
    // refused below.
    while (length < 4 && p < n && is_ascii_hex(s[p])) {
      value = value * 16 + static_cast<unsigned>(hex_value(s[p]));
      ++p;
      ++length;
    }
    if (p < n && s[p] == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return false;
      // The digits just read as hexadecimal were the first decimal number, so step back and read
      // them again in base ten.
      p -= length;
      // The embedded address needs two free pieces, so it may begin at index 6 at the latest.
      if (piece > 6) return false;
      int numbers_seen = 0;
      while (p < n) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (s[p] == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return false;
          }
        }
        if (p >= n || !is_ascii_digit(s[p])) return false;
        while (p < n && is_ascii_digit(s[p])) {
          const int number = s[p] - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return false;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return false;
          ++p;
        }
        // Each piece takes two numbers, high byte first: 192.168 becomes 192 * 256 + 168 = 0xC0A8.
        // The index therefore moves on only after the second and fourth number.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return false;
      break;
    }
    if (p < n && s[p] == ':') {
      ++p;
      // A single colon must have something after it, so "1:" fails here, while in "1::" the second
      // colon is still to come.
      if (p >= n) return false;
    } else if (p < n) {
      return false;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // Moves the pieces after the "::" to the end of the array, last one first, and leaves zeros
  // behind. For "1::2" the 2 is at index 2 with piece 3 and compress 2, so one swap brings it to
  // index 7. Without a "::" exactly eight pieces are required.
  if (compress >= 0) {
    auto swaps = static_cast<std::ptrdiff_t>(piece) - compress;
    std::size_t i = 7;
    while (i != 0 && swaps > 0) {
      std::swap(address[i], address[static_cast<std::size_t>(compress + swaps - 1)]);
      --i;
      --swaps;
    }
  } else if (piece != 8) {
    return false;
  }
  return true;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // Compress the first longest run of two or more zero pieces.
  std::ptrdiff_t compress = -1;
  // Starting at 1 leaves a single zero piece uncompressed, and the strict comparison below keeps
  // the first of two equal runs. For 1:0:0:2:0:0:0:3 the run of three wins, giving "1:0:0:2::3".
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = static_cast<std::ptrdiff_t>(i);
    }
    i = j;
  }
  constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (static_cast<std::ptrdiff_t>(i) == compress) {
      // After an earlier piece its separating colon is already in the output, so one more
      // completes the "::"; at the start both are needed.
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    const unsigned v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (v >> shift) & 0xf;
      // Leading zeros are skipped, but the last digit is written in any case so that a zero piece
      // shows as "0".
      if (digit != 0 || started || shift == 0) {
        out += kHex[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// A "%" without two hex digits after it is copied as it stands. The result is raw bytes and need
// not be valid UTF-8.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_ascii_hex(in[i + 1]) && is_ascii_hex(in[i + 2])) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// Finds out whether the text has bytes >= 0x80 and whether it has a tab, LF or CR, eight bytes
// at a time: every URL goes through this before parsing, and almost none has either.
void scan_input(std::string_view text, bool& non_ascii, bool& has_tab_or_newline) noexcept {
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  constexpr std::uint64_t kBelow0E = 0x0E0E0E0E0E0E0E0EULL;
  std::uint64_t high = 0;
  bool maybe_control = false;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    // Copying through memcpy avoids an unaligned read and works for text at any address.
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    high |= word;
    // Sets a byte's top bit when that byte is below 0x0E (exact for bytes below 0x80; a
    // false alarm only costs the exact check below).
    maybe_control |= ((word - kBelow0E) & ~word & kHigh) != 0;
  }
  for (; i < text.size(); ++i) {
    const unsigned char b = byte_of(text[i]);
    high |= b;
    maybe_control |= b < 0x0E;
  }
  non_ascii = (high & kHigh) != 0;
  has_tab_or_newline =
      maybe_control && text.find_first_of(std::string_view("\t\n\r", 3)) != std::string_view::npos;
}

}  // namespace

// The basic URL parser without a state override. Each state is a member function named after
// the state; instead of feeding one code point at a time, the states that collect a run (the
// authority, host, port, a path segment, the query, the fragment) consume it in one step.
class Parser {
 public:
  // The parser keeps a view, a pointer and a reference and copies none of them, so the text, the
  // base and the result must outlive it. The base may be null, and the Url is expected to be
  // freshly constructed, because several handlers append to its fields.
  Parser(std::string_view input, const Url* base, Url& url) noexcept
      : in_(input), base_(base), url_(url) {}

  std::expected<void, ParseError> run();

 private:
  // The path_or_authority state and the two special_authority states are short enough to be
  // handled inside run(); done and failed end its loop.
  enum class State {
    scheme_start,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
    done,
    failed,
  };

  bool eof() const noexcept { return p_ >= in_.size(); }
  char c() const noexcept { return in_[p_]; }
  bool at(char ch) const noexcept { return p_ < in_.size() && in_[p_] == ch; }
  bool at_slash() const noexcept { return at('/') || (special_ && at('\\')); }
  // Looks one character beyond the current one, so it is used together with a test of the current
  // character.
  bool remaining_starts_with(char ch) const noexcept {
    return p_ + 1 < in_.size() && in_[p_ + 1] == ch;
  }
  // Records the reason and returns the failed state in one step, so a handler can simply return
  // the result.
  State fail(ParseErrorKind kind) noexcept {
    error_ = kind;
    return State::failed;
  }

  // Keeps the cached special_ and file_ flags in step with the scheme; they decide whether "\"
  // counts as a slash and how drive letters are treated.
  void set_scheme(std::string_view scheme) {
    url_.scheme_.assign(scheme);
    special_ = is_special_scheme(scheme);
    file_ = scheme == "file";
  }
  // Requires a base. The host kind goes along with the text, because it decides whether the
  // serialised URL has a "//" part.
  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.host_kind_ = base_->host_kind_;
    url_.port_ = base_->port_;
  }
  bool path_is_lone_drive_letter() const noexcept {
    const std::string& path = url_.path_;
    return path.size() == 3 && path[0] == '/' &&
           is_normalized_windows_drive_letter(std::string_view(path).substr(1));
  }
  // Removes the last path segment; a file URL keeps a lone drive letter ("file:///C:/..").
  void shorten_path() {
    if (file_ && path_is_lone_drive_letter()) return;
    // The slash goes too: "/a/b" becomes "/a" and "/a" becomes empty. That fits path(), which puts
    // a slash in front of each segment it adds.
    const std::size_t slash = url_.path_.rfind('/');
    if (slash != std::string::npos) url_.path_.resize(slash);
  }

  State scheme_start();
  State no_scheme();
  State special_relative_or_authority();
  State relative();
  State relative_slash();
  State authority();
  State host();
  State port();
  State file();
  State file_slash();
  State file_host();
  State path_start();
  State path();
  State opaque_path();
  State query();
  State fragment();

  std::string_view in_;
  const Url* base_;
  Url& url_;
  // Index of the next unread character; it may equal the input's length but must not be used to
  // read there.
  std::size_t p_ = 0;
  bool special_ = false;
  bool file_ = false;
  ParseErrorKind error_ = ParseErrorKind::invalid_scheme;
};

namespace {

// Turns the host text into its normal form and kind. Brackets are tested first because IPv6 has
// the same syntax for all schemes. The opaque form is for non-special schemes and gets no
// decoding, lower-casing or IPv4 reading.
std::expected<void, ParseErrorKind> parse_host(std::string_view input, bool is_opaque,
                                               std::string& host, HostKind& kind) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') {
      return std::unexpected(ParseErrorKind::invalid_ipv6);
    }
    std::array<std::uint16_t, 8> address{};
    if (!parse_ipv6(input.substr(1, input.size() - 2), address)) {
      return std::unexpected(ParseErrorKind::invalid_ipv6);
    }
    host = serialize_ipv6(address);
    kind = HostKind::ipv6;
    return {};
  }
  if (is_opaque) {
    // The test runs on the raw text, since encoding with the control set would hide tabs and
    // newlines as escapes.
    if (std::any_of(input.begin(), input.end(),
                    [](char ch) { return kForbiddenHost.contains(ch); })) {
      return std::unexpected(ParseErrorKind::invalid_host);
    }
    host.clear();
    percent_encode_into(host, input, kC0ControlSet);
    kind = host.empty() ? HostKind::empty : HostKind::opaque;
    return {};
  }

  // Domain: percent-decode, then domain to ASCII. An all-ASCII domain is only lower-cased and
  // never reaches the IDNA implementation (which the Windows build may lack); that includes
  // "xn--" labels, which browsers take as written instead of checking their Punycode.
  std::string domain =
      input.find('%') == std::string_view::npos ? std::string(input) : percent_decode(input);
  // Tested after decoding, because "%C3%A9" looks like ASCII until its escapes are resolved.
  const bool ascii =
      std::all_of(domain.begin(), domain.end(), [](char ch) { return byte_of(ch) < 0x80; });
  if (ascii) {
    std::transform(domain.begin(), domain.end(), domain.begin(), ascii_lower);
  } else {
    // Url::parse has already repaired the input text, but percent-decoding can bring in malformed
    // bytes again, for example from "%FF".
    std::string repaired;
    if (!ascii && replace_invalid_utf8(domain, repaired)) domain = std::move(repaired);
    std::optional<std::string> converted = uts46_to_ascii(domain);
    if (!converted || converted->empty()) {
      return std::unexpected(ParseErrorKind::invalid_international_domain_name);
    }
    domain = std::move(*converted);
  }
  // This has to come after decoding and conversion, either of which can produce a delimiter:
  // "a%2Fb" has become "a/b" by now and must not pass as a host.
  if (std::any_of(domain.begin(), domain.end(),
                  [](char ch) { return kForbiddenDomain.contains(ch); })) {
    return std::unexpected(ParseErrorKind::invalid_domain_character);
  }
  if (ends_in_a_number(domain)) {
    std::uint32_t address = 0;
    if (!parse_ipv4(domain, address)) return std::unexpected(ParseErrorKind::invalid_ipv4);
    host = serialize_ipv4(address);
    kind = HostKind::ipv4;
    return {};
  }
  host = std::move(domain);
  kind = HostKind::domain;
  return {};
}

}  // namespace

std::expected<void, ParseError> Parser::run() {
  State state = State::scheme_start;
  while (true) {
    switch (state) {
      case State::scheme_start:
        state = scheme_start();
        break;
      case State::no_scheme:
        state = no_scheme();
        break;
      case State::special_relative_or_authority:
        state = special_relative_or_authority();
        break;
      case State::path_or_authority:
        if (at('/')) {
          ++p_;
          state = State::authority;
        } else {
          state = State::path;
        }
        break;
      case State::relative:
        state = relative();
        break;
      case State::relative_slash:
        state = relative_slash();
        break;
      case State::special_authority_slashes:
        // Missing slashes are a validation error only: "http:example.com" still has a host.
        if (at('/') && remaining_starts_with('/')) p_ += 2;
        state = State::special_authority_ignore_slashes;
        break;
      case State::special_authority_ignore_slashes:
        while (at('/') || at('\\')) ++p_;
        state = State::authority;
        break;
      case State::authority:
        state = authority();
        break;
      case State::host:
        state = host();
        break;
      case State::port:
        state = port();
        break;
      case State::file:
        state = file();
        break;
      case State::file_slash:
        state = file_slash();
        break;
      case State::file_host:
        state = file_host();
        break;
      case State::path_start:
        state = path_start();
        break;
      case State::path:
        state = path();
        break;
      case State::opaque_path:
        state = opaque_path();
        break;
      case State::query:
        state = query();
        break;
      case State::fragment:
        state = fragment();
        break;
      case State::done:
        return {};
      case State::failed:
        return std::unexpected(ParseError{error_});
    }
  }
}

Parser::State Parser::scheme_start() {
  // The scheme start and scheme states: a scheme is an ASCII letter followed by letters,
  // digits, "+", "-" or "." up to a ":"; anything else means the input has no scheme and
  // parsing starts over in the no scheme state.
  if (!in_.empty() && is_ascii_alpha(in_[0])) {
    std::size_t i = 1;
    while (i < in_.size() && (is_ascii_alpha(in_[i]) || is_ascii_digit(in_[i]) || in_[i] == '+' ||
                              in_[i] == '-' || in_[i] == '.')) {
      ++i;
    }
    // The colon alone decides, so "localhost:8080" has the scheme "localhost" and the opaque path
    // "8080". Nothing is written to the Url before the colon is found, which leaves the fallback
    // below a clean start.
    if (i < in_.size() && in_[i] == ':') {
      std::string& scheme = url_.scheme_;
      scheme.assign(in_.data(), i);
      std::transform(scheme.begin(), scheme.end(), scheme.begin(), ascii_lower);
      special_ = is_special_scheme(scheme);
      file_ = scheme == "file";
      p_ = i + 1;
      if (file_) return State::file;
      if (special_ && base_ != nullptr && base_->scheme_ == scheme) {
        return State::special_relative_or_authority;
      }
      if (special_) return State::special_authority_slashes;
      if (at('/')) {
        ++p_;
        return State::path_or_authority;
      }
      // No slash follows a non-special scheme, so the rest is one opaque string, as in "mailto:x",
      // with no segments to resolve.
      url_.opaque_path_ = true;
      return State::opaque_path;
    }
  }
  p_ = 0;
  return State::no_scheme;
}

Parser::State Parser::no_scheme() {
  if (base_ == nullptr) return fail(ParseErrorKind::relative_url_without_base);
  if (base_->opaque_path_) {
    // Only a fragment can be resolved against a URL such as "mailto:x" or "data:,".
    if (!at('#')) return fail(ParseErrorKind::relative_url_with_opaque_base);
    set_scheme(base_->scheme_);
    url_.path_ = base_->path_;
    url_.opaque_path_ = true;
    url_.query_ = base_->query_;
    // The optional has to hold a string before the fragment state runs, because that state
    // dereferences it. The query state relies on the same step wherever it is entered.
    url_.fragment_.emplace();
    ++p_;
    return State::fragment;
  }
  return base_->scheme_ == "file" ? State::file : State::relative;
}

Parser::State Parser::special_relative_or_authority() {
  // Only two forward slashes start a new authority here. "http:/x" against an http base falls
  // through to relative and keeps the base's host.
  if (at('/') && remaining_starts_with('/')) {
    p_ += 2;
    return State::special_authority_ignore_slashes;
  }
  return State::relative;
}

Parser::State Parser::relative() {
  set_scheme(base_->scheme_);
  if (at_slash()) {
    ++p_;
    return State::relative_slash;
  }
  copy_authority_from_base();
  url_.path_ = base_->path_;
  url_.query_ = base_->query_;
  // Empty input yields the base with its query but without its fragment.
  if (eof()) return State::done;
  if (c() == '?') {
    url_.query_.emplace();
    ++p_;
    return State::query;
  }
  if (c() == '#') {
    url_.fragment_.emplace();
    ++p_;
    return State::fragment;
  }
  url_.query_.reset();
  // The base's last segment is replaced, not extended: "c" against "/a/b" leaves "/a", to which
  // the path state adds "/c". Its query is dropped because it belonged to the old path.
  shorten_path();
  return State::path;
}

Parser::State Parser::relative_slash() {
  // A second slash means that the input brings its own authority, so only the scheme comes from
  // the base.
  if (special_ && (at('/') || at('\\'))) {
    ++p_;
    return State::special_authority_ignore_slashes;
  }
  if (at('/')) {
    ++p_;
    return State::authority;
  }
  // A single leading slash keeps the base's authority but none of its path; path_ is still empty
  // here and is built from the root.
  copy_authority_from_base();
  return State::path;
}

Parser::State Parser::authority() {
  // The authority ends at the first "/", "?", "#" (or "\" for special URLs); the user
  // information is everything before its last "@", split at the first ":".
  std::size_t end = p_;
  while (end < in_.size() && in_[end] != '/' && in_[end] != '?' && in_[end] != '#' &&
         !(special_ && in_[end] == '\\')) {
    ++end;
  }
  const std::string_view authority = in_.substr(p_, end - p_);
  const std::size_t at_sign = authority.rfind('@');
  // Extra "@" and ":" characters become part of the credentials in encoded form: "a@b:c:d@host"
  // gives the username "a%40b" and the password "c%3Ad".
  if (at_sign != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at_sign);
    const std::size_t colon = userinfo.find(':');
    percent_encode_into(url_.username_, userinfo.substr(0, colon), kUserinfoSet);
    if (colon != std::string_view::npos) {
      percent_encode_into(url_.password_, userinfo.substr(colon + 1), kUserinfoSet);
    }
    if (at_sign + 1 == authority.size()) return fail(ParseErrorKind::invalid_credentials);
    p_ += at_sign + 1;
  }
  return State::host;
}

Parser::State Parser::host() {
  // A ":" inside brackets belongs to an IPv6 address, not to the port.
  bool inside_brackets = false;
  std::size_t i = p_;
  for (; i < in_.size(); ++i) {
    const char ch = in_[i];
    if (ch == ':' && !inside_brackets) break;
    if (ch == '/' || ch == '?' || ch == '#' || (special_ && ch == '\\')) break;
    if (ch == '[') inside_brackets = true;
    if (ch == ']') inside_brackets = false;
  }
  const std::string_view buffer = in_.substr(p_, i - p_);
  const bool port_follows = i < in_.size() && in_[i] == ':';
  if (buffer.empty() && (port_follows || special_)) return fail(ParseErrorKind::empty_host);
  if (auto r = parse_host(buffer, !special_, url_.host_, url_.host_kind_); !r) {
    return fail(r.error());
  }
  p_ = port_follows ? i + 1 : i;
  return port_follows ? State::port : State::path_start;
}

Parser::State Parser::port() {
  std::size_t i = p_;
  while (i < in_.size() && is_ascii_digit(in_[i])) ++i;
  if (i < in_.size() &&
      !(in_[i] == '/' || in_[i] == '?' || in_[i] == '#' || (special_ && in_[i] == '\\'))) {
    return fail(ParseErrorKind::invalid_port);
  }
  if (i > p_) {
    long value = 0;
    for (std::size_t k = p_; k < i; ++k) {
      value = value * 10 + (in_[k] - '0');
      // Checking after each digit keeps the value from overflowing on long input, while leading
      // zeros stay harmless: "00080" is 80.
      if (value > 65535) return fail(ParseErrorKind::invalid_port);
    }
    if (value == default_port(url_.scheme_)) {
      url_.port_.reset();
    } else {
      url_.port_ = static_cast<std::uint16_t>(value);
    }
  }
  p_ = i;
  return State::path_start;
}

Parser::State Parser::file() {
  set_scheme("file");
  url_.host_.clear();
  url_.host_kind_ = HostKind::empty;
  if (at('/') || at('\\')) {
    ++p_;
    return State::file_slash;
  }
  if (base_ != nullptr && base_->scheme_ == "file") {
    url_.host_ = base_->host_;
    url_.host_kind_ = base_->host_kind_;
    url_.path_ = base_->path_;
    url_.query_ = base_->query_;
    if (eof()) return State::done;
    if (c() == '?') {
      url_.query_.emplace();
      ++p_;
      return State::query;
    }
    if (c() == '#') {
      url_.fragment_.emplace();
      ++p_;
      return State::fragment;
    }
    url_.query_.reset();
    // A drive letter starts a new absolute path rather than resolving against the base.
    if (!starts_with_windows_drive_letter(in_.substr(p_))) {
      shorten_path();
    } else {
      url_.path_.clear();
    }
  }
  return State::path;
}

Parser::State Parser::file_slash() {
  if (at('/') || at('\\')) {
    ++p_;
    return State::file_host;
  }
  if (base_ != nullptr && base_->scheme_ == "file") {
    url_.host_ = base_->host_;
    url_.host_kind_ = base_->host_kind_;
    // "/path" against "file:///C:/x" stays on drive C.
    const std::string& base_path = base_->path_;
    // The search starts after the leading slash and so finds the end of the first segment: for
    // "/C:/x" it is 3 and the segment is "C:". An empty path needs its own case below, because
    // substr(1) on it would throw.
    const std::size_t second = base_path.find('/', 1);
    const std::string_view first_segment =
        base_path.empty() ? std::string_view()
                          : std::string_view(base_path).substr(
                                1, second == std::string::npos ? std::string::npos : second - 1);
    // An input that names a drive itself, such as "/D:/y", overrides the base's drive.
    if (!starts_with_windows_drive_letter(in_.substr(p_)) &&
        is_normalized_windows_drive_letter(first_segment)) {
      url_.path_ += '/';
      url_.path_ += first_segment;
    }
  }
  return State::path;
}

Parser::State Parser::file_host() {
  std::size_t i = p_;
  while (i < in_.size() && in_[i] != '/' && in_[i] != '\\' && in_[i] != '?' && in_[i] != '#') {
    ++i;
  }
  const std::string_view buffer = in_.substr(p_, i - p_);
  // "file://C:/" names a drive, not a host: the path state reads the letter again.
  if (is_windows_drive_letter(buffer)) return State::path;
  if (buffer.empty()) {
    url_.host_.clear();
    url_.host_kind_ = HostKind::empty;
  } else {
    if (auto r = parse_host(buffer, false, url_.host_, url_.host_kind_); !r) {
      return fail(r.error());
    }
    if (url_.host_ == "localhost") {
      url_.host_.clear();
      url_.host_kind_ = HostKind::empty;
    }
  }
  p_ = i;
  return State::path_start;
}

Parser::State Parser::path_start() {
  if (special_) {
    if (at('/') || at('\\')) ++p_;
    return State::path;
  }
  if (at('?')) {
    url_.query_.emplace();
    ++p_;
    return State::query;
  }
  if (at('#')) {
    url_.fragment_.emplace();
    ++p_;
    return State::fragment;
  }
  if (eof()) return State::done;
  if (at('/')) ++p_;
  return State::path;
}

Parser::State Parser::path() {
  std::string& path = url_.path_;
  // Encoding only grows the text, so the rest of the input bounds the unencoded size: one
  // allocation instead of a series of doublings in the common case.
  path.reserve(path.size() + 1 + (in_.size() - p_));
  while (true) {
    std::size_t i = p_;
    while (i < in_.size() && in_[i] != '/' && in_[i] != '?' && in_[i] != '#' &&
           !(special_ && in_[i] == '\\')) {
      ++i;
    }
    // The segment is encoded straight into the path and taken back out if it is a dot
    // segment; the dot forms are compared after encoding, so "%2e" counts as ".".
    const std::size_t mark = path.size();
    path += '/';
    percent_encode_into(path, in_.substr(p_, i - p_), kPathSet);
    // This view points into path, so it must not be read after path is resized; each branch below
    // finishes its test before it changes the string.
    const std::string_view segment = std::string_view(path).substr(mark + 1);
    const bool slash_follows = i < in_.size() && (in_[i] == '/' || in_[i] == '\\');
    // For "/a/b/../c" the path is "/a/b" when ".." is met, becomes "/a", and then "/a/c". If the
    // input ends at the "..", no further segment supplies a slash, so one is added here and the
    // result is "/a/".
    if (is_double_dot_segment(segment)) {
      path.resize(mark);
      shorten_path();
      if (!slash_follows) path += '/';
    } else if (is_single_dot_segment(segment)) {
      path.resize(mark);
      if (!slash_follows) path += '/';
    } else if (file_ && mark == 0 && is_windows_drive_letter(segment)) {
      // The first segment of a file path is a drive written as "C|" or "C:". Index 0 is the slash
      // and 1 the letter, so index 2 is the mark to normalise.
      path[2] = ':';
    }
    p_ = i;
    if (eof()) return State::done;
    if (c() == '?') {
      url_.query_.emplace();
      ++p_;
      return State::query;
    }
    if (c() == '#') {
      url_.fragment_.emplace();
      ++p_;
      return State::fragment;
    }
    // Skips the separator and goes round again, even at the end of the input, where an empty
    // segment adds the final slash of "a/".
    ++p_;
  }
}

Parser::State Parser::opaque_path() {
  std::size_t i = p_;
  while (i < in_.size() && in_[i] != '?' && in_[i] != '#') ++i;
  percent_encode_into(url_.path_, in_.substr(p_, i - p_), kC0ControlSet);
  // A space right before "?" or "#" is encoded so that removing the query or fragment
  // later cannot leave a trailing space that the next parse would strip.
  if (i < in_.size() && i > p_ && in_[i - 1] == ' ') {
    // The control set does not encode spaces, so the last character added is the literal space and
    // can be replaced.
    url_.path_.pop_back();
    url_.path_ += "%20";
  }
  p_ = i;
  if (eof()) return State::done;
  if (c() == '?') {
    url_.query_.emplace();
    ++p_;
    return State::query;
  }
  url_.fragment_.emplace();
  ++p_;
  return State::fragment;
}

Parser::State Parser::query() {
  const std::size_t hash = in_.find('#', p_);
  const std::size_t end = hash == std::string_view::npos ? in_.size() : hash;
  url_.query_->reserve(end - p_);
  // Special schemes also encode the apostrophe in a query; other schemes leave it as written.
  percent_encode_into(*url_.query_, in_.substr(p_, end - p_),
                      special_ ? kSpecialQuerySet : kQuerySet);
  if (hash == std::string_view::npos) return State::done;
  url_.fragment_.emplace();
  p_ = hash + 1;
  return State::fragment;
}

Parser::State Parser::fragment() {
  percent_encode_into(*url_.fragment_, in_.substr(p_), kFragmentSet);
  return State::done;
}

std::expected<Url, ParseError> Url::parse(std::string_view input, const Url* base) {
  // Leading and trailing C0 controls and spaces go, then every tab and newline; a copy is made
  // only when there is something to change. Trimming bytes before decoding is safe (an ASCII
  // byte is never inside a UTF-8 sequence), but tabs and newlines go only after invalid UTF-8
  // has become U+FFFD: removed first, they would join the bytes on either side into a
  // character that was never in the text ("\xC3\t\xA9" is two U+FFFD, not U+00E9).
  std::size_t begin = 0;
  std::size_t end = input.size();
  while (begin < end && byte_of(input[begin]) <= 0x20) ++begin;
  while (end > begin && byte_of(input[end - 1]) <= 0x20) --end;
  std::string_view text = input.substr(begin, end - begin);
  bool non_ascii = false;
  bool has_tab_or_newline = false;
  scan_input(text, non_ascii, has_tab_or_newline);
  // These two strings stay in this scope because text, and with it the parser's view, may point
  // into either of them until run() returns.
  std::string repaired;
  if (non_ascii && replace_invalid_utf8(text, repaired)) text = repaired;
  std::string cleaned;
  if (has_tab_or_newline) {
    cleaned.reserve(text.size());
    for (char ch : text) {
      if (ch != '\t' && ch != '\n' && ch != '\r') cleaned += ch;
    }
    text = cleaned;
  }

  Url url;
  Parser parser(text, base, url);
  // On failure the partly filled Url is discarded, so a caller gets either a complete URL or an
  // error.
  if (auto r = parser.run(); !r) return std::unexpected(r.error());
  url.reserialize();
  return url;
}

void Url::reserialize() {
  std::string out;
  out.reserve(scheme_.size() + username_.size() + password_.size() + host_.size() + path_.size() +
              (query_ ? query_->size() : 0) + (fragment_ ? fragment_->size() : 0) + 16);
  out += scheme_;
  out += ':';
  port_text_.clear();
  if (host_kind_ != HostKind::none) {
    out += "//";
    // A password without a username is still written, as ":pw@", since leaving it out would change
    // the URL on the next parse.
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += host_;
    if (port_) {
      port_text_ = std::to_string(*port_);
      out += ':';
      out += port_text_;
    }
  } else if (!opaque_path_ && path_.size() > 1 && path_[1] == '/') {
    // Without a host, a path whose first segment is empty would read back as an authority
    // ("web+demo://x/"), so "/." keeps it a path.
    out += "/.";
  }
  out += path_;
  if (query_) {
    out += '?';
    out += *query_;
  }
  if (fragment_) {
    out += '#';
    out += *fragment_;
  }
  serialized_ = std::move(out);
}

// The accessors that return views point into this object's strings, so a view must not be used
// after the Url is changed or destroyed.
std::string_view Url::scheme() const noexcept { return scheme_; }
std::string Url::protocol() const { return scheme_ + ':'; }
std::string_view Url::username() const noexcept { return username_; }
std::string_view Url::password() const noexcept { return password_; }
std::string_view Url::hostname() const noexcept { return host_; }
// Reads the text made by reserialize(), which is empty when no port is stored, including when the
// input named the default one.
std::string_view Url::port() const noexcept { return port_text_; }
bool Url::has_host() const noexcept { return host_kind_ != HostKind::none; }

std::string Url::host() const {
  if (!port_) return host_;
  return host_ + ':' + port_text_;
}

std::string Url::pathname() const { return path_; }

// An empty query gives an empty result here even though the serialised URL still shows the "?";
// hash() treats an empty fragment alike.
std::string Url::search() const {
  if (!query_ || query_->empty()) return {};
  return '?' + *query_;
}

std::string Url::hash() const {
  if (!fragment_ || fragment_->empty()) return {};
  return '#' + *fragment_;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    // A blob URL carries the origin of the http(s) URL it was made under.
    auto inner = Url::parse(pathname());
    // The recursion goes one level deep at most, because an http or https URL takes the tuple
    // branch below. Anything else inside a blob URL gives "null".
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (is_special_scheme(scheme_) && scheme_ != "file") {
    std::string out = scheme_ + "://" + host_;
    if (port_) {
      out += ':';
      out += port_text_;
    }
    return out;
  }
  return "null";
}

void Url::set_path_to_root() {
  // An opaque path has no root, and putting "/" in its place would turn a URL such as "mailto:x"
  // into a different kind.
  if (opaque_path_) return;
  path_ = "/";
  reserialize();
}

void Url::clear_query() {
  // Resetting the optional removes the "?" as well; an empty string would leave it in the
  // serialised text.
  query_.reset();
  reserialize();
}

void Url::clear_fragment() {
  fragment_.reset();
  reserialize();
}

}  // namespace zelvara::url
