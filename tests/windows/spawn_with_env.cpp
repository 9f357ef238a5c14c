// Runs a program with one environment variable set to a UTF-16 value that may hold unpaired
// surrogates, which no Unix shell can pass to a Windows process.
//
// Usage: spawn_with_env NAME VALUE PROGRAM [ARGUMENTS...]
// In VALUE, \uXXXX stands for the UTF-16 code unit XXXX. Exits with the program's status.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

std::wstring decode_escapes(const wchar_t* text) {
  std::wstring out;
  for (const wchar_t* p = text; *p != L'\0'; ++p) {
    if (p[0] == L'\\' && p[1] == L'u' && std::wcslen(p) >= 6) {
      out += static_cast<wchar_t>(std::wcstoul(std::wstring(p + 2, 4).c_str(), nullptr, 16));
      p += 5;
    } else {
      out += *p;
    }
  }
  return out;
}

std::wstring quote(const wchar_t* argument) {
  std::wstring out = L"\"";
  for (const wchar_t* p = argument; *p != L'\0'; ++p) {
    if (*p == L'"') out += L'\\';
    out += *p;
  }
  return out + L"\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return 125;
  const std::wstring value = decode_escapes(argv[2]);
  if (!SetEnvironmentVariableW(argv[1], value.c_str())) return 125;
  std::wstring command_line = quote(argv[3]);
  for (int i = 4; i < argc; ++i) command_line += L" " + quote(argv[i]);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(argv[3], command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return 126;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 127;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}
