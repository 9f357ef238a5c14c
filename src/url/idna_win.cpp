// UTS #46 ToASCII on Windows through the system's ICU (icu.dll, part of Windows 10 1903 and
// later). There is no import library for it in mingw-w64, so the three functions we use are
// declared here from ICU's public C API and resolved at run time; where icu.dll is missing,
// every international domain fails and the parser reports it.
#include <windows.h>

#include <cstdint>
#include <string>

#include "url/idna.h"

namespace zelvara::url {
namespace {

// ICU's C ABI, as published in unicode/uidna.h and unicode/utypes.h.
using UErrorCode = int;
constexpr UErrorCode u_zero_error = 0;
constexpr UErrorCode u_buffer_overflow_error = 15;
constexpr bool u_failure(UErrorCode code) { return code > u_zero_error; }

struct UIDNA;
struct UIDNAInfo {
  std::int16_t size;
  std::int8_t is_transitional_different;
  std::int8_t reserved_b3;
  std::uint32_t errors;
  std::int32_t reserved_i2;
  std::int32_t reserved_i3;
};
static_assert(sizeof(UIDNAInfo) == 16);

constexpr std::uint32_t uidna_check_bidi = 4;
constexpr std::uint32_t uidna_check_contextj = 8;
constexpr std::uint32_t uidna_nontransitional_to_ascii = 0x10;

// ICU always reports hyphen placement, empty labels and DNS lengths; with CheckHyphens and
// VerifyDnsLength off those are not errors.
constexpr std::uint32_t ignored_errors =
    0x01 /* empty label */ | 0x02 /* label too long */ | 0x04 /* domain name too long */ |
    0x08 /* leading hyphen */ | 0x10 /* trailing hyphen */ | 0x20 /* hyphen 3-4 */;

using OpenUts46 = UIDNA*(__cdecl*)(std::uint32_t options, UErrorCode* status);
using NameToAsciiUtf8 = std::int32_t(__cdecl*)(const UIDNA* idna, const char* name,
                                               std::int32_t length, char* dest,
                                               std::int32_t capacity, UIDNAInfo* info,
                                               UErrorCode* status);

struct Icu {
  NameToAsciiUtf8 name_to_ascii = nullptr;
  const UIDNA* idna = nullptr;
};

template <typename Function>
Function resolve(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

const Icu& icu() noexcept {
  // Loaded once and never unloaded; ICU documents the conversion as safe to call concurrently
  // on one UIDNA. Only System32 is searched, so no icu.dll beside the executable is picked up.
  static const Icu instance = [] {
    Icu loaded;
    HMODULE module = LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return loaded;
    const auto open = resolve<OpenUts46>(module, "uidna_openUTS46");
    const auto name_to_ascii = resolve<NameToAsciiUtf8>(module, "uidna_nameToASCII_UTF8");
    if (open == nullptr || name_to_ascii == nullptr) return loaded;
    UErrorCode status = u_zero_error;
    UIDNA* idna =
        open(uidna_nontransitional_to_ascii | uidna_check_bidi | uidna_check_contextj, &status);
    if (u_failure(status) || idna == nullptr) return loaded;
    loaded.name_to_ascii = name_to_ascii;
    loaded.idna = idna;
    return loaded;
  }();
  return instance;
}

}  // namespace

std::optional<std::string> uts46_to_ascii(std::string_view utf8_domain) {
  const Icu& library = icu();
  if (library.idna == nullptr || utf8_domain.size() > 0x7fffffff) return std::nullopt;
  const auto length = static_cast<std::int32_t>(utf8_domain.size());
  std::string out(utf8_domain.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = u_zero_error;
    UIDNAInfo info{sizeof(UIDNAInfo), 0, 0, 0, 0, 0};
    const std::int32_t written =
        library.name_to_ascii(library.idna, utf8_domain.data(), length, out.data(),
                              static_cast<std::int32_t>(out.size()), &info, &status);
    if (status == u_buffer_overflow_error) {
      out.assign(static_cast<std::size_t>(written), '\0');
      continue;
    }
    if (u_failure(status) || (info.errors & ~ignored_errors) != 0 || written < 0) {
      return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(written));
    return out;
  }
  return std::nullopt;
}

}  // namespace zelvara::url
