#pragma once
// A picture of a window's client area as the screen shows it (the frame, which the desktop's
// compositor draws, left out), saved as PNG, or as BMP when the file name ends in ".bmp" (any
// case). The pixels are read through GDI from the window's own device context, so the window
// must be shown and not covered.
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace kalvor {

// `width` x `height` pixels, rows from the top, 3 bytes (red, green, blue) per pixel.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// The picture of the window's client area now; an empty image when it cannot be read.
RgbImage capture_window(HWND window);

// The bytes of a PNG file (8-bit RGB, stored without compression) of `image`.
std::string png_file_bytes(const RgbImage& image);
// The bytes of a BMP file (24-bit, bottom-up) of `image`.
std::string bmp_file_bytes(const RgbImage& image);

// Captures `window` and writes it to `file`; on failure, the reason.
Result save_screenshot(HWND window, const std::filesystem::path& file);

}  // namespace kalvor
