// 24-bit BMP files for the logo tests and benchmark: the headers of a bottom-up
// picture and its pixels, each given by a callback from its column and its row
// as stored (bottom row first), or one grey; and the little-endian fields read
// back from such a file.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace report_test {

// Blue, green, red of the pixel at column x of stored row y.
using PixelFn = std::function<std::array<unsigned char, 3>(int x, int y)>;

inline std::vector<unsigned char> Bmp24(int w, int h, const PixelFn& pixel) {
  const int row = (w * 3 + 3) & ~3;
  std::vector<unsigned char> out(54 + static_cast<std::size_t>(row) * h, 0);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  out[0] = 'B';
  out[1] = 'M';
  put32(2, static_cast<std::uint32_t>(out.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<std::uint32_t>(w));
  put32(22, static_cast<std::uint32_t>(h));
  out[26] = 1;
  out[28] = 24;
  put32(34, static_cast<std::uint32_t>(row * h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto bgr = pixel(x, y);
      unsigned char* p = &out[54 + static_cast<std::size_t>(y) * row + static_cast<std::size_t>(x) * 3];
      p[0] = bgr[0];
      p[1] = bgr[1];
      p[2] = bgr[2];
    }
  return out;
}

inline std::vector<unsigned char> GreyBmp(int w, int h, unsigned char grey = 0x80) {
  return Bmp24(w, h, [grey](int, int) { return std::array<unsigned char, 3>{grey, grey, grey}; });
}

inline std::uint32_t U32(const std::vector<unsigned char>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

inline std::uint16_t U16(const std::vector<unsigned char>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// "WxHxBITS" of a BMP file's header, or "short" for fewer bytes than a header.
inline std::string BmpShape(const std::vector<unsigned char>& b) {
  if (b.size() < 54) return "short";
  return std::to_string(U32(b, 18)) + "x" + std::to_string(U32(b, 22)) + "x" + std::to_string(U16(b, 28));
}

}  // namespace report_test
