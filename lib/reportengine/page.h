// The laid-out report: pages of positioned boxes in points, what every output
// paints or converts. Made by the layout, read by the painter and the writers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "reportengine/value.h"

namespace reportengine {

struct CBorderSide {
  std::uint32_t color = 0x000000;  // 0xRRGGBB
  double width = 1;
  enum EStyle { None, Solid, Dashed, Dotted, Double } style = None;
};

struct CTextStyle {
  std::string family = "Arial";
  double size = 10;  // points
  bool bold = false, italic = false, underline = false, strikeout = false;
  std::uint32_t color = 0x000000;
  enum EAlign { General, Left, Center, Right } align = General;
  enum EVAlign { Top, Middle, Bottom } valign = Top;
  double padLeft = 0, padTop = 0, padRight = 0, padBottom = 0;
  bool rightToLeft = false;
};

struct CBox {
  enum EKind { Text, Rect, Line, Image, Frame, Polygon } kind = Rect;
  double x = 0, y = 0, w = 0, h = 0;  // a line runs from (x, y) to (x + w, y + h)
  bool hasBackground = false;
  std::uint32_t background = 0xFFFFFF;
  CBorderSide border[4];  // left, top, right, bottom
  // Text: what is shown, and for spreadsheets the value and its pattern.
  std::string text;
  CTextStyle textStyle;
  CValue value;
  std::string format;
  std::string name;  // the report item's name
  // Image: the encoded bytes, and how they fill the box.
  std::shared_ptr<const CBytes> image;
  std::string sizing;
  // Polygon (chart areas and wedges): its corners, filled with the background
  // and outlined with border[0].
  std::vector<std::pair<double, double>> points;
  // Boxes drawn as one picture (a chart) share a number; the first of them is
  // the picture's frame. Spreadsheets take the picture, not its parts.
  int picture = 0;
};

struct CPage {
  double width = 0, height = 0;
  std::vector<CBox> boxes;
};

struct CRenderedReport {
  std::vector<CPage> pages;
  // The body as one long page, without page headers, footers and repeated
  // rows: the spreadsheet's grid comes from it.
  CPage flow;
  std::string language;  // the culture the report was formatted in
  std::string name;
  std::vector<std::string> warnings;
};

}  // namespace reportengine
