// The Unicode data for UTS #46 from the ICU that the program is linked with.
#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/unorm2.h>

#include <cstdint>
#include <string>

#include "url/idna.h"
#include "url/uts46.h"

namespace zelvara::url {
namespace {

using uts46::BidiClass;

static_assert(static_cast<int>(BidiClass::left_to_right) == U_LEFT_TO_RIGHT);
static_assert(static_cast<int>(BidiClass::right_to_left) == U_RIGHT_TO_LEFT);
static_assert(static_cast<int>(BidiClass::european_number) == U_EUROPEAN_NUMBER);
static_assert(static_cast<int>(BidiClass::european_separator) == U_EUROPEAN_NUMBER_SEPARATOR);
static_assert(static_cast<int>(BidiClass::european_terminator) == U_EUROPEAN_NUMBER_TERMINATOR);
static_assert(static_cast<int>(BidiClass::arabic_number) == U_ARABIC_NUMBER);
static_assert(static_cast<int>(BidiClass::common_separator) == U_COMMON_NUMBER_SEPARATOR);
static_assert(static_cast<int>(BidiClass::paragraph_separator) == U_BLOCK_SEPARATOR);
static_assert(static_cast<int>(BidiClass::segment_separator) == U_SEGMENT_SEPARATOR);
static_assert(static_cast<int>(BidiClass::white_space) == U_WHITE_SPACE_NEUTRAL);
static_assert(static_cast<int>(BidiClass::other_neutral) == U_OTHER_NEUTRAL);
static_assert(static_cast<int>(BidiClass::right_to_left_arabic) == U_RIGHT_TO_LEFT_ARABIC);
static_assert(static_cast<int>(BidiClass::nonspacing_mark) == U_DIR_NON_SPACING_MARK);
static_assert(static_cast<int>(BidiClass::boundary_neutral) == U_BOUNDARY_NEUTRAL);

// ICU always reports hyphen placement, empty labels and DNS lengths; with CheckHyphens and
// VerifyDnsLength off those are not errors.
constexpr uint32_t kIgnoredErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

uts46::Fill fill_of(UErrorCode status) {
  if (status == U_BUFFER_OVERFLOW_ERROR) return uts46::Fill::buffer_too_small;
  return U_FAILURE(status) ? uts46::Fill::failed : uts46::Fill::done;
}

class IcuData final : public uts46::UnicodeData {
 public:
  IcuData() {
    UErrorCode status = U_ZERO_ERROR;
    // The normaliser behind ICU's own UTS #46 implementation: the IDNA mapping and NFC.
    mapping_ = unorm2_getInstance(nullptr, "uts46", UNORM2_COMPOSE, &status);
    // Bidi is judged across the whole domain by the caller, so not per label here.
    labels_ = uidna_openUTS46(
        UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE | UIDNA_CHECK_CONTEXTJ,
        &status);
    if (U_FAILURE(status)) {
      mapping_ = nullptr;
      labels_ = nullptr;
    }
  }
  bool available() const { return mapping_ != nullptr && labels_ != nullptr; }

  bool map(std::u16string_view text, std::u16string& out) const override {
    if (text.size() > INT32_MAX / 4) return false;
    // Most text maps to itself or shrinks; a longer result costs a second pass.
    return uts46::fill_utf16(
        out, text.size() + 16, [&](char16_t* buffer, int32_t capacity, int32_t& length) {
          UErrorCode status = U_ZERO_ERROR;
          length = unorm2_normalize(mapping_, text.data(), static_cast<int32_t>(text.size()),
                                    buffer, capacity, &status);
          return fill_of(status);
        });
  }

  bool label_to_unicode(std::u16string_view label, std::u16string& out) const override {
    if (label.size() > INT32_MAX / 4) return false;
    return uts46::fill_utf16(
        out, label.size() * 2 + 16, [&](char16_t* buffer, int32_t capacity, int32_t& length) {
          UErrorCode status = U_ZERO_ERROR;
          UIDNAInfo info = UIDNA_INFO_INITIALIZER;
          length = uidna_labelToUnicode(labels_, label.data(), static_cast<int32_t>(label.size()),
                                        buffer, capacity, &info, &status);
          if (status != U_BUFFER_OVERFLOW_ERROR && (info.errors & ~kIgnoredErrors) != 0) {
            return uts46::Fill::failed;
          }
          return fill_of(status);
        });
  }

  BidiClass bidi_class(char32_t c) const override {
    return static_cast<BidiClass>(u_charDirection(static_cast<UChar32>(c)));
  }

  bool is_mark(char32_t c) const override {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0;
  }

 private:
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
