/*
 * Turns the program's own data into what Win32 and WebView2 accept: assets become a status,
 * headers and a body, RGBA pixels become an icon, and error codes become readable text. Strings
 * pass between UTF-8 and UTF-16 through to_utf8 and to_utf16 on the way. Ordinary failures come
 * back as values, such as a 404, a null icon or -1. The functions do not depend on each other's
 * results, but DPI awareness has to be declared before the process creates its first window.
 */
#include "shell/win32/platform.h"

#include <commctrl.h>
#include <shellscalingapi.h>

#include <array>
#include <cstdio>
#include <vector>

#include "shell/win32/text.h"
#include "url/url.h"

namespace zelvara::shell::win32 {

LocalResponse answer_local_request(std::string_view request_uri, const core::AssetTable& assets,
                                   std::string_view content_security_policy) {
  LocalResponse response;
  response.status = 404;
  response.reason = L"Not Found";
  // The same origins that the navigation decision and the page script take for the program's
  // own: what is served here is exactly what counts as local there.
  static const std::vector<core::LocalOrigin> local = core::local_host_origins();
  const auto url = url::Url::parse(request_uri);
  // An unparsable URI, the empty string included, and a foreign origin both leave with the 404
  // prepared above. The order matters: url may only be dereferenced once it is known to hold a
  // value.
  if (!url || !core::is_local_origin(*url, local)) return response;
  // Only the path takes part in the lookup, so a query or fragment in the request does not change
  // which asset is served.
  auto asset = core::serve_asset(assets, url->pathname(), content_security_policy);
  if (!asset) return response;
  response.status = 200;
  response.reason = L"OK";
  response.headers = L"Content-Type: " + to_utf16(asset->content_type);
  if (asset->content_security_policy) {
    // The CRLF goes before the second header, not after it, so the block has no trailing line
    // break whether or not a policy is present.
    response.headers +=
        L"\r\nContent-Security-Policy: " + to_utf16(*asset->content_security_policy);
  }
  response.body = std::move(asset->body);
  return response;
}

std::wstring initial_content_address(std::string_view initial_content) {
  // One slash is added below, so leading ones are dropped first: "index.html", "/index.html" and
  // "//index.html" all give the path /index.html, and empty content gives "/".
  while (!initial_content.empty() && initial_content.front() == '/') {
    initial_content.remove_prefix(1);
  }
  return L"http://" + to_utf16(core::local_asset_host) + L"/" + to_utf16(initial_content);
}

core::SetWindowAttribute make_window_attribute_setter(HWND window,
                                                      DwmSetWindowAttributeFunction set) {
  // The window handle and function pointer are copied into the closure, which does not keep the
  // window alive: call it only while the window exists, and with a non-null function.
  return [window, set](std::uint32_t attribute, std::uint32_t value) -> std::int32_t {
    const DWORD data = value;
    return set(window, attribute, &data, sizeof data);
  };
}

namespace {

HRESULT CALLBACK dialog_callback(HWND, UINT notification, WPARAM, LPARAM lparam,
                                 LONG_PTR data) noexcept {
  // The dialog sends other notifications here too. S_OK lets it carry on with its default
  // handling, so the OK button still closes it.
  if (notification != TDN_HYPERLINK_CLICKED) return S_OK;
  try {
    auto* launcher = reinterpret_cast<core::Launcher*>(data);
    // For a link click, lparam points to the HREF text as UTF-16. An address that does not convert
    // is ignored, and no exception may leave through the system's frames that called this.
    if (const auto address = to_utf8(reinterpret_cast<const wchar_t*>(lparam))) {
      launcher->open(*address);
    }
  } catch (...) {
  }
  return S_OK;
}

}  // namespace

void show_missing_runtime_dialog(core::Launcher& launcher) noexcept {
  try {
    const std::wstring address(runtime_download_address);
    const std::wstring content =
        L"Could not find the WebView2 Runtime.\n\nMake sure it is installed or download it "
        L"from <A HREF=\"" +
        address + L"\">" + address +
        L"</A>\n\nYou may have it installed on another user account, but it is not available "
        L"for this one.";
    // The structure holds bare pointers to the content string and the launcher. Both outlive their
    // use because TaskDialogIndirect returns only after the dialog has closed.
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = nullptr;
    // Without the hyperlink flag the A tag would appear as plain text and no click would reach
    // dialog_callback.
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_ENABLE_HYPERLINKS;
    config.dwCommonButtons = TDCBF_OK_BUTTON;
    config.pszWindowTitle = L"Error";
    config.pszMainIcon = TD_ERROR_ICON;
    config.pszContent = content.c_str();
    config.pfCallback = dialog_callback;
    config.lpCallbackData = reinterpret_cast<LONG_PTR>(&launcher);
    TaskDialogIndirect(&config, nullptr, nullptr, nullptr);
  } catch (...) {
  }
}

HICON icon_from_rgba(const core::RgbaImage& image) noexcept {
  const auto width = static_cast<LONG>(image.width);
  const auto height = static_cast<LONG>(image.height);
  // A dimension above the LONG range turns negative in the cast and is refused here. The exact
  // size match keeps the copy loop within the bitmap, which has room for width * height * 4 bytes.
  if (width <= 0 || height <= 0 ||
      image.pixels.size() != std::size_t{image.width} * image.height * 4) {
    return nullptr;
  }
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = width;
  header.bV5Height = -height;  // rows top to bottom, as in the image
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  // On little-endian Windows these masks put the bytes in memory as blue, green, red, alpha, which
  // is why the loop below swaps the first and third byte.
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  // The pixel memory that bits receives belongs to the bitmap and goes away with
  // DeleteObject(color).
  HBITMAP color = CreateDIBSection(screen, reinterpret_cast<const BITMAPINFO*>(&header),
                                   DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (color == nullptr) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  // Rows of 32-bit pixels need no padding, so one run covers the image. The RGBA bytes 10 20 30 FF
  // are written as 30 20 10 FF.
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    out[i + 0] = image.pixels[i + 2];
    out[i + 1] = image.pixels[i + 1];
    out[i + 2] = image.pixels[i + 0];
    out[i + 3] = image.pixels[i + 3];
  }
  // The colour image carries the alpha; the mask only has to exist (all zero: opaque).
  const std::size_t mask_stride = (static_cast<std::size_t>(width) + 15) / 16 * 2;
  // CreateBitmap expects one-bit rows padded to 16 bits: a width of 16 takes 2 bytes a row, a
  // width of 17 takes (17 + 15) / 16 * 2 = 4.
  std::vector<std::uint8_t> mask_bits(mask_stride * static_cast<std::size_t>(height), 0);
  HBITMAP mask = CreateBitmap(width, height, 1, 1, mask_bits.data());
  HICON icon = nullptr;
  if (mask != nullptr) {
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmMask = mask;
    info.hbmColor = color;
    icon = CreateIconIndirect(&info);
    // CreateIconIndirect copies both bitmaps, so they are deleted here whether or not the icon was
    // made.
    DeleteObject(mask);
  }
  DeleteObject(color);
  return icon;
}

int declare_dpi_awareness() noexcept {
  // Resolved at run time: older Windows releases lack the newer functions.
  if (HMODULE user32 = GetModuleHandleW(L"user32.dll")) {
    using SetContext = BOOL(WINAPI*)(HANDLE);
    const auto set_context = reinterpret_cast<SetContext>(
        reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
    if (set_context != nullptr && set_context(reinterpret_cast<HANDLE>(-4))) return 2;
  }
  // The search flag limits loading to the system directory, so a file of the same name beside the
  // program is not picked up.
  if (HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    using SetAwareness = HRESULT(WINAPI*)(PROCESS_DPI_AWARENESS);
    const auto set_awareness = reinterpret_cast<SetAwareness>(
        reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")));
    // A missing export and a refused call are treated alike: both fall through to the system-wide
    // form.
    if (set_awareness != nullptr && SUCCEEDED(set_awareness(PROCESS_PER_MONITOR_DPI_AWARE))) {
      return 1;
    }
  }
  return SetProcessDPIAware() ? 0 : -1;
}

std::string describe_error(HRESULT error) {
  wchar_t* text = nullptr;
  // Inserts are ignored because some system messages contain placeholders such as %1 and no
  // arguments are supplied for them.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // On failure the length is 0 and text stays null, which gives an empty message; LocalFree
  // accepts the null.
  std::wstring message(text != nullptr ? text : L"", length);
  LocalFree(text);
  // System messages usually end in a full stop and a line break. Trimming lets the code follow on,
  // as in "Access is denied (0x80070005)".
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L' ' || message.back() == L'.')) {
    message.pop_back();
  }
  std::array<char, 16> code{};
  std::snprintf(code.data(), code.size(), "0x%08lX", static_cast<unsigned long>(error));
  std::string result = to_utf8(message).value_or("");
  // Without a usable description the code stands alone, as in "error 0x80070005".
  if (result.empty()) return std::string("error ") + code.data();
  return result + " (" + code.data() + ")";
}

}  // namespace zelvara::shell::win32
