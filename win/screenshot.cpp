// Window pictures as PNG or BMP; see screenshot.h.
#include "win/screenshot.h"

#include <algorithm>
#include <array>
#include <cwctype>
#include <fstream>

#include "platform/text_windows.h"

namespace kalvor {
namespace {

void put_u32_be(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((value >> shift) & 0xff));
}

void put_u32_le(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift <= 24; shift += 8)
    out.push_back(static_cast<char>((value >> shift) & 0xff));
}

void put_u16_le(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>(value >> 8));
}

std::uint32_t crc32(const std::string& bytes, std::size_t from) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xffffffffu;
  for (std::size_t i = from; i < bytes.size(); ++i) {
    crc = table[(crc ^ static_cast<std::uint8_t>(bytes[i])) & 0xff] ^ (crc >> 8);
  }
  return crc ^ 0xffffffffu;
}

// One chunk: length, type, data, CRC of type and data.
void put_chunk(std::string& out, const char* type, const std::string& data) {
  put_u32_be(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.append(type, 4);
  out += data;
  put_u32_be(out, crc32(out, start));
}

// A zlib stream of `raw` in stored (uncompressed) deflate blocks.
std::string zlib_stored(const std::string& raw) {
  std::string out{"\x78\x01", 2};
  constexpr std::size_t kBlock = 65535;
  std::size_t at = 0;
  do {
    const std::size_t size = std::min(kBlock, raw.size() - at);
    const bool last = at + size == raw.size();
    out.push_back(last ? 1 : 0);
    put_u16_le(out, static_cast<std::uint16_t>(size));
    put_u16_le(out, static_cast<std::uint16_t>(~size & 0xffff));
    out.append(raw, at, size);
    at += size;
  } while (at < raw.size());
  std::uint32_t a = 1, b = 0;
  for (const char c : raw) {
    a = (a + static_cast<std::uint8_t>(c)) % 65521;
    b = (b + a) % 65521;
  }
  put_u32_be(out, (b << 16) | a);
  return out;
}

}  // namespace

RgbImage capture_window(HWND window) {
  RgbImage image;
  RECT client{};
  if (!GetClientRect(window, &client)) return image;
  const int width = client.right;
  const int height = client.bottom;
  if (width <= 0 || height <= 0) return image;
  const HDC source = GetDC(window);
  if (source == nullptr) return image;
  const HDC memory = CreateCompatibleDC(source);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  const HBITMAP bitmap = CreateDIBSection(source, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (memory != nullptr && bitmap != nullptr) {
    const HGDIOBJ old = SelectObject(memory, bitmap);
    if (BitBlt(memory, 0, 0, width, height, source, 0, 0, SRCCOPY)) {
      GdiFlush();
      image.width = width;
      image.height = height;
      image.pixels.resize(static_cast<std::size_t>(width) * height * 3);
      const auto* bgrx = static_cast<const std::uint8_t*>(bits);
      for (std::size_t i = 0, n = static_cast<std::size_t>(width) * height; i < n; ++i) {
        image.pixels[i * 3 + 0] = bgrx[i * 4 + 2];
        image.pixels[i * 3 + 1] = bgrx[i * 4 + 1];
        image.pixels[i * 3 + 2] = bgrx[i * 4 + 0];
      }
    }
    SelectObject(memory, old);
  }
  if (bitmap != nullptr) DeleteObject(bitmap);
  if (memory != nullptr) DeleteDC(memory);
  ReleaseDC(window, source);
  return image;
}

std::string png_file_bytes(const RgbImage& image) {
  std::string out{"\x89PNG\r\n\x1a\n", 8};
  std::string header;
  put_u32_be(header, static_cast<std::uint32_t>(image.width));
  put_u32_be(header, static_cast<std::uint32_t>(image.height));
  header +=
      std::string{"\x08\x02\x00\x00\x00", 5};  // 8 bits, RGB, deflate, no filter, no interlace
  put_chunk(out, "IHDR", header);
  std::string raw;
  const std::size_t row = static_cast<std::size_t>(image.width) * 3;
  raw.reserve((row + 1) * image.height);
  for (int y = 0; y < image.height; ++y) {
    raw.push_back('\0');  // filter type None
    raw.append(reinterpret_cast<const char*>(image.pixels.data()) + y * row, row);
  }
  put_chunk(out, "IDAT", zlib_stored(raw));
  put_chunk(out, "IEND", {});
  return out;
}

std::string bmp_file_bytes(const RgbImage& image) {
  const std::size_t row = (static_cast<std::size_t>(image.width) * 3 + 3) & ~std::size_t{3};
  const std::uint32_t data_size = static_cast<std::uint32_t>(row * image.height);
  std::string out = "BM";
  put_u32_le(out, 14 + 40 + data_size);
  put_u32_le(out, 0);
  put_u32_le(out, 14 + 40);
  put_u32_le(out, 40);
  put_u32_le(out, static_cast<std::uint32_t>(image.width));
  put_u32_le(out, static_cast<std::uint32_t>(image.height));  // bottom-up
  put_u16_le(out, 1);
  put_u16_le(out, 24);
  put_u32_le(out, 0);  // BI_RGB
  put_u32_le(out, data_size);
  put_u32_le(out, 3780);  // 96 dpi in pixels per metre
  put_u32_le(out, 3780);
  put_u32_le(out, 0);
  put_u32_le(out, 0);
  for (int y = image.height - 1; y >= 0; --y) {
    const std::uint8_t* rgb = image.pixels.data() + static_cast<std::size_t>(y) * image.width * 3;
    std::string line;
    for (int x = 0; x < image.width; ++x) {
      line.push_back(static_cast<char>(rgb[x * 3 + 2]));
      line.push_back(static_cast<char>(rgb[x * 3 + 1]));
      line.push_back(static_cast<char>(rgb[x * 3 + 0]));
    }
    line.resize(row, '\0');
    out += line;
  }
  return out;
}

Result save_screenshot(HWND window, const std::filesystem::path& file) {
  const RgbImage image = capture_window(window);
  if (image.pixels.empty()) return Result::failure(system_error_text(GetLastError()));
  std::wstring extension = file.extension().wstring();
  for (wchar_t& c : extension) c = static_cast<wchar_t>(towlower(c));
  const std::string bytes = extension == L".bmp" ? bmp_file_bytes(image) : png_file_bytes(image);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return Result::failure("cannot write " + utf8_from_wide(file.wstring()));
  return Result::success();
}

}  // namespace kalvor
