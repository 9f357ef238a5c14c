// UTS #46 ToASCII done label by label, in time linear in the length of the domain.
//
// ICU's whole-name conversion writes each converted label back into the middle of the name,
// moving everything after it, so a name of many short international labels takes time that
// grows with the square of its length (a 1 MiB host took seconds). Here the domain is mapped
// once, split at its dots, and each label is checked and Punycode-encoded on its own; the one
// check that spans labels, CheckBidi, is gathered across the labels and applied at the end.
// The Unicode data comes from the platform's ICU through UnicodeData (see icu.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelvara::url::uts46 {

// Bidi_Class values, numbered as ICU's UCharDirection.
enum class BidiClass : int {
  left_to_right = 0,          // L
  right_to_left = 1,          // R
  european_number = 2,        // EN
  european_separator = 3,     // ES
  european_terminator = 4,    // ET
  arabic_number = 5,          // AN
  common_separator = 6,       // CS
  paragraph_separator = 7,    // B
  segment_separator = 8,      // S
  white_space = 9,            // WS
  other_neutral = 10,         // ON
  right_to_left_arabic = 13,  // AL
  nonspacing_mark = 17,       // NSM
  boundary_neutral = 18,      // BN
  // The explicit embeddings, overrides and isolates (11, 12, 14 to 16, 19 to 22) are allowed
  // in no label and need no names.
};

// What the conversion needs from the platform's Unicode implementation.
class UnicodeData {
 public:
  virtual ~UnicodeData() = default;

  // The mapping step of UTS #46 Processing with UseSTD3ASCIIRules off and nontransitional
  // processing, followed by NFC. Disallowed code points come out as U+FFFD. False when the
  // implementation fails.
  virtual bool map(std::u16string_view text, std::u16string& out) const = 0;

  // Processing of one label as ToUnicode does it (Punycode decoded for "xn--" labels, every
  // validity criterion with CheckJoiners on, CheckBidi and CheckHyphens off). Returns the
  // label's Unicode form in `out`, or false on any error.
  virtual bool label_to_unicode(std::u16string_view label, std::u16string& out) const = 0;

  virtual BidiClass bidi_class(char32_t c) const = 0;

  // General_Category is Mark (Mn, Mc or Me).
  virtual bool is_mark(char32_t c) const = 0;
};

// How one call of an ICU function that writes UTF-16 into the caller's buffer went.
enum class Fill { done, buffer_too_small, failed };

// Calls `call(buffer, capacity, length)` with a buffer of `first_capacity` code units and, when
// ICU finds it too small, once more with the length ICU asked for. True with the result in `out`.
template <typename Call>
bool fill_utf16(std::u16string& out, std::size_t first_capacity, Call call) {
  out.resize(first_capacity);
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::int32_t length = -1;
    const Fill fill = call(out.data(), static_cast<std::int32_t>(out.size()), length);
    if (fill == Fill::failed || length < 0) return false;
    out.resize(static_cast<std::size_t>(length));
    if (fill == Fill::done) return true;
  }
  return false;
}

// UTS #46 ToASCII of a UTF-8 domain, with the options that idna.h names, using `data`.
// Results equal those of ICU's uidna_nameToASCII with the same options, ICU's Punycode
// limit included (a non-ASCII label of more than 1000 UTF-16 code units fails).
std::optional<std::string> to_ascii(std::string_view utf8_domain, const UnicodeData& data);

}  // namespace zelvara::url::uts46
