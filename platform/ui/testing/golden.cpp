// Screenshot tests against golden images: reading and writing PNGs, the
// comparison (exact, or with lone anti-aliased pixels let through), and the
// folder that keeps each run's images.
#include "platform/ui/testing/golden.h"

#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>

#include "platform/ui/gdi/internal.h"

namespace platform::ui::testing {

namespace {

// Every character but letters, digits, dot, dash and underscore becomes an underscore. GoogleTest
// puts slashes in the names of parameterised tests, and those would otherwise open subfolders:
// "Sizes/Button.Draws/0" becomes "Sizes_Button.Draws_0".
std::string Safe(std::string name) {
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
  return name;
}

int Channel(std::uint32_t p, int shift) { return static_cast<int>((p >> shift) & 0xFF); }

// The largest difference of the three colour channels, not their sum; the top byte takes no part.
// 0xFFFFFF against 0xD0D0D0 gives 47.
int WorstChannel(std::uint32_t a, std::uint32_t b) {
  int worst = 0;
  for (int shift : {0, 8, 16}) worst = std::max(worst, std::abs(Channel(a, shift) - Channel(b, shift)));
  return worst;
}

#ifdef UI_TEST_DATA
std::string g_goldens = UI_TEST_DATA;
#else
std::string g_goldens;
#endif
#ifdef UI_TEST_SHOTS
std::string g_shots = UI_TEST_SHOTS;
#else
std::string g_shots;
#endif

// Only the exact value "1" asks for an update; unset, empty or any other text leaves the goldens
// alone.
bool UpdateAsked() {
  const char* v = std::getenv("OB_UPDATE_GOLDENS");
  return v && std::string(v) == "1";
}

}  // namespace

CImage ReadPng(const std::string& path) {
  CImage out;
  // Cairo returns a surface object even when the file cannot be read, with the error in its
  // status. So the status is tested rather than the pointer, and the surface is destroyed on both
  // paths.
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(s);
    out.width = cairo_image_surface_get_width(s);
    out.height = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    out.pixels.reserve(static_cast<std::size_t>(out.width) * out.height);
    // Rows are stepped by the stride, in bytes, as cairo may pad a row beyond width * 4. The mask
    // drops the top byte, so pixels compare by colour alone.
    for (int y = 0; y < out.height; ++y)
      for (int x = 0; x < out.width; ++x)
        out.pixels.push_back(reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride)[x] &
                             0xFFFFFFu);
  }
  cairo_surface_destroy(s);
  return out;
}

bool WritePng(const CImage& image, const std::string& path) {
  if (image.width <= 0 || image.height <= 0) return false;
  // RGB24 keeps 32 bits a pixel with the top byte unused, so the PNG carries no transparency.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.width, image.height);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return false;
  }
  cairo_surface_flush(s);
  const int stride = cairo_image_surface_get_stride(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride)[x] = 0xFF000000u | image.At(x, y);
  // Cairo has to be told that the pixels were changed directly, before it reads the surface again
  // to write it out.
  cairo_surface_mark_dirty(s);
  const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

void SetGoldenFolders(const std::string& goldens, const std::string& shots) {
  g_goldens = goldens;
  g_shots = shots;
}

// Outside a running test GoogleTest has no current test info, and the folder is then "unnamed". A
// failure to create the folder is not reported here; it shows when a file is written into it.
std::string ShotFolder() {
  std::string name = "unnamed";
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
    name = std::string(info->test_suite_name()) + "." + info->name();
  const std::filesystem::path folder = std::filesystem::path(g_shots) / Safe(name);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return folder.string();
}

