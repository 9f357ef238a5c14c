// The environment-options object handed to the runtime: additional browser arguments and the
// runtime version the program is written against.
#pragma once

#include <string>

#include "shell/win32/com.h"

namespace zelvara::shell::win32 {

// The shell's own browser arguments: no out-of-process UI for the Edge-only features that a
// single-site client does not want.
inline constexpr const wchar_t* default_browser_arguments =
    L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";

// A new options object with one reference owned by the caller. Getters answer with strings
// from CoTaskMemAlloc (the runtime frees them) and null for an unset string.
// `target_version` must be a real runtime version: the runtime rejects null and implausible
// values.
ComPtr<wv2::ICoreWebView2EnvironmentOptions> make_environment_options(
    std::wstring additional_browser_arguments, std::wstring target_version);

// Live options objects, for the reference-counting tests.
long live_environment_options() noexcept;

}  // namespace zelvara::shell::win32
