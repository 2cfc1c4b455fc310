// Icons from .ico files and from a module's icon resources (a group that lists
// images of several sizes, each image an icon resource of its own): the image
// nearest the size asked for, decoded from its DIB (with the AND mask below
// the colours) or PNG form.
#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/codepage.h"
#include "platform/resource/resource.h"
#include "platform/ui/gdi/icon-files.h"
#include "platform/ui/gdi/icons.h"
#include "platform/ui/user/metrics.h"

namespace {

// Turns the bytes of an icon image into an icon handle. LoadIconImage reads a directory from a
// file or a resource group, has Choose pick an entry, and hands that entry's bytes to DecodeImage,
// which uses the PNG or the DIB decoder. Both decoders fill a CIconImage with 0xAARRGGBB pixels,
// top row first, with straight colours; Scale then fits it to the size asked for and MakeIcon
// registers it. LoadSharedIcon wraps the resource path in a cache. The constant bounds the sides
// of a DIB and of the finished icon.
constexpr int kMaxSide = 1024;

// Reads little-endian, byte by byte, so the data needs no alignment: bytes 34 12 give 0x1234.
std::uint32_t U16(const BYTE* p) { return static_cast<std::uint32_t>(p[0] | p[1] << 8); }
std::uint32_t U32(const BYTE* p) { return U16(p) | U16(p + 2) << 16; }

// Cairo pulls the bytes through a callback that advances a CReader; the resulting surface is then
// copied out pixel by pixel.
bool DecodePng(const BYTE* data, std::size_t size, platform::ui::CIconImage& out) {
  struct CReader {
    const BYTE* p;
    std::size_t left;
  } reader{data, size};
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* buffer, unsigned int length) {
        auto* r = static_cast<CReader*>(closure);
        // Asking for more than is left fails the read, and with it the surface's status, instead
        // of running past the buffer.
        if (length > r->left) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(buffer, r->p, length);
        r->p += length;
        r->left -= length;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader);
  // On failure cairo still returns a surface object, which carries the error, so the status is
  // tested here and the surface is destroyed on both paths.
  const bool ok = cairo_surface_status(s) == CAIRO_STATUS_SUCCESS;
  if (ok) {
    cairo_surface_flush(s);
    out.width = cairo_image_surface_get_width(s);
    out.height = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* bytes = cairo_image_surface_get_data(s);
    // Without an alpha channel the top byte of a pixel means nothing, so such images are taken as
    // opaque.
    const bool alpha = cairo_image_surface_get_format(s) == CAIRO_FORMAT_ARGB32;
    out.pixels.assign(static_cast<std::size_t>(out.width) * out.height, 0);
    for (int y = 0; y < out.height; ++y)
      for (int x = 0; x < out.width; ++x) {
        std::uint32_t p;
        std::memcpy(&p, bytes + static_cast<std::size_t>(y) * stride + x * 4, 4);
        // Dividing by alpha undoes the premultiplication, rounded to nearest: alpha 128 with a
        // stored 64 gives (64 * 255 + 64) / 128 = 128. Alpha 0 yields 0, which avoids dividing by
        // zero.
        const std::uint32_t a = alpha ? p >> 24 : 0xFF;
        // Cairo keeps premultiplied colours; icons keep straight ones.
        auto c = [a](std::uint32_t v) { return a ? std::min<std::uint32_t>(255, (v * 255 + a / 2) / a) : 0; };
        out.pixels[static_cast<std::size_t>(y) * out.width + x] =
            a << 24 | c((p >> 16) & 0xFF) << 16 | c((p >> 8) & 0xFF) << 8 | c(p & 0xFF);
      }
  }
  cairo_surface_destroy(s);
  return ok && out.width > 0 && out.height > 0;
}

