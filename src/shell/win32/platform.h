// Pieces of the Win32 backend that the tests reach directly.
#pragma once

#include <windows.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_context.h"
#include "core/assets.h"
#include "core/navigation.h"
#include "core/title_bar.h"

namespace zelvara::shell::win32 {

// The answer to a request for the local asset host, ready for CreateWebResourceResponse.
struct LocalResponse {
  int status = 404;
  std::wstring reason;
  std::wstring headers;  // "Name: value" lines separated by CRLF
  std::string body;
};

// Answers a request URI that the local-asset filter caught. The URI is parsed with our URL
// parser; only http and https on the local asset host, each on its default port, are served,
// everything else gets 404 so that no such request ever reaches the network.
LocalResponse answer_local_request(std::string_view request_uri, const core::AssetTable& assets,
                                   std::string_view content_security_policy);

// The address of the first document: an app-relative asset path under the local asset host.
std::wstring initial_content_address(std::string_view initial_content);

using DwmSetWindowAttributeFunction = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);

// A title-bar attribute setter for `window` that calls `set` with the value by address and a
// size of 4 bytes.
core::SetWindowAttribute make_window_attribute_setter(HWND window,
                                                      DwmSetWindowAttributeFunction set);

// The missing-runtime task dialog. Blocks until it is dismissed; a click on the download link
// opens the address with `launcher`.
inline constexpr std::wstring_view runtime_download_address =
    L"https://developer.microsoft.com/microsoft-edge/webview2/";
void show_missing_runtime_dialog(core::Launcher& launcher) noexcept;

// An HICON (straight alpha, 32 bits) made from an RGBA image, or null.
HICON icon_from_rgba(const core::RgbaImage& image) noexcept;

// Declares per-monitor DPI awareness: version 2 where the system offers it, else the older
// per-monitor or system-wide forms. Returns the form that was accepted (2, 1, 0) or -1.
int declare_dpi_awareness() noexcept;

// The system's description of a Win32 or COM error, with the code in hex.
std::string describe_error(HRESULT error);

}  // namespace zelvara::shell::win32
