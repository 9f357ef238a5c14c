/*
 * Converts between UTF-8 and UTF-16 by decoding one code point at a time and encoding it again for
 * the other side. The public functions do all the checking; the append helpers rely on it and
 * encode whatever they are given. Bad input is treated differently in each direction: to_utf8
 * gives up on the whole string, while to_utf16 substitutes and carries on.
 */
#include "shell/win32/text.h"

#include <cstdint>

namespace zelvara::shell::win32 {

namespace {

// Expects a code point up to U+10FFFF that is no surrogate. U+20AC takes the three-byte branch and
// gives E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void append_utf16(std::wstring& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<wchar_t>(cp);
  } else {
    // The 20 bits left after the subtraction are split in halves: U+1F600 becomes F600, giving
    // D83D and DE00.
    cp -= 0x10000;
    out += static_cast<wchar_t>(0xD800 + (cp >> 10));
    out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
  }
}

}  // namespace

std::optional<std::string> to_utf8(std::wstring_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char32_t unit = static_cast<char16_t>(utf16[i]);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 == utf16.size()) return std::nullopt;
      const char32_t low = static_cast<char16_t>(utf16[i + 1]);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // The reverse of the split in append_utf16: D83D DE00 gives 10000 + F400 + 200 = 1F600.
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return std::nullopt;
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

std::wstring to_utf16(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<std::uint8_t>(utf8[i]);
    int length = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
      length = 1, cp = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      // C0 and C1 could only start overlong forms. They, stray continuation bytes and F5 upwards
      // match no branch and keep length 0, which marks them invalid.
      length = 2, cp = lead & 0x1Fu, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, cp = lead & 0x0Fu, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, cp = lead & 0x07u, minimum = 0x10000;
    }
    // The length is checked before any continuation byte is read, so a sequence cut off at the end
    // stays within the view.
    bool valid = length > 0 && i + static_cast<std::size_t>(length) <= utf8.size();
    for (int k = 1; valid && k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(utf8[i + static_cast<std::size_t>(k)]);
      if ((next & 0xC0) != 0x80) {
        valid = false;
      } else {
        cp = (cp << 6) | (next & 0x3Fu);
      }
    }
    // The minimum catches overlong forms: E0 80 80 decodes to 0, below 0x800.
    if (valid && (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) {
      valid = false;
    }
    if (!valid) {
      out += L'\xFFFD';
      // Only one byte is skipped, so a good character after a broken lead survives: E2 41 gives
      // U+FFFD and then "A".
      ++i;
      continue;
    }
    append_utf16(out, cp);
    i += static_cast<std::size_t>(length);
  }
  return out;
}

}  // namespace zelvara::shell::win32