// A DIB whose height counts the colour rows and the AND mask's rows.
bool DecodeDib(const BYTE* data, std::size_t size, platform::ui::CIconImage& out) {
  // The fixed header is 40 bytes, and the fields below are read from it before anything else is
  // checked.
  if (size < 40) return false;
  const std::uint32_t header = U32(data);
  const auto w = static_cast<std::int32_t>(U32(data + 4));
  const auto doubled = static_cast<std::int32_t>(U32(data + 8));
  const std::uint32_t bits = U16(data + 14), compression = U32(data + 16), used = U32(data + 32);
  // Only bottom-up, uncompressed images pass. The limits on the sides also keep the size
  // arithmetic below small, and an odd height cannot be split into colour rows and mask rows.
  if (header < 40 || header > size || w <= 0 || w > kMaxSide || doubled <= 0 || doubled > 2 * kMaxSide ||
      doubled % 2 || compression != 0 || (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32))
    return false;
  const int h = doubled / 2;
  // A used count of 0 means a full palette, and a larger count than the depth can index is cut
  // down to it.
  const std::size_t colours = bits <= 8 ? (used ? std::min<std::uint32_t>(used, 1u << bits) : 1u << bits) : 0;
  // Rows are padded to 4 bytes: 10 pixels of 24 bits are 240 bits, which takes 32 bytes, and the
  // mask row for them takes 4.
  const std::size_t stride = (static_cast<std::size_t>(w) * bits + 31) / 32 * 4;
  const std::size_t maskStride = (static_cast<std::size_t>(w) + 31) / 32 * 4;
  const std::size_t palette = header, pixels = header + colours * 4, mask = pixels + stride * h;
  // The first test must come before the subtraction, which would otherwise wrap round for a short
  // buffer.
  if (mask > size || size - mask < maskStride * h) return false;
  out.width = w;
  out.height = h;
  out.pixels.assign(static_cast<std::size_t>(w) * h, 0);
  bool anyAlpha = false;
  for (int y = 0; y < h; ++y) {
    const BYTE* row = data + pixels + stride * static_cast<std::size_t>(h - 1 - y);  // bottom-up
    for (int x = 0; x < w; ++x) {
      std::uint32_t p = 0;
      // Colour bytes lie in the order blue, green, red, and at 32 bits alpha; at 24 bits alpha
      // stays 0 until the mask sets it.
      if (bits >= 24) {
        const BYTE* q = row + x * (bits / 8);
        p = static_cast<std::uint32_t>(q[2]) << 16 | q[1] << 8 | q[0] | (bits == 32 ? static_cast<std::uint32_t>(q[3]) << 24 : 0);
      } else {
        // The leftmost pixel sits in the high bits. At 4 bits, x = 3 starts at bit 12, so it is
        // byte 1 shifted by 0, the low half.
        const std::size_t bit = static_cast<std::size_t>(x) * bits;
        const std::uint32_t index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        // An index beyond a short palette stays black. The fourth palette byte is dropped so that
        // it is not mistaken for alpha.
        if (index < colours) p = U32(data + palette + index * 4) & 0xFFFFFF;
      }
      // A 32-bit image whose alpha is 0 throughout would be invisible, so it falls back to the
      // mask below.
      anyAlpha |= (p >> 24) != 0;
      out.pixels[static_cast<std::size_t>(y) * w + x] = p;
    }
  }
  // Without alpha of its own, the AND mask's set bits are transparent.
  if (!(bits == 32 && anyAlpha)) {
    for (int y = 0; y < h; ++y) {
      const BYTE* row = data + mask + maskStride * static_cast<std::size_t>(h - 1 - y);
      for (int x = 0; x < w; ++x) {
        // One bit per pixel, highest first: x = 10 is byte 1 shifted right by 5.
        const bool clear = (row[x / 8] >> (7 - x % 8)) & 1;
        auto& p = out.pixels[static_cast<std::size_t>(y) * w + x];
        p = (p & 0xFFFFFF) | (clear ? 0u : 0xFF000000u);
      }
    }
  }
  return true;
}

// The leading signature decides the form; whatever lacks it is tried as a DIB, whose own checks
// refuse other data.
bool DecodeImage(const BYTE* data, std::size_t size, platform::ui::CIconImage& out) {
  static const BYTE kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (size >= 8 && std::memcmp(data, kPng, 8) == 0) return DecodePng(data, size, out);
  return DecodeDib(data, size, out);
}

// Nearest-pixel sampling, multiplying before dividing: going from 16 to 24 wide, x = 5 reads
// column 5 * 16 / 24 = 3.
platform::ui::CIconImage Scale(const platform::ui::CIconImage& in, int cx, int cy) {
  if (in.width == cx && in.height == cy) return in;
  platform::ui::CIconImage out{cx, cy, std::vector<std::uint32_t>(static_cast<std::size_t>(cx) * cy)};
  for (int y = 0; y < cy; ++y)
    for (int x = 0; x < cx; ++x)
      out.pixels[static_cast<std::size_t>(y) * cx + x] =
          in.pixels[static_cast<std::size_t>(y * in.height / cy) * in.width + x * in.width / cx];
  return out;
}

// The entry nearest the size asked for (0: the first entry's own size); of
// equal distance, the deepest.
struct CEntry {
  int width, height, bits;
};
// Needs at least one entry. Zero sizes are replaced in the caller's variables too, which Scale
// later relies on. For 24 x 24, images of 16 and 32 are both 16 away, so the deeper wins; at equal
// depth the earlier one stays.
std::size_t Choose(const std::vector<CEntry>& entries, int& cx, int& cy) {
  if (cx == 0) cx = entries[0].width;
  if (cy == 0) cy = entries[0].height;
  std::size_t best = 0;
  for (std::size_t k = 1; k < entries.size(); ++k) {
    auto distance = [&](const CEntry& e) { return std::abs(e.width - cx) + std::abs(e.height - cy); };
    const int d = distance(entries[k]), b = distance(entries[best]);
    if (d < b || (d == b && entries[k].bits > entries[best].bits)) best = k;
  }
  return best;
}

}  // namespace

