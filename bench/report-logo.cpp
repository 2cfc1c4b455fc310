// The report page's logo conversion, headless: a 1024x768 24-bit BMP file
// loaded, scaled with HALFTONE to heights 71 and 35 and written as two BMP files
// through the temporary folder, as one save of the page does (goal: 50 ms);
// beside it, the two scalings alone.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "bench-run.h"
#include "bench/bench-stats.h"
#include "report/report-logo.h"
#include "report/testing/bmp-file.h"

namespace {

using Clock = std::chrono::steady_clock;

// A 24-bit BMP file with a pattern in every channel.
std::vector<unsigned char> Bmp(int w, int h) {
  return report_test::Bmp24(w, h, [w, h](int x, int y) {
    return std::array<unsigned char, 3>{static_cast<unsigned char>(x ^ y), static_cast<unsigned char>(x * 255 / w),
                                        static_cast<unsigned char>(y * 255 / h)};
  });
}

}  // namespace

int main(int argc, char** argv) {
  const bench::CRun benchRun(argc, argv, "The report page's logo conversion, headless: a 1024x768 24-bit BMP file loaded, scaled with HALFTONE to heights 71 and 35 and written as two BMP files through the temporary folder, as one save of the page does (goal: 50 ms); beside it, the two scalings alone.", {});
  setenv("KELVO_UI_HEADLESS", "1", 1);
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("bench-report-logo-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path source = folder / "logo.bmp";
  const auto bytes = Bmp(1024, 768);
  std::ofstream(source, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
  std::vector<double> whole, scaling;
  for (int round = 0; round < 40; ++round) {
    auto start = Clock::now();
    const auto logos = admin_report::ConvertLogo(nullptr, source.wstring());
    whole.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (logos.large.empty() || logos.small.empty()) return 1;

    HBITMAP bitmap = static_cast<HBITMAP>(
        LoadImageW(nullptr, source.wstring().c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
    start = Clock::now();
    DeleteObject(admin_report::ScaleBitmap(nullptr, RECT{0, 0, 94, 71}, bitmap));
    DeleteObject(admin_report::ScaleBitmap(nullptr, RECT{0, 0, 46, 35}, bitmap));
    scaling.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    DeleteObject(bitmap);
  }
  fs::remove_all(folder);
  const auto w = bench::Of(whole), s = bench::Of(scaling);
  std::printf("1024x768 logo to both sizes (load, scale, BMP through a temporary file): median %.2f ms"
              " (min %.2f, max %.2f; goal 50)\n", w.median, w.min, w.max);
  std::printf("the two HALFTONE scalings alone:                                     median %.2f ms\n", s.median);
  return 0;
}