// Works in passes, as a pixel is judged by its own difference and by the run it lies in: first all
// differences, then the runs along lines and columns, then the verdict and the picture.
CDifference Compare(const CImage& expected, const CImage& actual, const CTolerance& tolerance) {
  CDifference out;
  out.picture = expected;
  if (expected.width != actual.width || expected.height != actual.height) {
    // The larger pixel count is taken, so an empty image against a drawn one still fails. The
    // picture stays the unfaded expected image, and worst stays 0.
    out.failing = std::max(expected.pixels.size(), actual.pixels.size());
    return out;
  }
  const int w = actual.width, h = actual.height;
  const auto at = [w](int x, int y) { return static_cast<std::size_t>(y) * w + x; };
  const auto skipped = [&](int x, int y) {
    return std::any_of(tolerance.unchecked.begin(), tolerance.unchecked.end(),
                       [x, y](const CArea& a) { return a.Holds(x, y); });
  };
  // How much each pixel differs (0 where it is the same or unchecked).
  std::vector<int> delta(actual.pixels.size(), 0);
  // Unchecked pixels keep a difference of 0, so they also end a run: differences on both sides of
  // an unchecked area count as two runs.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (!skipped(x, y)) delta[at(x, y)] = WorstChannel(actual.pixels[at(x, y)], expected.pixels[at(x, y)]);
  // The length of the run of differing pixels each pixel lies in, along its line
  // and along its column (the longer of the two).
  std::vector<int> run(actual.pixels.size(), 0);
  // Each pixel of a run gets the whole run's length: differences 0 47 31 0 along a line give runs
  // 0 2 2 0.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w;) {
      int end = x;
      while (end < w && delta[at(end, y)] > 0) ++end;
      for (int i = x; i < end; ++i) run[at(i, y)] = end - x;
      // On an equal pixel the run is empty and end equals x, so the step of one is what keeps the
      // loop moving.
      x = end == x ? x + 1 : end;
    }
  // The column pass must follow the line pass, which assigns while this one keeps the maximum. A
  // pixel alone on its line but in a column of three ends with 3.
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h;) {
      int end = y;
      while (end < h && delta[at(x, end)] > 0) ++end;
      for (int i = y; i < end; ++i) run[at(x, i)] = std::max(run[at(x, i)], end - y);
      y = end == y ? y + 1 : end;
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::size_t i = at(x, y);
      const std::uint32_t g = expected.pixels[i];
      // Half the mean brightness plus 128 keeps the faded picture between 128 (black) and 255
      // (white), so the coloured marks stand out.
      const int grey = (Channel(g, 16) + Channel(g, 8) + Channel(g, 0)) / 3 / 2 + 128;
      // Multiplying by 0x010101 copies the grey into all three channels: 128 becomes 0x808080.
      out.picture.pixels[i] = skipped(x, y) ? 0x0000FFu : static_cast<std::uint32_t>(grey * 0x010101);
      if (delta[i] == 0) continue;
      out.worst = std::max(out.worst, delta[i]);
      // Both limits must hold. With the default edge of 0 no differing pixel passes, whatever its
      // run, since its difference is at least 1. The worst difference above counts tolerated
      // pixels too.
      if (delta[i] <= tolerance.edge && run[i] <= tolerance.run) {
        ++out.tolerated;
        out.picture.pixels[i] = 0xFFFF00u;
      } else {
        ++out.failing;
        out.picture.pixels[i] = 0xFF0000u;
      }
    }
  return out;
}

