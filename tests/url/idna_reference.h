// ICU's own whole-name UTS #46 ToASCII with the options of url/idna.h: the reference that the
// label-by-label conversion is checked against. Its time grows with the square of the number
// of labels, so it is only for inputs of test size. It uses the same ICU as the program, found
// at run time (url/icu.h), and declares the one more function it needs from ICU's C API.
//
// Older ICU releases (72 among them) do not refuse a Punycode label that decodes to one starting
// with "xn--"; the reference adds that check to what any ICU gives, as the program does.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "url/icu.h"

namespace zelvara::url::testing_data {

inline std::optional<std::string> whole_name_to_ascii(std::string_view utf8_domain) {
  using namespace icu::c_api;
  using NameToAscii =
      std::int32_t (*)(const UIDNA* idna, const char* name, std::int32_t length, char* dest,
                       std::int32_t capacity, UIDNAInfo* info, UErrorCode* status);
  struct Reference {
    UIDNA* idna = nullptr;
    NameToAscii name_to_ascii = nullptr;
    LabelToUnicode label_to_unicode = nullptr;
  };
  static const Reference reference = [] {
    const icu::Library* library = icu::system_library();
    if (library == nullptr) return Reference{};
    const auto open = reinterpret_cast<OpenUts46>(library->function("uidna_openUTS46"));
    const auto convert = reinterpret_cast<NameToAscii>(library->function("uidna_nameToASCII_UTF8"));
    const auto decode = reinterpret_cast<LabelToUnicode>(library->function("uidna_labelToUnicode"));
    if (open == nullptr || convert == nullptr || decode == nullptr) return Reference{};
    UErrorCode status = 0;
    // Nontransitional ToASCII and ToUnicode, CheckBidi and CheckContextJ.
    UIDNA* opened = open(0x10 | 0x20 | 0x4 | 0x8, &status);
    return status > 0 ? Reference{} : Reference{opened, convert, decode};
  }();
  // Empty label, label and name too long, and the three hyphen errors: with CheckHyphens and
  // VerifyDnsLength off these are not errors.
  constexpr std::uint32_t kIgnoredErrors = 0x01 | 0x02 | 0x04 | 0x08 | 0x10 | 0x20;
  constexpr UErrorCode kBufferOverflow = 15;
  if (reference.idna == nullptr) return std::nullopt;
  std::string out(utf8_domain.size() * 4 + 64, '\0');
  while (true) {
    UErrorCode status = 0;
    UIDNAInfo info{sizeof(UIDNAInfo), 0, 0, 0, 0, 0};
    const std::int32_t written = reference.name_to_ascii(
        reference.idna, utf8_domain.data(), static_cast<std::int32_t>(utf8_domain.size()),
        out.data(), static_cast<std::int32_t>(out.size()), &info, &status);
    if (status == kBufferOverflow) {
      out.resize(static_cast<std::size_t>(written));
      continue;
    }
    if (status > 0 || (info.errors & ~kIgnoredErrors) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(written));
    break;
  }
  std::size_t start = 0;
  while (start <= out.size()) {
    const std::size_t dot = std::min(out.find('.', start), out.size());
    const std::string_view label = std::string_view(out).substr(start, dot - start);
    if (label.starts_with("xn--")) {
      const std::u16string wide(label.begin(), label.end());
      std::u16string decoded(wide.size() * 2 + 16, u'\0');
      UErrorCode status = 0;
      UIDNAInfo info{sizeof(UIDNAInfo), 0, 0, 0, 0, 0};
      const std::int32_t written = reference.label_to_unicode(
          reference.idna, wide.data(), static_cast<std::int32_t>(wide.size()), decoded.data(),
          static_cast<std::int32_t>(decoded.size()), &info, &status);
      // A label that ICU itself made from Unicode may be too long for it to decode again (it
      // then gives the label back unchanged, with an error); such a label stands for what the
      // input had there, which did not start with "xn--".
      if (status <= 0 && written >= 0 && (info.errors & ~kIgnoredErrors) == 0) {
        decoded.resize(static_cast<std::size_t>(written));
        if (decoded.starts_with(u"xn--")) return std::nullopt;
      }
    }
    start = dot + 1;
  }
  return out;
}

}  // namespace zelvara::url::testing_data