namespace platform::ui::detail {

HICON LoadIconImage(HINSTANCE instance, LPCWSTR name, int cx, int cy, UINT flags) {
  // Must precede Choose, which would turn a remaining 0 into the first entry's size.
  if (flags & LR_DEFAULTSIZE) {
    if (cx == 0) cx = GetSystemMetrics(SM_CXICON);
    if (cy == 0) cy = GetSystemMetrics(SM_CYICON);
  }
  CIconImage image;
  if (flags & LR_LOADFROMFILE) {
    // A resource number is not a pointer to text and cannot be read as a path.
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
    // A file too short for the 6-byte header gets count 0, which stops the next test before it
    // reads the header.
    const std::size_t count = file.size() >= 6 ? U16(file.data() + 4) : 0;
    if (count == 0 || U16(file.data()) != 0 || U16(file.data() + 2) != 1 || file.size() < 6 + 16 * count) {
      SetLastError(ERROR_INVALID_DATA);
      return nullptr;
    }
    std::vector<CEntry> entries;
    for (std::size_t k = 0; k < count; ++k) {
      const BYTE* e = file.data() + 6 + 16 * k;
      // A side is stored in one byte, where 0 stands for 256.
      entries.push_back({e[0] ? e[0] : 256, e[1] ? e[1] : 256, static_cast<int>(U16(e + 6))});
    }
    const std::size_t k = Choose(entries, cx, cy);
    const BYTE* e = file.data() + 6 + 16 * k;
    const std::size_t size = U32(e + 8), offset = U32(e + 12);
    // Checking the offset first keeps the subtraction from wrapping.
    if (offset > file.size() || size > file.size() - offset || !DecodeImage(file.data() + offset, size, image)) {
      SetLastError(ERROR_INVALID_DATA);
      return nullptr;
    }
  } else {
    HRSRC group = FindResourceW(instance, name, RT_GROUP_ICON);
    // No error is set here, so the one left by FindResourceW reaches the caller.
    if (!group) return nullptr;
    const auto* dir = static_cast<const BYTE*>(LockResource(LoadResource(instance, group)));
    const DWORD dirSize = SizeofResource(instance, group);
    const std::size_t count = dir && dirSize >= 6 ? U16(dir + 4) : 0;
    // Group entries take 14 bytes, not 16: they end in a 2-byte resource id where the file has a
    // 4-byte offset.
    if (count == 0 || dirSize < 6 + 14 * count) {
      SetLastError(ERROR_INVALID_DATA);
      return nullptr;
    }
    std::vector<CEntry> entries;
    for (std::size_t k = 0; k < count; ++k) {
      const BYTE* e = dir + 6 + 14 * k;
      entries.push_back({e[0] ? e[0] : 256, e[1] ? e[1] : 256, static_cast<int>(U16(e + 6))});
    }
    const std::size_t k = Choose(entries, cx, cy);
    const WORD id = static_cast<WORD>(U16(dir + 6 + 14 * k + 12));
    HRSRC one = FindResourceW(instance, MAKEINTRESOURCEW(id), RT_ICON);
    if (!one) return nullptr;
    const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(instance, one)));
    if (!data || !DecodeImage(data, SizeofResource(instance, one), image)) {
      SetLastError(ERROR_INVALID_DATA);
      return nullptr;
    }
  }
  // Zeros have been filled in by now, so this refuses negative and oversized requests.
  if (cx <= 0 || cy <= 0 || cx > kMaxSide || cy > kMaxSide) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return MakeIcon(Scale(image, cx, cy), true);
}

HICON LoadSharedIcon(HINSTANCE instance, LPCWSTR name) {
  // One handle per module and icon, for as long as the caller does not destroy it.
  static std::mutex lock;
  static std::map<std::pair<HINSTANCE, std::wstring>, HICON> shared;
  // Numbers get a text key of their own: 500 becomes "#500".
  const std::wstring key = IS_INTRESOURCE(name) ? L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(name)) : name;
  // Held during the load as well, so two threads asking for the same icon cannot each make one.
  std::lock_guard hold(lock);
  CIconImage alive;
  auto it = shared.find({instance, key});
  // A remembered handle may have been destroyed since; IconImage then fails and the icon is loaded
  // again under a new handle.
  if (it != shared.end() && IconImage(it->second, alive)) return it->second;
  HICON icon = LoadIconImage(instance, name, GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0);
  // Failures are not remembered, so the next call tries again.
  if (icon) shared[{instance, key}] = icon;
  return icon;
}

}  // namespace platform::ui::detail