::testing::AssertionResult MatchesGolden(const CImage& actual, const std::string& name, CTolerance tolerance) {
  if (actual.width <= 0 || actual.height <= 0) return ::testing::AssertionFailure() << name << ": nothing was drawn";
  if (g_goldens.empty() || g_shots.empty()) return ::testing::AssertionFailure() << "no golden folders set";
  const std::string folder = ShotFolder();
  // The stem drops any folder and the extension, so goldens compared within one test need distinct
  // stems, or the later image replaces the earlier.
  const std::string stem = std::filesystem::path(name).stem().string();
  const std::string kept = folder + "/" + stem + ".png";
  // Written before the golden is read, so the image is there to look at even when the golden is
  // missing or has another size.
  if (!WritePng(actual, kept)) return ::testing::AssertionFailure() << "cannot write " << kept;
  const std::string golden = g_goldens + "/" + name;
  if (UpdateAsked()) {
    // The mere presence of CI refuses the update, whatever its value.
    if (std::getenv("CI")) return ::testing::AssertionFailure() << "OB_UPDATE_GOLDENS is refused on CI";
    std::error_code ec;
    std::filesystem::copy_file(kept, golden, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return ::testing::AssertionFailure() << "cannot update " << golden << ": " << ec.message();
    return ::testing::AssertionSuccess() << "updated " << golden;
  }
  const CImage expected = ReadPng(golden);
  // A width of 0 is how ReadPng reports failure, so a missing golden and an unreadable one end
  // here alike.
  if (expected.width == 0)
    return ::testing::AssertionFailure() << "no golden image " << golden << " (look at " << kept
                                         << ", then OB_UPDATE_GOLDENS=1 makes it the golden)";
  if (expected.width != actual.width || expected.height != actual.height)
    return ::testing::AssertionFailure() << name << ": " << actual.width << "x" << actual.height << " drawn, golden is "
                                         << expected.width << "x" << expected.height << " (see " << kept << ")";
  const CDifference d = Compare(expected, actual, tolerance);
  if (d.failing == 0) return ::testing::AssertionSuccess();
  const std::string diffPath = folder + "/" + stem + ".diff.png";
  // The result is not needed: the comparison has already failed, with or without the difference
  // image.
  WritePng(d.picture, diffPath);
  return ::testing::AssertionFailure() << name << ": " << d.failing << " pixels differ (the worst by " << d.worst
                                       << "; " << d.tolerated << " within " << tolerance.edge << " in runs of at most "
                                       << tolerance.run << " are let through); see " << kept << " and " << diffPath;
}

::testing::AssertionResult PngMatchesGolden(const std::string& png, const std::string& name, CTolerance tolerance) {
  const CImage image = ReadPng(png);
  if (image.width == 0) return ::testing::AssertionFailure() << "cannot read " << png;
  return MatchesGolden(image, name, tolerance);
}

CImage WindowImage(HWND hwnd) {
  CImage out;
  std::shared_ptr<platform::ui::gdi::CBitmap> surface;
  {
    auto& t = platform::ui::gdi::Table();
    std::lock_guard lock(t.lock);
    // Surfaces are found by the root window, so a child's handle yields the image of its whole
    // top-level window.
    auto it = t.windowSurfaces.find(GetAncestor(hwnd, GA_ROOT));
    if (it == t.windowSurfaces.end()) return out;
    // The shared pointer keeps the surface alive once the lock is released, even if its table
    // entry goes.
    surface = it->second;
  }
  surface->BeginRaw();
  out.width = surface->width;
  out.height = surface->height;
  out.pixels.reserve(static_cast<std::size_t>(out.width) * out.height);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) out.pixels.push_back(surface->At(x, y) & 0xFFFFFFu);
  return out;
}

::testing::AssertionResult WindowMatchesGolden(HWND hwnd, const std::string& name, CTolerance tolerance) {
  // A window without a surface gives an empty image, which MatchesGolden fails as "nothing was
  // drawn".
  return MatchesGolden(WindowImage(hwnd), name, tolerance);
}

void Compose(CImage& base, const CImage& over, int x, int y) {
  for (int oy = 0; oy < over.height; ++oy)
    for (int ox = 0; ox < over.width; ++ox) {
      const int bx = x + ox, by = y + oy;
      // The base never grows: what falls outside it is dropped. With x = -3 the first three
      // columns of the upper image are skipped. The rest replaces the base's pixels without
      // blending.
      if (bx < 0 || by < 0 || bx >= base.width || by >= base.height) continue;
      base.pixels[static_cast<std::size_t>(by) * base.width + bx] = over.At(ox, oy);
    }
}

}  // namespace platform::ui::testing
