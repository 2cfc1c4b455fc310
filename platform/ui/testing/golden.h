// Screenshot tests against golden images.
//
// A test saves what it drew as a PNG in its own folder of the build tree
// (UI_TEST_SHOTS/<test name>/, kept after the run), then compares it with the
// reviewed golden image beside the sources (UI_TEST_DATA/<golden name>). On a
// mismatch the folder also gets <name>.diff.png: the golden faded to grey with
// every pixel that differs beyond the tolerance in red.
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

// How far an image may be from its golden. Text is drawn by the system's font
// libraries, whose anti-aliasing and glyph edges move a little between versions:
// a channel may differ by up to `channel` without the pixel counting, and up to
// `fraction` of the pixels may differ by more (text edges). Frames, fills and
// lines drawn by the layer itself are exact, so a wrong colour or a missing line
// of any length beyond that fraction fails.
struct CTolerance {
  int channel = 32;
  double fraction = 0.005;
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
