// The default-program launcher and the title-bar attribute setter of the Win32 backend.
#include <dwmapi.h>
#include <shellapi.h>
#include <windows.h>

#include <memory>

#include "shell/shell.h"
#include "shell/win32/platform.h"
#include "shell/win32/text.h"
#include "url/url.h"

namespace zelvara::shell {

namespace {

class ShellLauncher final : public core::Launcher {
 public:
  bool open(std::string_view uri) override {
    // The policy already filtered the scheme; check again on our own parse, since whatever
    // reaches ShellExecute is run by whatever program the system associates with it.
    const auto url = url::Url::parse(uri);
    if (!url) return false;
    const std::string_view scheme = url->scheme();
    if (scheme != "mailto" && scheme != "https" && scheme != "http") return false;
    const std::wstring address = win32::to_utf16(url->href());
    // ShellExecuteW returns as soon as the start has been requested; the handler gets no
    // console and no standard streams of ours.
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
  }
};

}  // namespace

std::unique_ptr<core::Launcher> make_default_launcher() {
  return std::make_unique<ShellLauncher>();
}

core::SetWindowAttribute window_attribute_setter(NativeHandle handle) {
  return win32::make_window_attribute_setter(static_cast<HWND>(handle), &DwmSetWindowAttribute);
}

}  // namespace zelvara::shell
