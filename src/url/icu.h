// The platform's ICU, reached at run time through its stable C API, and the Unicode data that
// domain to ASCII takes from it.
//
// No ICU library is linked and no ICU header is used: the few C functions, types and
// constants needed are declared in icu.cpp from ICU's published C API, and each platform only
// says how the library and its functions are found (icu_linux.cpp, icu_windows.cpp). On Linux
// that is the libicuuc the web engine has already loaded, or else the newest one installed;
// on Windows it is the system's icu.dll. So one binary runs with whatever ICU release the
// system has, and the same code over ICU runs on both platforms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "url/uts46.h"

namespace zelvara::url::icu {

// An ICU library, whose C functions are looked up by their plain names ("uidna_openUTS46")
// whatever decoration the platform's build of ICU gives them.
class Library {
 public:
  virtual ~Library() = default;
  // The function's address, or nullptr when the library has no such function.
  virtual void* function(const char* name) const = 0;
};

// The platform's ICU, found on first use and kept for the life of the process; nullptr when
// the system has none.
const Library* system_library();

// ICU's C ABI, as published in unicode/utypes.h, unicode/uidna.h, unicode/unorm2.h and
// unicode/uchar.h. UChar is a 16-bit code unit, UChar32 a 32-bit int, enums are ints.
namespace c_api {
using UErrorCode = int;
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

using OpenUts46 = UIDNA* (*)(std::uint32_t options, UErrorCode* status);
using CloseUts46 = void (*)(UIDNA* idna);
using LabelToUnicode = std::int32_t (*)(const UIDNA* idna, const char16_t* label,
                                        std::int32_t length, char16_t* dest, std::int32_t capacity,
                                        UIDNAInfo* info, UErrorCode* status);
using GetNormalizer = const UNormalizer2* (*)(const char* package, const char* name, int mode,
                                              UErrorCode* status);
using Normalize = std::int32_t (*)(const UNormalizer2* normalizer, const char16_t* src,
                                   std::int32_t length, char16_t* dest, std::int32_t capacity,
                                   UErrorCode* status);
using CharDirection = int (*)(std::int32_t c);
using CharType = std::int8_t (*)(std::int32_t c);
using GetVersion = void (*)(std::uint8_t version[4]);
}  // namespace c_api

// Domain to ASCII's Unicode data from an ICU library. When there is no library, one of the
// functions is missing or ICU cannot set up its IDNA data, the object is not available and
// every call fails, so every domain that needs IDNA is refused.
class IcuData final : public uts46::UnicodeData {
 public:
  explicit IcuData(const Library* library);
  ~IcuData();
  IcuData(const IcuData&) = delete;
  IcuData& operator=(const IcuData&) = delete;
  bool available() const { return mapping_ != nullptr && labels_ != nullptr; }
  // ICU's major version (72 for ICU 72.1), or 0 when not available.
  int major_version() const { return available() ? major_version_ : 0; }

  bool map(std::u16string_view text, std::u16string& out) const override;
  bool label_to_unicode(std::u16string_view label, std::u16string& out) const override;
  uts46::BidiClass bidi_class(char32_t c) const override;
  bool is_mark(char32_t c) const override;

 private:
  c_api::LabelToUnicode label_to_unicode_ = nullptr;
  c_api::Normalize normalize_ = nullptr;
  c_api::CharDirection char_direction_ = nullptr;
  c_api::CharType char_type_ = nullptr;
  const c_api::UNormalizer2* mapping_ = nullptr;
  c_api::UIDNA* labels_ = nullptr;  // ours: closed with the object, where ICU can close it
  c_api::CloseUts46 close_ = nullptr;
  int major_version_ = 0;
};

#ifndef _WIN32
// How icu_linux.cpp finds ICU's common library, libicuuc.so.NN, whose major version NN is
// also the suffix of every function name in it ("uidna_openUTS46_72").
struct IcuFile {
  std::string path;
  int major_version = 0;
};

// The major version in a file name of ICU's common library: 72 for "libicuuc.so.72" and
// "libicuuc.so.72.1"; nullopt for any other name.
std::optional<int> icuuc_major_version(std::string_view file_name);

// The libicuuc already loaded into this process (by the web engine, in the program).
std::optional<IcuFile> loaded_icuuc();

// The libicuuc of the newest major version in `directory`.
std::optional<IcuFile> newest_icuuc_in(const std::string& directory);
#endif

}  // namespace zelvara::url::icu
