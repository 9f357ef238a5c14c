/*
 * Loads an icon resource from the running executable and turns it into RGBA pixels. The icon is
 * split into a colour and a mask bitmap, the colour rows are copied out and their bytes reordered,
 * and the mask supplies the alpha when the colour bitmap has none. A step that fails returns an
 * error text, and one owner object frees the handles gathered so far.
 */
#include <windows.h>

#include <cstdint>
#include <vector>

#include "app/platform.h"

namespace zelvara::app {
namespace {

constexpr int icon_group_id = 32512;

// Releases whatever the icon reading acquired, on every path.
struct IconResources {
  HICON icon = nullptr;
  ICONINFO info{};
  HDC screen = nullptr;
  // Members that were never filled are still null after an early return, hence the tests.
  // GetIconInfo creates both bitmaps for the caller, so they are deleted separately from the icon.
  ~IconResources() {
    if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
    if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
    if (icon != nullptr) DestroyIcon(icon);
    if (screen != nullptr) ReleaseDC(nullptr, screen);
  }
};

// Reads a bitmap as 32-bit top-down BGRA rows of `width` × `height`.
bool read_bitmap(HDC dc, HBITMAP bitmap, int width, int height, std::vector<std::uint8_t>& out) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  // A negative height asks for rows from top to bottom; a positive one would give the image upside
  // down.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  // At 32 bits a pixel the rows need no padding, so 32 × 32 takes 4,096 bytes.
  out.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
  return GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), out.data(), &info, DIB_RGB_COLORS) ==
         height;
}

}  // namespace

std::expected<core::RgbaImage, std::string> read_default_window_icon() {
  // The process is not DPI-aware yet, so this is the 96-DPI large-icon size: 32 × 32.
  int width = GetSystemMetrics(SM_CXICON);
  int height = GetSystemMetrics(SM_CYICON);
  if (width <= 0) width = 32;
  if (height <= 0) height = 32;

  IconResources resources;
  resources.icon = static_cast<HICON>(LoadImageW(
      GetModuleHandleW(nullptr), MAKEINTRESOURCEW(icon_group_id), IMAGE_ICON, width, height, 0));
  if (resources.icon == nullptr) {
    return std::unexpected("the icon resource cannot be loaded (error " +
                           std::to_string(GetLastError()) + ")");
  }
  if (!GetIconInfo(resources.icon, &resources.info)) {
    return std::unexpected(std::string("the icon cannot be read"));
  }
  // A black-and-white icon has only a mask bitmap.
  if (resources.info.hbmColor == nullptr) {
    return std::unexpected(std::string("the icon has no colour image"));
  }
  resources.screen = GetDC(nullptr);
  std::vector<std::uint8_t> bgra;
  if (resources.screen == nullptr ||
      !read_bitmap(resources.screen, resources.info.hbmColor, width, height, bgra)) {
    return std::unexpected(std::string("the icon's pixels cannot be read"));
  }

  core::RgbaImage image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.pixels.resize(bgra.size());
  bool has_alpha = false;
  // Swaps blue and red: the bytes 10, 20, 30, 255 become 30, 20, 10, 255.
  for (std::size_t i = 0; i < bgra.size(); i += 4) {
    image.pixels[i + 0] = bgra[i + 2];
    image.pixels[i + 1] = bgra[i + 1];
    image.pixels[i + 2] = bgra[i + 0];
    image.pixels[i + 3] = bgra[i + 3];
    has_alpha = has_alpha || bgra[i + 3] != 0;
  }
  if (!has_alpha) {
    // An icon without alpha: the AND mask says where it is transparent (1) or opaque (0).
    std::vector<std::uint8_t> mask;
    if (resources.info.hbmMask == nullptr ||
        !read_bitmap(resources.screen, resources.info.hbmMask, width, height, mask)) {
      return std::unexpected(std::string("the icon's mask cannot be read"));
    }
    // The one-bit mask was expanded to black or white pixels, so the first byte of each pixel is
    // enough to tell 0 from 1.
    for (std::size_t i = 0; i < mask.size(); i += 4) {
      image.pixels[i + 3] = mask[i] == 0 ? 255 : 0;
    }
  }
  return image;
}

}  // namespace zelvara::app
