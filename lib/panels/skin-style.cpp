/*
 * Turns stored skin settings into GDI fonts and images and paints panel items with them. Style
 * records own their fonts, are layered onto each other by flag-driven merging, and are then passed
 * to the drawing functions, which select the fonts and blend the images. Images come through a
 * process-wide cache keyed by name, which is emptied when the last living loader is destroyed; a
 * shared image stays valid for whoever still holds it. Pixels are premultiplied once, at load,
 * because the blending at draw time expects that form. Boxes are drawn from generated gradient
 * bitmaps kept per thread and per size.
 */
#include "panels/skin-style.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cwchar>
#include <string>
#include <unordered_map>

#include "controls/kept-bitmaps.h"
#include "controls/skin-button.h"
#include "controls/skin-fill.h"
#include "controls/text-utils.h"
#include "panels/store-node.h"
#include "platform/resource/resource.h"
#include "platform/ui/user/winuser.h"

namespace ob_panels {
namespace {

// Builds a second font from the description of the first, so that two styles never hold, and later
// delete, the same handle. A null font or an unreadable one gives null.
HFONT CopyFont(HFONT font) {
  if (font == nullptr) return nullptr;
  LOGFONTW lf{};
  if (::GetObjectW(font, sizeof lf, &lf) == 0) return nullptr;
  return ::CreateFontIndirectW(&lf);
}

// True when `font` is made from the description `lf`: a style keeps such a
// font of its own rather than making an equal one.
bool MadeFrom(HFONT font, const LOGFONTW& lf) {
  // Compared field by field rather than as raw memory: the face name counts only up to its
  // terminator, so leftover characters behind it do not make two equal fonts differ.
  LOGFONTW own{};
  if (font == nullptr || ::GetObjectW(font, sizeof own, &own) == 0) return false;
  return own.lfHeight == lf.lfHeight && own.lfWidth == lf.lfWidth && own.lfEscapement == lf.lfEscapement &&
         own.lfOrientation == lf.lfOrientation && own.lfWeight == lf.lfWeight && own.lfItalic == lf.lfItalic &&
         own.lfUnderline == lf.lfUnderline && own.lfStrikeOut == lf.lfStrikeOut && own.lfCharSet == lf.lfCharSet &&
         own.lfOutPrecision == lf.lfOutPrecision && own.lfClipPrecision == lf.lfClipPrecision &&
         own.lfQuality == lf.lfQuality && own.lfPitchAndFamily == lf.lfPitchAndFamily &&
         std::wcsncmp(own.lfFaceName, lf.lfFaceName, LF_FACESIZE) == 0;
}

struct SImageCache {
  std::unordered_map<std::wstring, SkinImage> images;
};
// The pointer is empty until an image is first asked for or put in, and again after the last
// loader goes, so users of the cache check it before reaching the map.
std::unique_ptr<SImageCache>& Cache() {
  static std::unique_ptr<SImageCache> cache;
  return cache;
}
int g_livingLoaders = 0;

// Reads a number with a decimal point whatever the user's locale is. Parsing stops at the first
// character that does not fit, so "9.5pt" gives 9.5 and "9,5" gives 9; text without a leading
// number gives 0, which the caller takes as "no size".
double ParseDoubleEnglish(const std::wstring& text) {
  std::string narrow;
  // Characters outside ASCII become a question mark, which ends the number instead of being cut
  // down to some unrelated digit.
  for (wchar_t c : text) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  const char* p = narrow.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  // std::from_chars accepts a minus sign but neither leading blanks nor a plus sign, so these are
  // stepped over first.
  if (*p == '+') ++p;
  double value = 0;
  const auto [end, ec] = std::from_chars(p, narrow.c_str() + narrow.size(), value);
  (void)end;
  return ec == std::errc() ? value : 0.0;
}

}  // namespace

SkinTextStyle::SkinTextStyle(const SkinTextStyle& other)
    : image(other.image),
      alpha(other.alpha),
      x(other.x),
      y(other.y),
      cx(other.cx),
      cy(other.cy),
      imageName(other.imageName),
      text(other.text),
      textColour(other.textColour),
      textFormat(other.textFormat),
      font(CopyFont(other.font)),
      cutoff(other.cutoff),
      scale(other.scale),
      kind(other.kind) {}

SkinTextStyle& SkinTextStyle::operator=(const SkinTextStyle& other) {
  if (this == &other) return *this;
  // A font of its own, made before the old one goes.
  HFONT own = CopyFont(other.font);
  // After the swap `own` holds the previous font, which is deleted here, while the style already
  // has its new one.
  std::swap(font, own);
  if (own != nullptr) ::DeleteObject(own);
  image = other.image;
  alpha = other.alpha;
  x = other.x;
  y = other.y;
  cx = other.cx;
  cy = other.cy;
  imageName = other.imageName;
  text = other.text;
  textColour = other.textColour;
  textFormat = other.textFormat;
  cutoff = other.cutoff;
  scale = other.scale;
  kind = other.kind;
  return *this;
}

SkinTextStyle::~SkinTextStyle() {
  if (font != nullptr) ::DeleteObject(font);
}

// Takes ownership of the handle: the style deletes it later, so the caller must not. Passing the
// font already held changes nothing, as deleting it first would leave a dead handle behind.
void SkinTextStyle::SetFont(HFONT owned) {
  if (font != nullptr && font != owned) ::DeleteObject(font);
  font = owned;
}

// Layers `s` over `d` for the groups named in `flags`. Without kMergeAll a default value in `s`
// counts as "not set" and leaves `d` alone: a source alpha of 255 does not replace 128, and an x
// of 0 cannot move an item back to the edge. With kMergeAll defaults are copied too.
void SkinTextStyle::Merge(const SkinTextStyle* s, SkinTextStyle* d, int flags) {
  if (d == nullptr || s == nullptr || s == d) return;
  const bool all = (flags & kMergeAll) != 0;
  if ((flags & kMergeKind) && (all || s->kind != 0)) d->kind = s->kind;
  if (flags & kMergeImage) {
    // Cutoff, scale and name describe how this image is used, so they travel with it, and a source
    // without an image leaves all four as they were.
    if (all || s->image) {
      d->image = s->image;
      d->cutoff = s->cutoff;
      d->scale = s->scale;
      d->imageName = s->imageName;
    }
    if (all || s->alpha != 255) d->alpha = s->alpha;
  }
  if (flags & kMergePosition) {
    if (all || s->x != 0) d->x = s->x;
    if (all || s->y != 0) d->y = s->y;
  }
  if (flags & kMergeSize) {
    if (all || s->cx != 0) d->cx = s->cx;
    if (all || s->cy != 0) d->cy = s->cy;
  }
  if (flags & kMergeText) {
    if (all || !s->text.empty()) d->text = s->text;
    if (all || s->textColour != kNoColour) d->textColour = s->textColour;
    if (all || s->textFormat != 0) d->textFormat = s->textFormat;
    // A null source font leaves the target's font in place even with kMergeAll. An equal font is
    // kept as well, which spares a new GDI object and keeps the current handle valid.
    if (s->font != nullptr) {
      LOGFONTW lf{};
      if (::GetObjectW(s->font, sizeof lf, &lf) != 0 && !MadeFrom(d->font, lf)) d->SetFont(::CreateFontIndirectW(&lf));
    }
  }
}

// A negative LOGFONT height asks for a character height instead of a cell height. The fraction is
// dropped: 9 points at 96 pixels per inch give -12, and 10 points (13.33) give -13.
int FontHeightForPoints(double points, int logPixelsY) {
  return -static_cast<int>(std::trunc(logPixelsY * points / 72.0));
}

void SkinFontDesc::ReadFromNode(const CStoreNode& node, int logPixelsY) {
  faceName = node.GetValueString(L"font_name");
  std::int32_t n = 0;
  node.GetIntValue(L"font_height", &n);
  height = n;
  const double size = ParseDoubleEnglish(node.GetValueString(L"font_size"));
  // A point size wins over the plain height read before it; 0 or unreadable text leaves that
  // height standing.
  if (size != 0) {
    // A resolution of 0 asks for that of the screen, which is looked up only when a point size
    // needs converting.
    if (logPixelsY == 0) {
      HDC screen = ::GetDC(nullptr);
      logPixelsY = ::GetDeviceCaps(screen, LOGPIXELSY);
      ::ReleaseDC(nullptr, screen);
    }
    height = FontHeightForPoints(size, logPixelsY);
  }
  node.GetIntValue(L"font_bold", &n);
  if (n != 0) weight = n;
  node.GetIntValue(L"font_angle", &n);
  escapement = n;
  node.GetIntValue(L"font_quality", &n);
  if (n != 0) quality = n;
  node.GetIntValue(L"font_italic", &n);
  italic = n;
  node.GetIntValue(L"font_underscore", &n);
  underline = n;
}

// Overrides only what the description sets; zero or empty keeps the value in `lf`. An italic of 0
// therefore cannot switch off italics that `lf` already has.
void SkinFontDesc::ApplyTo(LOGFONTW& lf) const {
  constexpr std::size_t kFaceChars = sizeof lf.lfFaceName / sizeof lf.lfFaceName[0];
  // The field holds 32 characters with the terminator, so a name of up to 31 fits; a longer one is
  // ignored instead of being cut. Clearing the field first supplies the terminator.
  if (!faceName.empty() && faceName.size() < kFaceChars) {
    std::fill(std::begin(lf.lfFaceName), std::end(lf.lfFaceName), L'\0');
    std::copy(faceName.begin(), faceName.end(), lf.lfFaceName);
  }
  if (height != 0) lf.lfHeight = height;
  if (weight != 0) lf.lfWeight = weight;
  if (escapement != 0) lf.lfEscapement = escapement;
  if (quality != 0) lf.lfQuality = static_cast<BYTE>(quality);
  if (italic != 0) lf.lfItalic = static_cast<BYTE>(italic);
  if (underline != 0) lf.lfUnderline = static_cast<BYTE>(underline);
}

CSkinImageLoader::CSkinImageLoader() { ++g_livingLoaders; }

// The cache lives as long as at least one loader does, so holding a loader across several lookups
// keeps images from being decoded again.
CSkinImageLoader::~CSkinImageLoader() {
  if (--g_livingLoaders == 0) Cache().reset();
}

int CSkinImageLoader::LivingLoaders() { return g_livingLoaders; }

// Scales each colour by its alpha in place, as AlphaBlend requires for per-pixel alpha. With alpha
// 128 a value of 200 becomes 100; with alpha 255 a value of 255 becomes 254, because of the shift
// by 8. Run it only once per image, since a second pass would darken translucent pixels again.
void PremultiplyImage(CImage& image) {
  if (image.IsNull() || image.GetBPP() != 32) return;
  for (int y = 0; y < image.GetHeight(); ++y) {
    // The address is asked for row by row because a bitmap may be stored bottom-up, with rows
    // running backwards in memory.
    auto* row = static_cast<BYTE*>(image.GetPixelAddress(0, y));
    for (int x = 0; x < image.GetWidth(); ++x) {
      BYTE* p = row + x * 4;
      const unsigned a = p[3];
      p[0] = static_cast<BYTE>((p[0] * a) >> 8);
      p[1] = static_cast<BYTE>((p[1] * a) >> 8);
      p[2] = static_cast<BYTE>((p[2] * a) >> 8);
    }
  }
}

// Tries the name as a file first, then its last path component as a PNG resource of the skin
// module: "skins/a.png" is looked up as "a.png". If the resource is absent too, the error of the
// file attempt is returned.
HRESULT CSkinImageLoader::Load(CImage& image, const std::wstring& name) {
  HRESULT hr = image.Load(name.c_str());
  if (FAILED(hr)) {
    const std::size_t cut = name.find_last_of(L"/\\");
    const std::wstring resourceName = cut == std::wstring::npos ? name : name.substr(cut + 1);
    HMODULE module = ob_ctl::SkinResourceModule();
    HRSRC found = resourceName.empty() ? nullptr : ::FindResourceW(module, resourceName.c_str(), L"PNG");
    if (found != nullptr) {
      const auto* data = static_cast<const BYTE*>(::LockResource(::LoadResource(module, found)));
      const DWORD size = ::SizeofResource(module, found);
      if (data != nullptr && size != 0) hr = image.Load(data, size);
    }
  }
  if (SUCCEEDED(hr)) PremultiplyImage(image);
  return hr;
}

// The name is matched exactly, so differently written paths to one file make separate entries. A
// failed load is not remembered and is tried again at the next call.
SkinImage GetSkinImage(CSkinImageLoader& loader, const std::wstring& name) {
  auto& cache = Cache();
  if (!cache) cache = std::make_unique<SImageCache>();
  const auto it = cache->images.find(name);
  if (it != cache->images.end()) return it->second;
  auto image = std::make_shared<CImage>();
  if (FAILED(loader.Load(*image, name))) return nullptr;
  cache->images[name] = image;
  return image;
}

// Replaces the entry of that name, or removes it when the image is null, so that the next
// GetSkinImage loads it afresh.
void PutSkinImage(const std::wstring& name, SkinImage image) {
  auto& cache = Cache();
  if (!cache) cache = std::make_unique<SImageCache>();
  if (image) {
    cache->images[name] = std::move(image);
  } else {
    cache->images.erase(name);
  }
}

std::size_t SkinImageCacheSize() { return Cache() ? Cache()->images.size() : 0; }

// Uses forward slashes throughout, so both spellings of a path give one cache key: "skins\dark"
// and "a.png" give "skins/dark/a.png". An empty folder adds no slash, which keeps the name
// relative.
std::wstring JoinImagePath(const std::wstring& folder, const std::wstring& name) {
  std::wstring path = folder;
  if (!path.empty() && path.back() != L'/' && path.back() != L'\\') path.push_back(L'/');
  path += name;
  std::replace(path.begin(), path.end(), L'\\', L'/');
  return path;
}

void DrawItemImage(HDC dc, const SkinTextStyle& look, const POINT* scroll) {
  if (!look.image || look.image->IsNull()) return;
  const CImage& image = *look.image;
  const int width = look.scale ? look.cx : image.GetWidth();
  const int height = look.scale ? look.cy : image.GetHeight();
  HRGN region = nullptr;
  // Clip regions are in device units while the blend takes logical coordinates, so the scroll
  // offset is subtracted from the region alone. At x 50 with a scroll of 20 the region starts at
  // 30.
  if (look.cutoff) {
    const int dx = scroll ? scroll->x : 0;
    const int dy = scroll ? scroll->y : 0;
    region = ::CreateRectRgn(look.x - dx, look.y - dy, look.x + look.cx - dx, look.y + look.cy - dy);
    ::SelectClipRgn(dc, region);
  }
  image.AlphaBlend(dc, look.x, look.y, width, height, 0, 0, image.GetWidth(), image.GetHeight(), look.alpha);
  if (region != nullptr) {
    ::SelectClipRgn(dc, nullptr);
    ::DeleteObject(region);
  }
}

void DrawItemText(HDC dc, const RECT& itemRect, const SkinTextStyle& look) {
  if (look.text.empty()) return;
  // Without a font of its own the style draws in whatever font the DC has. A selected one is taken
  // out again below, since the style owns it and may delete it.
  HGDIOBJ oldFont = look.font != nullptr ? ::SelectObject(dc, look.font) : nullptr;
  const COLORREF oldColour = ::SetTextColor(dc, look.textColour);
  ::SetBkMode(dc, TRANSPARENT);
  RECT r = itemRect;
  ::DrawTextW(dc, look.text.c_str(), static_cast<int>(look.text.size()), &r, look.textFormat);
  ::SetTextColor(dc, oldColour);
  if (oldFont != nullptr) ::SelectObject(dc, oldFont);
}

// Draws two nested outlines and leaves `rect` one pixel smaller on each side, which
// CreateHighlightBitmap builds on. The initial fill also colours the corners outside the rounding.
void DrawRoundedFrame(HDC dc, RECT& rect, COLORREF outer, COLORREF inner, COLORREF fill) {
  HBRUSH brush = ::CreateSolidBrush(fill);
  ::FillRect(dc, &rect, brush);
  HPEN outerPen = ::CreatePen(PS_SOLID, 1, outer);
  HGDIOBJ oldPen = ::SelectObject(dc, outerPen);
  HGDIOBJ oldBrush = ::SelectObject(dc, brush);
  ::RoundRect(dc, rect.left, rect.top, rect.right, rect.bottom, 5, 5);
  ::InflateRect(&rect, -1, -1);
  HPEN innerPen = ::CreatePen(PS_SOLID, 1, inner);
  ::SelectObject(dc, innerPen);
  ::RoundRect(dc, rect.left, rect.top, rect.right, rect.bottom, 2, 2);
  ::SelectObject(dc, oldPen);
  ::SelectObject(dc, oldBrush);
  ::DeleteObject(outerPen);
  ::DeleteObject(innerPen);
  ::DeleteObject(brush);
}

// Returns a framed gradient bitmap that the caller owns, or null for an empty size. The shifts
// rotate the picture, with what leaves one edge coming back at the other.
HBITMAP CreateHighlightBitmap(HDC dc, const RECT& rect, bool vertical, COLORREF top, COLORREF bottom, COLORREF outer,
                              COLORREF inner, COLORREF fill, int rowShift, int columnShift) {
  const int w = rect.right - rect.left;
  const int h = rect.bottom - rect.top;
  if (w <= 0 || h <= 0) return nullptr;
  HDC first = ::CreateCompatibleDC(dc);
  HDC second = ::CreateCompatibleDC(dc);
  // Made from `dc` because a fresh memory DC holds a monochrome bitmap, and one compatible with
  // that would have no colours.
  HBITMAP firstBitmap = ::CreateCompatibleBitmap(dc, w, h);
  HBITMAP secondBitmap = ::CreateCompatibleBitmap(dc, w, h);
  HGDIOBJ old1 = ::SelectObject(first, firstBitmap);
  HGDIOBJ old2 = ::SelectObject(second, secondBitmap);
  RECT r{0, 0, w, h};
  DrawRoundedFrame(first, r, outer, inner, fill);
  ::InflateRect(&r, -1, -1);
  ob_ctl::FillGradientRect(first, r, vertical, top, bottom);
  // Brings any shift, negative ones included, into 0 to h - 1: with h 20, a shift of -3 gives 17.
  // A shift of 0 makes the first copy a plain one, so the result is in `second` either way.
  const int rows = ((rowShift % h) + h) % h;
  ::BitBlt(second, 0, rows, w, h - rows, first, 0, 0, SRCCOPY);
  if (rows != 0) ::BitBlt(second, 0, 0, w, rows, first, 0, h - rows, SRCCOPY);
  if (columnShift != 0) {
    // The columns are rotated from `second` into `first` and copied back, so `second` still holds
    // the finished picture.
    const int cols = ((columnShift % w) + w) % w;
    ::BitBlt(first, cols, 0, w - cols, h, second, 0, 0, SRCCOPY);
    if (cols != 0) ::BitBlt(first, 0, 0, cols, h, second, w - cols, 0, SRCCOPY);
    ::BitBlt(second, 0, 0, w, h, first, 0, 0, SRCCOPY);
  }
  ::SelectObject(first, old1);
  ::SelectObject(second, old2);
  ::DeleteObject(firstBitmap);
  ::DeleteDC(first);
  ::DeleteDC(second);
  return secondBitmap;
}

namespace {

// The box image of the sizes drawn lately: a page of panels draws many boxes of
// one or a few sizes, and each would otherwise build the same gradient again.
// The image depends on the size alone (its colours are fixed).
using CShapeBoxCache = ob_ctl::CKeptBitmaps<std::pair<int, int>>;

// One cache per thread, so no locking is needed; the testing functions below see only the calling
// thread's images.
CShapeBoxCache& ShapeBoxes() {
  thread_local CShapeBoxCache cache;
  return cache;
}

}  // namespace

void DrawShapeBox(HDC dc, const SkinTextStyle& look, const POINT*) {
  // The cache keeps the bitmap, so it is not deleted here. Position and alpha are left out of the
  // key because they are applied only when drawing.
  HBITMAP bitmap = ShapeBoxes().Get({look.cx, look.cy}, [&] {
    return CreateHighlightBitmap(dc, RECT{0, 0, look.cx, look.cy}, true, RGB(252, 253, 255), RGB(237, 245, 255),
                                 RGB(185, 215, 252), RGB(243, 248, 255), RGB(255, 255, 255), 0, 0);
  });
  if (bitmap == nullptr) return;
  HDC source = ::CreateCompatibleDC(dc);
  HGDIOBJ old = ::SelectObject(source, bitmap);
  if (look.alpha == 255) {
    // An opaque box without per-pixel alpha: the blend is a copy.
    ::BitBlt(dc, look.x, look.y, look.cx, look.cy, source, 0, 0, SRCCOPY);
  } else {
    BLENDFUNCTION blend{AC_SRC_OVER, 0, look.alpha, 0};
    ::AlphaBlend(dc, look.x, look.y, look.cx, look.cy, source, 0, 0, look.cx, look.cy, blend);
  }
  ::SelectObject(source, old);
  ::DeleteDC(source);
}

std::size_t ShapeBoxImageCountForTesting() { return ShapeBoxes().Count(); }

void ClearShapeBoxImagesForTesting() { ShapeBoxes().Clear(); }

}  // namespace ob_panels
