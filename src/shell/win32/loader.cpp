/*
 * Searches the registry for a usable WebView2 runtime, then loads that runtime's DLL and calls its
 * exported entry point directly. The search goes through an injected reader, and a candidate drops
 * out at the first check it fails: folder value, version syntax, minimum version, DLL on disk. The
 * RuntimeInstall that survives carries the DLL path which create_environment loads, so the search
 * has to come first. Nothing is cached, so each search reads the registry again.
 */
#include "shell/win32/loader.h"

#include <charconv>
#include <string>

namespace zelvara::shell::win32 {

namespace {

// Both members point to string literals, so the name copied into RuntimeInstall::channel stays
// valid after the search returns.
struct Channel {
  std::wstring_view name;
  const wchar_t* client_id;
};

// EdgeUpdate client ids of the WebView2 Runtime and of the Edge preview channels, which also
// carry a usable runtime. Edge Stable is deliberately absent: WebView2 does not support it.
constexpr std::array<Channel, 4> channels{{
    {L"stable", L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"},
    {L"beta", L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}"},
    {L"dev", L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}"},
    {L"canary", L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}"},
}};

// Ends in a backslash because the client id is appended to it directly.
constexpr const wchar_t* client_state_key = L"Software\\Microsoft\\EdgeUpdate\\ClientState\\";

#if defined(__aarch64__)
// The architecture is that of this build, not of the machine, because the DLL is loaded into this
// process.
constexpr const wchar_t* runtime_dll = L"EBWebView\\arm64\\EmbeddedBrowserWebView.dll";
#elif defined(__x86_64__)
constexpr const wchar_t* runtime_dll = L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";
#else
constexpr const wchar_t* runtime_dll = L"EBWebView\\x86\\EmbeddedBrowserWebView.dll";
#endif

// Trailing separators go first, so "C:\X\138.0.3351.48\" still yields "138.0.3351.48". The result
// is a view into the argument and must not outlive it.
std::wstring_view last_component(std::wstring_view path) {
  while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.remove_suffix(1);
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring_view::npos ? path : path.substr(slash + 1);
}

bool file_exists(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The entry point inside EmbeddedBrowserWebView.dll. Its first argument is always true; the
// second is 0 for an installed (Evergreen) runtime.
using CreateEnvironmentInternal = HRESULT(STDMETHODCALLTYPE*)(
    bool, int runtime_type, const wchar_t* user_data_folder, IUnknown* options,
    wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace

std::optional<std::wstring> read_registry_string(HKEY hive, const std::wstring& subkey,
                                                 const wchar_t* value_name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(hive, subkey.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::optional<std::wstring> result;
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, value_name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      type == REG_SZ) {
    // The size is in bytes, and the extra character leaves room for a terminator. "86" stored with
    // its zero is 6 bytes, giving a buffer of 4 characters; the second read reports 6 bytes, so 3
    // characters remain and the trailing zero is then dropped.
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    DWORD capacity = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    // The value can change between the two reads, so the type is checked again; data that has
    // outgrown the buffer fails the call and leaves the result empty.
    if (RegQueryValueExW(key, value_name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                         &capacity) == ERROR_SUCCESS &&
        type == REG_SZ) {
      // The stored data may or may not include its terminating zero.
      value.resize(capacity / sizeof(wchar_t));
      while (!value.empty() && value.back() == L'\0') value.pop_back();
      result = std::move(value);
    }
  }
  RegCloseKey(key);
  return result;
}

std::optional<RuntimeVersion> parse_runtime_version(std::wstring_view text) {
  RuntimeVersion version{};
  std::size_t part = 0;
  std::size_t position = 0;
  while (true) {
    // Stops a fifth part before it could be written past the end of the array.
    if (part == version.size()) return std::nullopt;
    const std::size_t end = std::min(text.find(L'.', position), text.size());
    // An empty part covers empty text, a doubled dot and a trailing dot. Nine digits give at most
    // 999999999, which fits 32 bits, so the sum below cannot overflow.
    if (end == position || end - position > 9) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = position; i < end; ++i) {
      if (text[i] < L'0' || text[i] > L'9') return std::nullopt;
      value = value * 10 + static_cast<std::uint32_t>(text[i] - L'0');
    }
    version[part++] = value;
    if (end == text.size()) break;
    position = end + 1;
  }
  if (part != version.size()) return std::nullopt;
  return version;
}

std::optional<RuntimeInstall> find_runtime(const RegistryReader& read) {
  for (const Channel& channel : channels) {
    for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      const std::optional<std::wstring> folder =
          read(hive, std::wstring(client_state_key) + channel.client_id, L"EBWebView");
      if (!folder || folder->empty()) continue;
      const std::wstring_view version_text = last_component(*folder);
      const std::optional<RuntimeVersion> version = parse_runtime_version(version_text);
      if (!version || *version < minimum_runtime_version) continue;
      std::wstring dll_path = *folder;
      // Calling back() is valid because empty folders were skipped above.
      if (dll_path.back() != L'\\' && dll_path.back() != L'/') dll_path += L'\\';
      dll_path += runtime_dll;
      if (!file_exists(dll_path)) continue;
      return RuntimeInstall{*folder, std::wstring(version_text), std::move(dll_path), channel.name,
                            hive == HKEY_CURRENT_USER};
    }
  }
  return std::nullopt;
}

HRESULT create_environment(
    const RuntimeInstall& runtime, const wchar_t* user_data_folder,
    wv2::ICoreWebView2EnvironmentOptions* options,
    wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (handler == nullptr) return E_POINTER;
  // Never freed: the runtime's objects live in this module for the rest of the process.
  HMODULE module = LoadLibraryExW(runtime.dll_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  const auto entry = reinterpret_cast<CreateEnvironmentInternal>(reinterpret_cast<void*>(
      GetProcAddress(module, "CreateWebViewEnvironmentWithOptionsInternal")));
  if (entry == nullptr) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  // The cast works because the options' vtable starts with the IUnknown slots.
  return entry(true, 0, user_data_folder, reinterpret_cast<IUnknown*>(options), handler);
}

}  // namespace zelvara::shell::win32
