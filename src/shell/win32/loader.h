// Our own loader for the installed WebView2 runtime: finds the Evergreen runtime through the
// registry keys its updater writes and calls the runtime's own environment entry point.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/win32/webview2.h"

namespace zelvara::shell::win32 {

using RuntimeVersion = std::array<std::uint32_t, 4>;

// The oldest runtime whose environment entry point takes the arguments we pass.
inline constexpr RuntimeVersion minimum_runtime_version{86, 0, 616, 0};

struct RuntimeInstall {
  std::wstring folder;        // the versioned install folder named by the registry
  std::wstring version;       // its last path component, "138.0.3351.48"
  std::wstring dll_path;      // folder\EBWebView\<arch>\EmbeddedBrowserWebView.dll
  std::wstring_view channel;  // "stable", "beta", "dev" or "canary"
  bool per_user = false;      // found under HKEY_CURRENT_USER
};

// Reads a REG_SZ value; std::nullopt when the key or value is missing or not a string.
using RegistryReader = std::function<std::optional<std::wstring>(
    HKEY hive, const std::wstring& subkey, const wchar_t* value_name)>;

// The real reader: opens the key with KEY_READ | KEY_WOW64_32KEY, as the runtime's updater
// writes its machine-wide keys to the 32-bit view.
std::optional<std::wstring> read_registry_string(HKEY hive, const std::wstring& subkey,
                                                 const wchar_t* value_name);

// "138.0.3351.48" → {138, 0, 3351, 48}; anything else (fewer or more parts, non-digits,
// overflow) → std::nullopt.
std::optional<RuntimeVersion> parse_runtime_version(std::wstring_view text);

// Tries the channels stable, beta, dev, canary, each first machine-wide (HKLM) and then per
// user (HKCU), and returns the first install whose version parses, is at least the minimum and
// whose DLL exists. std::nullopt means no usable runtime is installed.
std::optional<RuntimeInstall> find_runtime(const RegistryReader& read = read_registry_string);

// Loads the runtime DLL (never unloaded) and calls its environment entry point. The handler
// may be called later through the message loop; a failing return means it will not be.
HRESULT create_environment(
    const RuntimeInstall& runtime, const wchar_t* user_data_folder,
    wv2::ICoreWebView2EnvironmentOptions* options,
    wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace zelvara::shell::win32
