// Stands in for a running copy of the program while an installer runs: one top-level window of
// the program's window class (ZELVARA_WINDOW_CLASS, read from the shell's sources by the
// build), which closes as the program's own window does when asked with WM_CLOSE. Writes
// "closed" to the file named by its first argument when that happens. With a second argument,
// "stay", it ignores WM_CLOSE, as a copy that hangs would, and only ends when killed.
#include <windows.h>

#include <cstdio>

namespace {

bool stay = false;

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam,
                                  LPARAM lparam) noexcept {
  if (message == WM_CLOSE && stay) return 0;
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2 && !(argc == 3 && lstrcmpW(argv[2], L"stay") == 0)) return 2;
  stay = argc == 3;
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = ZELVARA_WINDOW_CLASS;
  if (RegisterClassW(&window_class) == 0) return 3;
  HWND window = CreateWindowExW(0, ZELVARA_WINDOW_CLASS, L"running copy", WS_OVERLAPPEDWINDOW, 0, 0,
                                320, 200, nullptr, nullptr, window_class.hInstance, nullptr);
  if (window == nullptr) return 4;
  ShowWindow(window, SW_SHOWNORMAL);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  FILE* out = _wfopen(argv[1], L"wb");
  if (out == nullptr) return 5;
  std::fputs("closed\n", out);
  std::fclose(out);
  return 0;
}
