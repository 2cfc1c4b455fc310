// What a panel item looks like: the look record SkinTextStyle and the merge
// that carries one look into another (every item state is such a merge), the
// font description read from an item's node, and the process-wide cache of skin
// pictures with its loader (file first, then a "PNG" resource; premultiplied).
//
// The cache and the looks share their pictures (shared_ptr): replacing a cached
// picture or dropping the cache when the last loader goes never frees a picture
// that a look still draws. Window thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/atl/atlimage.h"
#include "platform/ui/gdi/wingdi.h"

namespace ob_panels {

class CStoreNode;

using SkinImage = std::shared_ptr<CImage>;

// Merge flags: which parts of a look pass on.
inline constexpr int kMergeImage = 0x01;     // image, cutoff, scale, image name; alpha
inline constexpr int kMergeText = 0x02;      // text, colour, format, font
inline constexpr int kMergeKind = 0x04;
inline constexpr int kMergePosition = 0x08;  // x, y
inline constexpr int kMergeSize = 0x10;      // cx, cy
inline constexpr int kMergeAll = 0x80;       // every value of the chosen parts, set or not
inline constexpr int kMergeDefault = 127;

inline constexpr COLORREF kNoColour = static_cast<COLORREF>(-1);
inline constexpr UINT kDefaultTextFormat = 32;  // DT_SINGLELINE

struct SkinTextStyle {
  SkinTextStyle() = default;
  // A copy owns a font of its own made from the source's description.
  SkinTextStyle(const SkinTextStyle& other);
  SkinTextStyle& operator=(const SkinTextStyle& other);
  ~SkinTextStyle();

  // Carries the parts `flags` selects from `source` into `destination`; only
  // set values unless kMergeAll. Nothing when the two are one or the
  // destination is missing.
  static void Merge(const SkinTextStyle* source, SkinTextStyle* destination, int flags);
  void SetFont(HFONT owned);

  SkinImage image;
  BYTE alpha = 255;
  int x = 0;
  int y = 0;
  int cx = 0;
  int cy = 0;
  std::wstring imageName;
  std::wstring text;
  COLORREF textColour = kNoColour;
  UINT textFormat = kDefaultTextFormat;
  HFONT font = nullptr;  // owned
  bool cutoff = false;
  bool scale = false;
  int kind = 0;
};

struct SkinFontDesc {
  std::wstring faceName;
  int height = 0;
  int weight = 400;
  int escapement = 0;
  int quality = 1;
  int italic = 0;
  int underline = 0;

  // logPixelsY: the screen's LOGPIXELSY (0: ask the screen).
  void ReadFromNode(const CStoreNode& node, int logPixelsY = 0);
  // A face name longer than the field (31 characters) leaves the face as it was.
  void ApplyTo(LOGFONTW& font) const;
};

// Height of a point size: -(dpi x size / 72), truncated toward zero.
int FontHeightForPoints(double points, int logPixelsY);

// Loads a picture on a cache miss. Every living loader keeps the cache: when
// the last one goes the cache is emptied (pictures still drawn live on).
class CSkinImageLoader {
 public:
  CSkinImageLoader();
  CSkinImageLoader(const CSkinImageLoader&) = delete;
  CSkinImageLoader& operator=(const CSkinImageLoader&) = delete;
  virtual ~CSkinImageLoader();
  // The file at `name`; else the resource of type "PNG" named by the file's
  // name and extension in the skin resource module. 32-bit pictures come out
  // premultiplied.
  virtual HRESULT Load(CImage& image, const std::wstring& name);

  static int LivingLoaders();
};

// Each colour times alpha / 256, in place.
void PremultiplyImage(CImage& image);

// The cached picture of `name` (exact comparison), loading it on a miss; none
// when it cannot be loaded (nothing is cached, the next request tries again).
SkinImage GetSkinImage(CSkinImageLoader& loader, const std::wstring& name);
// Puts a picture under a name, replacing the cached one; looks that hold the old
// picture keep it.
void PutSkinImage(const std::wstring& name, SkinImage image);
std::size_t SkinImageCacheSize();

// The one join of an image folder and a name: loaders, effect frames and value
// references all use it, so a picture is cached under one name. The folder gets
// a separator when it lacks one; backslashes of the description become slashes.
std::wstring JoinImagePath(const std::wstring& folder, const std::wstring& name);

// Drawing. Coordinates are content coordinates: the caller has moved the
// context's origin by `scroll` (clip regions are device coordinates).
void DrawItemImage(HDC dc, const SkinTextStyle& look, const POINT* scroll);
void DrawItemText(HDC dc, const RECT& itemRect, const SkinTextStyle& look);
// The box image is kept (per thread, for the last few sizes) and drawn again.
void DrawShapeBox(HDC dc, const SkinTextStyle& look, const POINT* scroll);
// The box images kept by this thread, and dropping them (tests).
std::size_t ShapeBoxImageCountForTesting();
void ClearShapeBoxImagesForTesting();
// Shrinks `rect` by one pixel.
void DrawRoundedFrame(HDC dc, RECT& rect, COLORREF outer, COLORREF inner, COLORREF fill);
HBITMAP CreateHighlightBitmap(HDC dc, const RECT& rect, bool vertical, COLORREF top, COLORREF bottom, COLORREF outer,
                              COLORREF inner, COLORREF fill, int rowShift, int columnShift);

}  // namespace ob_panels
