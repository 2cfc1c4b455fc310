// Screenshot tests against golden images.
//
// A test saves what it drew as a PNG in its own folder of the build tree
// (UI_TEST_SHOTS/<test name>/, kept after the run), then compares it with the
// reviewed golden image beside the sources (UI_TEST_DATA/<golden name>). On a
// mismatch the folder also gets <name>.diff.png: the golden faded to grey with
// every pixel that differs beyond the tolerance in red (the tolerated ones in
// yellow, the unchecked areas in blue).
//
// Goldens change only by an explicit command, after looking at the new image:
//     OB_UPDATE_GOLDENS=1 ctest -R '<test>'
// writes the actual images over the goldens (refused when CI is set, so a CI run
// never rewrites them).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/user/winuser.h"

namespace platform::ui::testing {

// How far an image may be from its golden. By default not at all: the layer
// draws the same pixels on every run, so one pixel off fails, and a wait for a
// golden cannot end on a frame that lacks a row. Where a test draws text whose
// anti-aliased edges may differ, `edge` lets a pixel differ by up to that much in
// each channel as long as the differing pixels through it form no run longer than
// `run` along its line or its column: an edge moved by a fraction of a pixel
// changes a pixel or two across it, a missing or moved row, line or fill changes
// a long run and fails whatever the tolerance. `unchecked` lists areas the
// comparison skips: what a test cannot fix, such as a serial number a device
// makes anew on each run; a test names each with why.
struct CArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool Holds(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
};
struct CTolerance {
  int edge = 0;
  int run = 2;
  std::vector<CArea> unchecked;
};

// Pixels as 0x00RRGGBB, top-down.
struct CImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Reads a PNG; an empty image when it cannot.
CImage ReadPng(const std::string& path);
// Writes a PNG; false when it cannot.
bool WritePng(const CImage& image, const std::string& path);

// The folders of the comparisons: the goldens beside the test's sources and the
// build-tree folder under which each test keeps its screenshots. A test program
// that defines UI_TEST_DATA and UI_TEST_SHOTS starts with those; others (the GUI
// bench, bench.h) set them.
void SetGoldenFolders(const std::string& goldens, const std::string& shots);

// The folder of the build tree that keeps a test's screenshots, made on demand:
// <shots>/<suite>.<test> of the running test.
std::string ShotFolder();

// What a comparison found: the pixels beyond the tolerance, those it let
// through, the largest channel difference, and the picture of it (the expected
// image faded to grey, failing pixels red, tolerated ones yellow, unchecked areas
// blue). Images of different sizes fail in every pixel.
struct CDifference {
  std::size_t failing = 0;
  std::size_t tolerated = 0;
  int worst = 0;
  CImage picture;
};
CDifference Compare(const CImage& expected, const CImage& actual, const CTolerance& tolerance = {});

// Compares an image with the golden `name` (a file name under UI_TEST_DATA) and
// keeps it (and a difference image on mismatch) in ShotFolder().
::testing::AssertionResult MatchesGolden(const CImage& actual, const std::string& name, CTolerance tolerance = {});
// The same for a PNG the test already wrote.
::testing::AssertionResult PngMatchesGolden(const std::string& png, const std::string& name, CTolerance tolerance = {});
// The same for what a top-level window's surface shows.
::testing::AssertionResult WindowMatchesGolden(HWND hwnd, const std::string& name, CTolerance tolerance = {});

// The top-level window's surface as an image (empty when it has none).
CImage WindowImage(HWND hwnd);
// Draws `over` onto `base` with its top-left corner at (x, y) (a pop-up over its
// owner, as the screen shows them).
void Compose(CImage& base, const CImage& over, int x, int y);

}  // namespace platform::ui::testing
