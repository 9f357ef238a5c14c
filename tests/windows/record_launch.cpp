// Stands in for the system's default browser and mail program: writes the address it was
// started with to a file of its own in the folder named by ZELVARA_TEST_LAUNCH_DIR, which it
// inherits from the program that launched it. One file per launch, since launches run at the
// same time and Wine's appends are not atomic.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  wchar_t folder[MAX_PATH] = L"";
  if (GetEnvironmentVariableW(L"ZELVARA_TEST_LAUNCH_DIR", folder, MAX_PATH) == 0) return 3;
  const std::wstring path =
      std::wstring(folder) + L"\\launch-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
  const std::wstring line = std::wstring(L"launch=") + argv[1] + L"\n";
  const int size = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), utf8.data(), size,
                      nullptr, nullptr);
  FILE* out = _wfopen(path.c_str(), L"wb");
  if (out == nullptr) return 4;
  std::fwrite(utf8.data(), 1, utf8.size(), out);
  std::fclose(out);
  return 0;
}
