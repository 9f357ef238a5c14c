#include <windows.h>

#include <string>

#include "app/platform.h"
#include "shell/win32/text.h"

namespace zelvara::app {

core::EnvironmentValue read_environment_variable(std::string_view name) {
  // GetEnvironmentVariableW sees the live environment block; _wgetenv keeps a copy taken at
  // start-up and misses later changes.
  const std::wstring key = shell::win32::to_utf16(name);
  std::wstring value(256, L'\0');
  while (true) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return {};
      value.clear();
      break;
    }
    if (length < value.size()) {
      value.resize(length);
      break;
    }
    value.assign(length, L'\0');  // the size needed, terminating zero included
  }
  // Windows keeps environment values as UTF-16 without checking them; an unpaired surrogate
  // has no UTF-8 form.
  std::optional<std::string> utf8 = shell::win32::to_utf8(value);
  if (!utf8) return {core::EnvironmentValue::State::not_unicode, {}};
  return {core::EnvironmentValue::State::set, std::move(*utf8)};
}

}  // namespace zelvara::app
