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

#include "bench/bench-stats.h"
#include "report/report-logo.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<unsigned char> Bmp(int w, int h) {
  const int row = (w * 3 + 3) & ~3;
  std::vector<unsigned char> out(54 + static_cast<std::size_t>(row) * h, 0);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  out[0] = 'B';
  out[1] = 'M';
  put32(2, static_cast<std::uint32_t>(out.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<std::uint32_t>(w));
  put32(22, static_cast<std::uint32_t>(h));
  out[26] = 1;
  out[28] = 24;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &out[54 + static_cast<std::size_t>(y) * row + static_cast<std::size_t>(x) * 3];
      p[0] = static_cast<unsigned char>(x ^ y);
      p[1] = static_cast<unsigned char>(x * 255 / w);
      p[2] = static_cast<unsigned char>(y * 255 / h);
    }
  return out;
}

}  // namespace

int main() {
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
