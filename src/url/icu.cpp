// Domain to ASCII over the platform's ICU: the one place that calls ICU. The functions come
// from icu::system_library() (icu_linux.cpp, icu_windows.cpp); their C ABI is in icu.h.
#include "url/icu.h"

#include <cstdint>
#include <string>

#include "url/idna.h"
#include "url/uts46.h"

namespace zelvara::url {
namespace icu {
namespace {

using namespace c_api;

constexpr UErrorCode u_zero_error = 0;
constexpr UErrorCode u_buffer_overflow_error = 15;
constexpr bool u_failure(UErrorCode code) { return code > u_zero_error; }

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

uts46::Fill fill_of(UErrorCode status) {
  if (status == u_buffer_overflow_error) return uts46::Fill::buffer_too_small;
  return u_failure(status) ? uts46::Fill::failed : uts46::Fill::done;
}

template <typename Function>
Function resolve(const Library& library, const char* name) {
  return reinterpret_cast<Function>(library.function(name));
}

}  // namespace

IcuData::IcuData(const Library* library) {
  if (library == nullptr) return;
  const auto open = resolve<OpenUts46>(*library, "uidna_openUTS46");
  const auto get_normalizer = resolve<GetNormalizer>(*library, "unorm2_getInstance");
  const auto get_version = resolve<GetVersion>(*library, "u_getVersion");
  close_ = resolve<CloseUts46>(*library, "uidna_close");
  label_to_unicode_ = resolve<LabelToUnicode>(*library, "uidna_labelToUnicode");
  normalize_ = resolve<Normalize>(*library, "unorm2_normalize");
  char_direction_ = resolve<CharDirection>(*library, "u_charDirection");
  char_type_ = resolve<CharType>(*library, "u_charType");
  if (open == nullptr || get_normalizer == nullptr || get_version == nullptr ||
      label_to_unicode_ == nullptr || normalize_ == nullptr || char_direction_ == nullptr ||
      char_type_ == nullptr) {
    return;
  }
  UErrorCode status = u_zero_error;
  // The normaliser behind ICU's own UTS #46 implementation: the IDNA mapping and NFC.
  const UNormalizer2* mapping = get_normalizer(nullptr, "uts46", unorm2_compose, &status);
  // Bidi is judged across the whole domain by the caller, so not per label here.
  UIDNA* labels = u_failure(status)
                      ? nullptr
                      : open(uidna_nontransitional_to_ascii | uidna_nontransitional_to_unicode |
                                 uidna_check_contextj,
                             &status);
  if (u_failure(status) || mapping == nullptr || labels == nullptr) {
    if (labels != nullptr && close_ != nullptr) close_(labels);
    return;
  }
  std::uint8_t version[4] = {};
  get_version(version);
  major_version_ = version[0];
  mapping_ = mapping;
  labels_ = labels;
}

IcuData::~IcuData() {
  if (labels_ != nullptr && close_ != nullptr) close_(labels_);
}

bool IcuData::map(std::u16string_view text, std::u16string& out) const {
  if (!available() || text.size() > INT32_MAX / 4) return false;
  // Most text maps to itself or shrinks; a longer result costs a second pass.
  return uts46::fill_utf16(
      out, text.size() + 16, [&](char16_t* buffer, std::int32_t capacity, std::int32_t& length) {
        UErrorCode status = u_zero_error;
        length = normalize_(mapping_, text.data(), static_cast<std::int32_t>(text.size()), buffer,
                            capacity, &status);
        return fill_of(status);
      });
}

bool IcuData::label_to_unicode(std::u16string_view label, std::u16string& out) const {
  if (!available() || label.size() > INT32_MAX / 4) return false;
  return uts46::fill_utf16(
      out, label.size() * 2 + 16,
      [&](char16_t* buffer, std::int32_t capacity, std::int32_t& length) {
        UErrorCode status = u_zero_error;
        UIDNAInfo info{sizeof(UIDNAInfo), 0, 0, 0, 0, 0};
        length = label_to_unicode_(labels_, label.data(), static_cast<std::int32_t>(label.size()),
                                   buffer, capacity, &info, &status);
        if (status != u_buffer_overflow_error && (info.errors & ~ignored_errors) != 0) {
          return uts46::Fill::failed;
        }
        return fill_of(status);
      });
}

uts46::BidiClass IcuData::bidi_class(char32_t c) const {
  // Without ICU no label gets this far; a class no rule allows keeps it that way.
  if (!available()) return static_cast<uts46::BidiClass>(31);
  return static_cast<uts46::BidiClass>(char_direction_(static_cast<std::int32_t>(c)));
}

bool IcuData::is_mark(char32_t c) const {
  if (!available()) return true;
  const int category = char_type_(static_cast<std::int32_t>(c));
  return category >= u_first_mark_category && category <= u_last_mark_category;
}

}  // namespace icu

namespace {
const icu::IcuData& system_icu_data() {
  // Built once and never changed afterwards; ICU documents both of its objects as safe to use
  // from several threads at once.
  static const icu::IcuData data(icu::system_library());
  return data;
}
}  // namespace

std::optional<std::string> uts46_to_ascii(std::string_view utf8_domain) {
  const icu::IcuData& data = system_icu_data();
  if (!data.available()) return std::nullopt;
  return uts46::to_ascii(utf8_domain, data);
}

int icu_major_version() { return system_icu_data().major_version(); }

}  // namespace zelvara::url
