// The Unicode data for UTS #46 on Windows, from the system's ICU (icu.dll, part of Windows 10
// 1903 and later). There is no import library for it in mingw-w64, so the functions we use are
// declared here from ICU's public C API and resolved at run time; where icu.dll or one of them
// is missing, every international domain fails and the parser reports it.
#include <windows.h>

#include <cstdint>
#include <string>

#include "url/idna.h"
#include "url/uts46.h"

namespace zelvara::url {
namespace {

// ICU's C ABI, as published in unicode/utypes.h, unicode/uidna.h, unicode/unorm2.h and
// unicode/uchar.h. UChar is a 16-bit code unit, UChar32 a 32-bit int, enums are ints.
using UErrorCode = int;
constexpr UErrorCode u_zero_error = 0;
constexpr UErrorCode u_buffer_overflow_error = 15;
constexpr bool u_failure(UErrorCode code) { return code > u_zero_error; }

struct UIDNA;
struct UNormalizer2;
struct UIDNAInfo {
  std::int16_t size;
  std::int8_t is_transitional_different;
  std::int8_t reserved_b3;
  std::uint32_t errors;
  std::int32_t reserved_i2;
  std::int32_t reserved_i3;
};
static_assert(sizeof(UIDNAInfo) == 16);

constexpr std::uint32_t uidna_check_contextj = 8;
constexpr std::uint32_t uidna_nontransitional_to_ascii = 0x10;
constexpr std::uint32_t uidna_nontransitional_to_unicode = 0x20;
constexpr int unorm2_compose = 0;
// UCharCategory: U_NON_SPACING_MARK, U_ENCLOSING_MARK and U_COMBINING_SPACING_MARK.
constexpr int u_first_mark_category = 6;
constexpr int u_last_mark_category = 8;

// ICU always reports hyphen placement, empty labels and DNS lengths; with CheckHyphens and
// VerifyDnsLength off those are not errors.
constexpr std::uint32_t ignored_errors =
    0x01 /* empty label */ | 0x02 /* label too long */ | 0x04 /* domain name too long */ |
    0x08 /* leading hyphen */ | 0x10 /* trailing hyphen */ | 0x20 /* hyphen 3-4 */;

using OpenUts46 = UIDNA*(__cdecl*)(std::uint32_t options, UErrorCode* status);
using LabelToUnicode = std::int32_t(__cdecl*)(const UIDNA* idna, const char16_t* label,
                                              std::int32_t length, char16_t* dest,
                                              std::int32_t capacity, UIDNAInfo* info,
                                              UErrorCode* status);
using GetNormalizer = const UNormalizer2*(__cdecl*)(const char* package, const char* name, int mode,
                                                    UErrorCode* status);
using Normalize = std::int32_t(__cdecl*)(const UNormalizer2* normalizer, const char16_t* src,
                                         std::int32_t length, char16_t* dest, std::int32_t capacity,
                                         UErrorCode* status);
using CharDirection = int(__cdecl*)(std::int32_t c);
using CharType = std::int8_t(__cdecl*)(std::int32_t c);

uts46::Fill fill_of(UErrorCode status) {
  if (status == u_buffer_overflow_error) return uts46::Fill::buffer_too_small;
  return u_failure(status) ? uts46::Fill::failed : uts46::Fill::done;
}

template <typename Function>
Function resolve(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

class IcuData final : public uts46::UnicodeData {
 public:
  IcuData() {
    // Loaded once and never unloaded. Only System32 is searched, so no icu.dll beside the
    // executable is picked up.
    HMODULE module = LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return;
    const auto open = resolve<OpenUts46>(module, "uidna_openUTS46");
    const auto get_normalizer = resolve<GetNormalizer>(module, "unorm2_getInstance");
    label_to_unicode_ = resolve<LabelToUnicode>(module, "uidna_labelToUnicode");
    normalize_ = resolve<Normalize>(module, "unorm2_normalize");
    char_direction_ = resolve<CharDirection>(module, "u_charDirection");
    char_type_ = resolve<CharType>(module, "u_charType");
    if (open == nullptr || get_normalizer == nullptr || label_to_unicode_ == nullptr ||
        normalize_ == nullptr || char_direction_ == nullptr || char_type_ == nullptr) {
      return;
    }
    UErrorCode status = u_zero_error;
    // The normaliser behind ICU's own UTS #46 implementation: the IDNA mapping and NFC.
    const UNormalizer2* mapping = get_normalizer(nullptr, "uts46", unorm2_compose, &status);
    // Bidi is judged across the whole domain by the caller, so not per label here.
    UIDNA* labels = open(
        uidna_nontransitional_to_ascii | uidna_nontransitional_to_unicode | uidna_check_contextj,
        &status);
    if (u_failure(status) || mapping == nullptr || labels == nullptr) return;
    mapping_ = mapping;
    labels_ = labels;
  }
  bool available() const { return mapping_ != nullptr && labels_ != nullptr; }

  bool map(std::u16string_view text, std::u16string& out) const override {
    if (text.size() > INT32_MAX / 4) return false;
    // Most text maps to itself or shrinks; a longer result costs a second pass.
    return uts46::fill_utf16(
        out, text.size() + 16,
        [&](char16_t* buffer, std::int32_t capacity, std::int32_t& length) {
          UErrorCode status = u_zero_error;
          length = normalize_(mapping_, text.data(), static_cast<std::int32_t>(text.size()),
                              buffer, capacity, &status);
          return fill_of(status);
        });
  }

  bool label_to_unicode(std::u16string_view label, std::u16string& out) const override {
    if (label.size() > INT32_MAX / 4) return false;
    return uts46::fill_utf16(
        out, label.size() * 2 + 16,
        [&](char16_t* buffer, std::int32_t capacity, std::int32_t& length) {
          UErrorCode status = u_zero_error;
          UIDNAInfo info{sizeof(UIDNAInfo), 0, 0, 0, 0, 0};
          length = label_to_unicode_(labels_, label.data(),
                                     static_cast<std::int32_t>(label.size()), buffer, capacity,
                                     &info, &status);
          if (status != u_buffer_overflow_error && (info.errors & ~ignored_errors) != 0) {
            return uts46::Fill::failed;
          }
          return fill_of(status);
        });
  }

  uts46::BidiClass bidi_class(char32_t c) const override {
    return static_cast<uts46::BidiClass>(char_direction_(static_cast<std::int32_t>(c)));
  }

  bool is_mark(char32_t c) const override {
    const int category = char_type_(static_cast<std::int32_t>(c));
    return category >= u_first_mark_category && category <= u_last_mark_category;
  }

 private:
  LabelToUnicode label_to_unicode_ = nullptr;
  Normalize normalize_ = nullptr;
  CharDirection char_direction_ = nullptr;
  CharType char_type_ = nullptr;
  const UNormalizer2* mapping_ = nullptr;
  UIDNA* labels_ = nullptr;
};

}  // namespace

std::optional<std::string> uts46_to_ascii(std::string_view utf8_domain) {
  // Built once and never changed afterwards; ICU documents both objects as safe to use from
  // several threads at once.
  static const IcuData data;
  if (!data.available()) return std::nullopt;
  return uts46::to_ascii(utf8_domain, data);
}

}  // namespace zelvara::url
