/*
 * Draws the viewer's pictures with GDI calls instead of loading images. ArtSize gives the box of a
 * named picture and DrawArt paints it at a position, choosing by the same names, so the two lists
 * must stay in step. The header band and the group pictures have entry points of their own. All of
 * them build on a few helpers that select a pen and brush and put the former ones back, or fill
 * without selecting anything.
 */
#include "KelvoReportViewer/artwork.h"

#include <map>

namespace rview {

namespace {

// Holds a pen and brush selected in dc for the length of a scope. Instances on one dc may nest, as
// scopes end in reverse order and each puts back what it found. The member order matters: pen and
// brush must be created before the initialisers of oldPen and oldBrush select them.
struct CPenBrush {
  HDC dc;
  HPEN pen;
  HBRUSH brush;
  HGDIOBJ oldPen, oldBrush;
  // When hollow, brush stays null and the stock brush is selected, so the destructor has no brush
  // of its own to delete.
  CPenBrush(HDC d, COLORREF line, COLORREF fill, bool hollow = false, int width = 1)
      : dc(d),
        pen(CreatePen(PS_SOLID, width, line)),
        brush(hollow ? nullptr : CreateSolidBrush(fill)),
        oldPen(SelectObject(d, pen)),
        oldBrush(SelectObject(d, hollow ? GetStockObject(NULL_BRUSH) : brush)) {}
  // The old objects go back first, because GDI objects must not be deleted while selected in a
  // device context.
  ~CPenBrush() {
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(pen);
    if (brush) DeleteObject(brush);
  }
};

void Fill(HDC dc, int l, int t, int r, int b, COLORREF c) {
  HBRUSH brush = CreateSolidBrush(c);
  RECT rc{l, t, r, b};
  FillRect(dc, &rc, brush);
  DeleteObject(brush);
}

void Gradient(HDC dc, int l, int t, int r, int b, COLORREF from, COLORREF to, bool vertical) {
  // TRIVERTEX channels are 16 bits wide, so each 8-bit value goes into the high byte: 255 becomes
  // 0xFF00.
  TRIVERTEX v[2] = {{l, t, static_cast<USHORT>(GetRValue(from) << 8), static_cast<USHORT>(GetGValue(from) << 8),
                     static_cast<USHORT>(GetBValue(from) << 8), 0},
                    {r, b, static_cast<USHORT>(GetRValue(to) << 8), static_cast<USHORT>(GetGValue(to) << 8),
                     static_cast<USHORT>(GetBValue(to) << 8), 0}};
  // Indices into v: 0 is the upper left corner, 1 the lower right.
  GRADIENT_RECT rect{0, 1};
  GradientFill(dc, v, 2, &rect, 1, vertical ? GRADIENT_FILL_RECT_V : GRADIENT_FILL_RECT_H);
}

void Poly(HDC dc, std::initializer_list<POINT> points, COLORREF colour) {
  // The outline has the fill's colour, so the shape reads as one solid area up to its edge.
  // Polygon closes the figure itself.
  CPenBrush pb(dc, colour, colour);
  Polygon(dc, points.begin(), static_cast<int>(points.size()));
}

// The big round button of the report view: a disc with a symbol.
void Button(HDC dc, int x, int y, COLORREF top, COLORREF bottom, COLORREF rim, bool apply) {
  {
    CPenBrush pb(dc, rim, top);
    RoundRect(dc, x + 6, y + 6, x + 62, y + 66, 18, 18);
  }
  // Starts at about half height in the colour the disc is already filled with, so the shading
  // begins without a visible seam.
  Gradient(dc, x + 8, y + 36, x + 60, y + 63, top, bottom, true);
  const COLORREF white = RGB(255, 255, 255);
  if (apply) {
    // A tick.
    Poly(dc, {{x + 20, y + 36}, {x + 28, y + 28}, {x + 32, y + 34}, {x + 46, y + 18}, {x + 52, y + 25},
              {x + 32, y + 50}},
         white);
  } else {
    // Three lines of a list with a back arrow.
    for (int i = 0; i < 3; ++i) Fill(dc, x + 30, y + 22 + i * 10, x + 50, y + 27 + i * 10, white);
    Poly(dc, {{x + 16, y + 32}, {x + 26, y + 22}, {x + 26, y + 42}}, white);
  }
}

}  // namespace

// Each name listed here has a branch in DrawArt, whose offsets are laid out for this size. An
// unknown name gives 0 by 0, matching DrawArt's false.
SIZE ArtSize(const std::string& name) {
  static const std::map<std::string, SIZE> sizes = {
      {"picReportsList.Image", {68, 72}},     {"picReportsListOver.Image", {68, 72}},
      {"picReportsListClick.Image", {68, 72}}, {"picApply.Image", {68, 72}},
      {"picApplyOver.Image", {68, 72}},        {"picApplyClick.Image", {68, 72}},
      {"picApplyDirty.Image", {68, 72}},       {"picApplyDirtyOver.Image", {68, 72}},
      {"picGroupExpanded.Image", {12, 12}},    {"picGroupCollapsed.Image", {9, 15}},
      {"picVcSettings.Image", {53, 65}},       {"picVcSettingsOver.Image", {53, 65}},
      {"picReportPointOver.Image", {11, 16}},  {"picMessagePicture.Image", {64, 64}},
  };
  const auto found = sizes.find(name);
  return found == sizes.end() ? SIZE{0, 0} : found->second;
}

bool DrawArt(HDC dc, const std::string& name, int x, int y) {
  const COLORREF blue = RGB(0, 111, 222), light = RGB(60, 158, 255), dark = RGB(0, 67, 133);
  // Button returns nothing; the comma operator makes the whole expression true, which reports the
  // name as drawn.
  if (name == "picReportsList.Image") return Button(dc, x, y, light, blue, dark, false), true;
  if (name == "picReportsListOver.Image") return Button(dc, x, y, RGB(120, 190, 255), light, blue, false), true;
  if (name == "picReportsListClick.Image") return Button(dc, x, y, blue, dark, dark, false), true;
  const COLORREF green = RGB(46, 160, 67), lightGreen = RGB(110, 200, 120), darkGreen = RGB(20, 100, 40);
  const COLORREF orange = RGB(240, 140, 20), lightOrange = RGB(255, 190, 90), darkOrange = RGB(170, 90, 0);
  if (name == "picApply.Image") return Button(dc, x, y, lightGreen, green, darkGreen, true), true;
  if (name == "picApplyOver.Image") return Button(dc, x, y, RGB(160, 225, 165), lightGreen, green, true), true;
  if (name == "picApplyClick.Image") return Button(dc, x, y, green, darkGreen, darkGreen, true), true;
  if (name == "picApplyDirty.Image") return Button(dc, x, y, lightOrange, orange, darkOrange, true), true;
  if (name == "picApplyDirtyOver.Image") return Button(dc, x, y, RGB(255, 215, 150), lightOrange, orange, true), true;
  if (name == "picGroupExpanded.Image") {
    Poly(dc, {{x + 1, y + 3}, {x + 11, y + 3}, {x + 6, y + 9}}, blue);
    return true;
  }
  if (name == "picGroupCollapsed.Image") {
    Poly(dc, {{x + 2, y + 2}, {x + 8, y + 7}, {x + 2, y + 12}}, blue);
    return true;
  }
  if (name == "picVcSettings.Image" || name == "picVcSettingsOver.Image") {
    const bool over = name == "picVcSettingsOver.Image";
    const COLORREF rim = over ? RGB(255, 255, 255) : RGB(200, 225, 250);
    // The hover state changes colours only, so both pictures cover the same pixels. The fills
    // below bring their own brush and ignore the one selected here.
    CPenBrush pb(dc, rim, over ? light : blue, false, 2);
    Ellipse(dc, x + 6, y + 6, x + 47, y + 47);
    Fill(dc, x + 20, y + 20, x + 33, y + 33, rim);
    Fill(dc, x + 4, y + 52, x + 49, y + 56, rim);
    Fill(dc, x + 4, y + 59, x + 49, y + 63, rim);
    return true;
  }
  if (name == "picReportPointOver.Image") {
    Poly(dc, {{x + 1, y + 1}, {x + 10, y + 8}, {x + 1, y + 15}}, light);
    return true;
  }
  if (name == "picMessagePicture.Image") {
    // Poly uses one colour for outline and fill; this triangle needs two, hence the direct Polygon
    // call.
    CPenBrush pb(dc, RGB(200, 120, 0), RGB(255, 200, 60));
    const POINT tri[] = {{x + 32, y + 2}, {x + 62, y + 60}, {x + 2, y + 60}};
    Polygon(dc, tri, 3);
    Fill(dc, x + 29, y + 20, x + 35, y + 44, RGB(60, 40, 0));
    Fill(dc, x + 29, y + 49, x + 35, y + 55, RGB(60, 40, 0));
    return true;
  }
  return false;
}

void DrawHeaderBand(HDC dc, int width) {
  Gradient(dc, 0, 0, width, 84, RGB(0, 67, 133), RGB(0, 111, 222), true);
  // The brand at (61, 0): a mark and the product's name.
  {
    CPenBrush pb(dc, RGB(255, 255, 255), RGB(60, 158, 255), false, 2);
    Ellipse(dc, 66, 20, 110, 64);
  }
  Poly(dc, {{80, 30}, {98, 42}, {80, 54}}, RGB(255, 255, 255));
  LOGFONTW lf{};
  // A negative height asks for the character height without internal leading, not the cell height.
  lf.lfHeight = -26;
  lf.lfWeight = 700;
  const wchar_t face[] = L"Verdana";
  // The copied range includes the terminating null.
  std::copy(std::begin(face), std::end(face), lf.lfFaceName);
  HFONT font = CreateFontIndirectW(&lf);
  HGDIOBJ old = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  // Text colour and background mode are not put back, so they remain set on dc after the call.
  SetTextColor(dc, RGB(255, 255, 255));
  // 19 is the length of the literal and must change with it.
  TextOutW(dc, 122, 26, L"Kelvo Report Viewer", 19);
  SelectObject(dc, old);
  DeleteObject(font);
  // Header art anchored right: a row of report sheets.
  const int right = width - 955 + 461;
  for (int i = 0; i < 5; ++i) {
    const int sx = right + 120 + i * 56;
    // The fifth sheet ends at width - 110, inside the limit; a sixth would end at width - 54 and
    // be stopped here.
    if (sx + 40 > width - 72) break;
    CPenBrush pb(dc, RGB(150, 200, 250), RGB(20, 100, 190));
    Rectangle(dc, sx, 18 + (i % 2) * 6, sx + 40, 70 + (i % 2) * 6);
    for (int l = 0; l < 4; ++l) Fill(dc, sx + 6, 28 + (i % 2) * 6 + l * 9, sx + 34, 31 + (i % 2) * 6 + l * 9, RGB(150, 200, 250));
  }
}

void DrawGroupPicture(HDC dc, int group, int x, int y, int size) {
  const COLORREF colours[] = {RGB(46, 140, 220), RGB(120, 120, 130), RGB(220, 120, 30), RGB(46, 160, 67)};
  // The mask keeps the index within the four colours, and the switch uses it too: group 5 is drawn
  // as group 1.
  const COLORREF c = colours[group & 3];
  const int s = size;
  {
    CPenBrush pb(dc, c, RGB(255, 255, 255), false, 2);
    RoundRect(dc, x + 2, y + 2, x + s - 2, y + s - 2, s / 5, s / 5);
  }
  const COLORREF white = RGB(255, 255, 255);
  switch (group & 3) {
    case 0:  // statistics: bars
      for (int i = 0; i < 3; ++i) {
        const int h = s * (i + 2) / 6;
        Fill(dc, x + s / 5 + i * s / 5, y + s - s / 6 - h, x + s / 5 + i * s / 5 + s / 7, y + s - s / 6, c);
      }
      break;
    case 1: {  // settings: a wheel
      CPenBrush pb(dc, c, c);
      Ellipse(dc, x + s / 4, y + s / 4, x + s * 3 / 4, y + s * 3 / 4);
      // Painted over the disc in the background's white to look like a hole. It is destroyed
      // before pb, so the selections unwind in order. The braces of this case keep the later
      // labels from jumping past these objects' initialisation.
      CPenBrush hole(dc, white, white);
      Ellipse(dc, x + s * 5 / 12, y + s * 5 / 12, x + s * 7 / 12, y + s * 7 / 12);
      break;
    }
    case 2:  // audit: a shield
      Poly(dc, {{x + s / 2, y + s / 6}, {x + s * 4 / 5, y + s / 4}, {x + s * 3 / 4, y + s * 2 / 3},
                {x + s / 2, y + s * 5 / 6}, {x + s / 4, y + s * 2 / 3}, {x + s / 5, y + s / 4}},
           c);
      break;
    default:  // compliance: a tick
      Poly(dc, {{x + s / 5, y + s / 2}, {x + s / 3, y + s * 3 / 8}, {x + s * 4 / 9, y + s / 2},
                {x + s * 2 / 3, y + s / 4}, {x + s * 4 / 5, y + s * 3 / 8}, {x + s * 4 / 9, y + s * 3 / 4}},
           c);
      break;
  }
}

}  // namespace rview
