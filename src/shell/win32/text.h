// UTF-8 and UTF-16 conversions at the Win32 boundary.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelvara::shell::win32 {

// Strict UTF-16 to UTF-8: an unpaired surrogate gives std::nullopt.
std::optional<std::string> to_utf8(std::wstring_view utf16);

// UTF-8 to UTF-16; ill-formed sequences become U+FFFD.
std::wstring to_utf16(std::string_view utf8);

}  // namespace zelvara::shell::win32
