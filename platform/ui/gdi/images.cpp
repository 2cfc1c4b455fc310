// LoadImageW and LoadBitmapW: bitmap resources (a BMP file without its file
// header, as the resource compiler stores them) and BMP files, decoded into
// 32-bit DIB sections; icons through the icon loader.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/base/codepage.h"
#include "platform/resource/resource.h"
#include "platform/ui/gdi/icon-files.h"
#include "platform/ui/gdi/wingdi.h"

namespace {

// Caps both sides read from a header, so width times height stays at or below 2^28, which fits a
// 32-bit int.
constexpr int kMaxSide = 16384;

// Copies the bytes because a field may sit at an unaligned address, such as the DWORD at offset 10
// of a BMP file. It checks no bounds, so callers test the size first.
template <typename T>
T Read(const BYTE* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// A packed DIB: info header, palette (none for 24 and 32 bits), pixels. The
// result is top-down 0xAARRGGBB words with an opaque fourth byte.
bool DecodeDib(const BYTE* data, std::size_t size, std::size_t pixelOffset, int& width, int& height,
               std::vector<std::uint32_t>& out) {
  if (size < 40) return false;
  const DWORD headerSize = Read<DWORD>(data);
  const LONG w = Read<LONG>(data + 4);
  const LONG rawHeight = Read<LONG>(data + 8);
  const WORD bits = Read<WORD>(data + 14);
  const DWORD compression = Read<DWORD>(data + 16);
  // The height's range is tested before it is negated below, since the lowest LONG has no positive
  // counterpart. Palette depths and compressed data are refused here, before width, height or out
  // is touched.
  if (headerSize < 40 || headerSize > size || w <= 0 || w > kMaxSide || rawHeight == 0 || rawHeight < -kMaxSide ||
      rawHeight > kMaxSide || (bits != 24 && bits != 32) || compression != BI_RGB)
    return false;
  const LONG h = rawHeight < 0 ? -rawHeight : rawHeight;
  const std::size_t bytes = bits / 8u;
  // Rows are padded to a multiple of four bytes: three 24-bit pixels take 9 bytes and occupy 12.
  const std::size_t stride = (bytes * static_cast<std::size_t>(w) + 3) / 4 * 4;
  // A pixelOffset of 0 means the pixels follow the header directly.
  const std::size_t start = pixelOffset ? pixelOffset : headerSize;
  // Testing start first keeps the unsigned subtraction from wrapping round.
  if (start > size || size - start < stride * static_cast<std::size_t>(h)) return false;
  width = w;
  height = h;
  out.assign(static_cast<std::size_t>(w) * h, 0);
  for (LONG y = 0; y < h; ++y) {
    // A positive height means the last row is stored first: with h = 2, output row 0 comes from
    // stored row 1.
    const BYTE* row = data + start + stride * static_cast<std::size_t>(rawHeight > 0 ? h - 1 - y : y);
    for (LONG x = 0; x < w; ++x) {
      const BYTE* p = row + bytes * static_cast<std::size_t>(x);
      out[static_cast<std::size_t>(y) * w + x] = 0xFF000000u | p[2] << 16 | p[1] << 8 | p[0];
    }
  }
  return true;
}

// A cx or cy of 0 keeps that side's own size independently of the other, so a 3 x 2 image with cx
// 6 and cy 0 becomes 6 x 2.
HBITMAP MakeBitmap(int width, int height, const std::vector<std::uint32_t>& pixels, int cx, int cy) {
  const int outW = cx > 0 ? cx : width;
  const int outH = cy > 0 ? cy : height;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = outW;
  // The negative height makes the section top-down, the order of `pixels`, so rows need no
  // flipping.
  info.bmiHeader.biHeight = -outH;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap) return nullptr;
  auto* dst = static_cast<std::uint32_t*>(bits);
  // Scaling takes the nearest source pixel.
  for (int y = 0; y < outH; ++y)
    for (int x = 0; x < outW; ++x) {
      // From 3 pixels to 6, x = 5 gives 5 * 3 / 6 = 2, the last column. As x stays below outW, the
      // result stays below width; the 64-bit product avoids overflow.
      const auto sx = static_cast<std::size_t>(static_cast<long long>(x) * width / outW);
      const auto sy = static_cast<std::size_t>(static_cast<long long>(y) * height / outH);
      dst[static_cast<std::size_t>(y) * outW + x] = pixels[sy * static_cast<std::size_t>(width) + sx];
    }
  return bitmap;
}

}  // namespace

HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags) {
  if (!name || cx < 0 || cy < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (type == IMAGE_ICON) return platform::ui::detail::LoadIconImage(instance, name, cx, cy, flags);
  if (type != IMAGE_BITMAP) {
    SetLastError(type == IMAGE_CURSOR ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  if (flags & LR_LOADFROMFILE) {
    // With LR_LOADFROMFILE the name is read as a string, which an integer id is not.
    if (IS_INTRESOURCE(name)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    const std::string path = platform::Utf8FromWide(name, platform::LoneSurrogate::kReplace);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    const std::vector<BYTE> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The pixel offset at byte 10 counts from the start of the file, while DecodeDib starts after
    // the 14-byte file header: 54 becomes 40. An offset below 14 becomes 0, so the pixels are
    // taken from right after the info header. The size test comes first because the reads rely on
    // it.
    if (file.size() < 14 || file[0] != 'B' || file[1] != 'M' ||
        !DecodeDib(file.data() + 14, file.size() - 14,
                   Read<DWORD>(file.data() + 10) >= 14 ? Read<DWORD>(file.data() + 10) - 14 : 0, width, height,
                   pixels)) {
      SetLastError(ERROR_INVALID_DATA);
      return nullptr;
    }
  } else {
    HRSRC resource = FindResourceW(instance, name, RT_BITMAP);
    // No error is set here, so the caller sees the one FindResourceW left.
    if (!resource) return nullptr;
    const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(instance, resource)));
    if (!data || !DecodeDib(data, SizeofResource(instance, resource), 0, width, height, pixels)) {
      SetLastError(ERROR_INVALID_DATA);
      return nullptr;
    }
  }
  return MakeBitmap(width, height, pixels, cx, cy);
}

HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name) {
  return static_cast<HBITMAP>(LoadImageW(instance, name, IMAGE_BITMAP, 0, 0, 0));
}
