#include <unicode/uidna.h>

#include <string>

#include "url/idna.h"

namespace zelvara::url {
namespace {

const UIDNA* uts46() noexcept {
  // Built once and never changed afterwards; ICU documents the conversion functions as safe to
  // call concurrently on one UIDNA.
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(
        UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return instance;
}

// ICU always reports hyphen placement, empty labels and DNS lengths; with CheckHyphens and
// VerifyDnsLength off those are not errors.
constexpr uint32_t kIgnoredErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

}  // namespace

std::optional<std::string> uts46_to_ascii(std::string_view utf8_domain) {
  const UIDNA* idna = uts46();
  if (idna == nullptr || utf8_domain.size() > 0x7fffffff) return std::nullopt;
  const auto length = static_cast<int32_t>(utf8_domain.size());
  std::string out(utf8_domain.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t written =
        uidna_nameToASCII_UTF8(idna, utf8_domain.data(), length, out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(written), '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(written));
    return out;
  }
  return std::nullopt;
}

}  // namespace zelvara::url
