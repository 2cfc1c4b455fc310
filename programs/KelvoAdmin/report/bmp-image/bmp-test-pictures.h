// Small pictures for the bitmap image class's tests.
#pragma once

#include "report/bmp-image/bmp-image.h"

namespace bmp_test {

// A picture whose pixel (x, y from the top) holds value(x, y).
template <typename F>
void Make(CBmpImage& image, int width, int height, F value) {
  image.Create(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.SetPixel(x, y, value(x, y));
}

// A pixel value that names its place: x in the low byte, y above it, and a
// high byte so that no place is black.
inline DWORD Coord(int x, int y) { return static_cast<DWORD>(0x01000000 | y << 8 | x); }

// How many pixels of the picture are not zero.
inline int Written(const CBmpImage& image) {
  int n = 0;
  for (int y = 0; y < image.GetHeight(); ++y)
    for (int x = 0; x < image.GetWidth(); ++x) n += image.GetPixel(x, y) != 0;
  return n;
}

}  // namespace bmp_test
