// The pictures of the system's icons (application, error, question, warning,
// information): 32 by 32, drawn from simple shapes with 4 x 4 samples a pixel
// so their edges are smooth on any background.
#include <cmath>
#include <functional>
#include <vector>

#include "platform/ui/gdi/icons.h"

namespace {

constexpr int kSize = 32;
constexpr int kSamples = 4;

struct CLayer {
  std::function<bool(double, double)> covers;
  std::uint32_t rgb;
};

double Distance(double x, double y, double x0, double y0, double x1, double y1) {
  const double dx = x1 - x0, dy = y1 - y0;
  const double length = dx * dx + dy * dy;
  double t = length > 0 ? ((x - x0) * dx + (y - y0) * dy) / length : 0;
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  return std::hypot(x - (x0 + t * dx), y - (y0 + t * dy));
}

auto Disc(double cx, double cy, double r) {
  return [=](double x, double y) { return std::hypot(x - cx, y - cy) <= r; };
}

auto Stroke(double x0, double y0, double x1, double y1, double width) {
  return [=](double x, double y) { return Distance(x, y, x0, y0, x1, y1) <= width / 2; };
}

auto Box(double left, double top, double right, double bottom) {
  return [=](double x, double y) { return x >= left && x <= right && y >= top && y <= bottom; };
}

// Inside the triangle (a, b, c), shrunk by `inset` from each side.
auto Triangle(double ax, double ay, double bx, double by, double cx, double cy, double inset) {
  return [=](double x, double y) {
    const auto side = [&](double x0, double y0, double x1, double y1) {
      const double nx = y0 - y1, ny = x1 - x0, length = std::hypot(nx, ny);
      return ((x - x0) * nx + (y - y0) * ny) / length;  // positive inside, the corners going clockwise on the screen
    };
    return side(ax, ay, bx, by) >= inset && side(bx, by, cx, cy) >= inset && side(cx, cy, ax, ay) >= inset;
  };
}

platform::ui::CIconImage Paint(const std::vector<CLayer>& layers) {
  platform::ui::CIconImage image;
  image.width = image.height = kSize;
  image.pixels.resize(kSize * kSize);
  for (int py = 0; py < kSize; ++py) {
    for (int px = 0; px < kSize; ++px) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double x = px + (sx + 0.5) / kSamples, y = py + (sy + 0.5) / kSamples;
          for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
            if (!it->covers(x, y)) continue;
            r += (it->rgb >> 16) & 0xFF;
            g += (it->rgb >> 8) & 0xFF;
            b += it->rgb & 0xFF;
            a += 1;
            break;
          }
        }
      }
      if (a == 0) continue;
      const auto channel = [a](double v) { return static_cast<std::uint32_t>(std::lround(v / a)); };
      const auto alpha = static_cast<std::uint32_t>(std::lround(255.0 * a / (kSamples * kSamples)));
      image.pixels[static_cast<std::size_t>(py) * kSize + px] =
          alpha << 24 | channel(r) << 16 | channel(g) << 8 | channel(b);
    }
  }
  return image;
}

constexpr std::uint32_t kWhite = 0xFFFFFF, kBlack = 0x000000;

std::vector<CLayer> Round(std::uint32_t rim, std::uint32_t fill) {
  return {{Disc(16, 16, 15), rim}, {Disc(16, 16, 13.8), fill}};
}

}  // namespace

namespace platform::ui {

CIconImage SystemIconImage(WORD id) {
  std::vector<CLayer> layers;
  switch (id) {
    case 32513:  // error: a white cross on red
      layers = Round(0x9C1414, 0xDC2828);
      layers.push_back({Stroke(10.5, 10.5, 21.5, 21.5, 3.4), kWhite});
      layers.push_back({Stroke(21.5, 10.5, 10.5, 21.5, 3.4), kWhite});
      break;
    case 32514: {  // question: a white question mark on blue
      layers = Round(0x14469C, 0x1E64D2);
      const auto hook = [](double x, double y) {
        const double d = std::hypot(x - 16, y - 11.5);
        if (d < 3.0 || d > 6.2) return false;
        return y <= 11.5 || x >= 16;  // the upper half and the right side going down
      };
      layers.push_back({hook, kWhite});
      layers.push_back({Stroke(19.2, 15.5, 16, 18.5, 3.2), kWhite});
      layers.push_back({Stroke(16, 18.5, 16, 20.5, 3.2), kWhite});
      layers.push_back({Disc(16, 25, 2.0), kWhite});
      break;
    }
    case 32515:  // warning: a black exclamation mark on a yellow triangle
      layers.push_back({Triangle(16, 2, 31, 29, 1, 29, 0), 0x966E00});
      layers.push_back({Triangle(16, 2, 31, 29, 1, 29, 1.3), 0xFAC81E});
      layers.push_back({Stroke(16, 11, 16, 19.5, 3.2), kBlack});
      layers.push_back({Disc(16, 24.3, 1.9), kBlack});
      break;
    case 32516:  // information: a white "i" on blue
      layers = Round(0x14469C, 0x1E64D2);
      layers.push_back({Disc(16, 9.5, 2.1), kWhite});
      layers.push_back({Box(14.3, 13, 17.7, 24.5), kWhite});
      break;
    default:  // the application: a window with its caption
      layers.push_back({Box(2, 4, 30, 28), 0x5A5A5A});
      layers.push_back({Box(3, 5, 29, 27), kWhite});
      layers.push_back({Box(3, 5, 29, 10), 0x1E64D2});
      break;
  }
  return Paint(layers);
}

}  // namespace platform::ui
