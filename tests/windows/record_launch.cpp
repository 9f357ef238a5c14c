// Stands in for the system's default browser and mail program: appends "launch=" and the
// address it was started with to the file named by ZELVARA_FAKE_RUNTIME_LOG, which it inherits
// from the program that launched it.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  wchar_t log_path[MAX_PATH] = L"";
  if (GetEnvironmentVariableW(L"ZELVARA_FAKE_RUNTIME_LOG", log_path, MAX_PATH) == 0) return 3;
  const std::wstring line = std::wstring(L"launch=") + argv[1] + L"\n";
  const int size = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), utf8.data(), size,
                      nullptr, nullptr);
  FILE* log = _wfopen(log_path, L"ab");
  if (log == nullptr) return 4;
  std::fwrite(utf8.data(), 1, utf8.size(), log);
  std::fclose(log);
  return 0;
}
