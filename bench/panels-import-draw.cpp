// The panel engine, headless at 1024x768: import of a 200-item panel
// description from the store's compressed container, the build of its items
// and the first full draw (target 100 ms); the hover repaint of one item, its
// look merged in and the panel drawn again over the item's area as the view
// repaints it (target 5 ms), beside the whole panel drawn again; a full-screen
// transition's frames at 1024x768, built and shown (target 16 ms a frame).
// Median, min, max and the 99th percentile of each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench-run.h"
#include "bench/bench-stats.h"
#include "nodestore/nodestore.h"
#include "panels/panel-fullscreen.h"
#include "panels/skin-panel.h"
#include "platform/base/utf16.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/user/metrics.h"

namespace {

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

constexpr int kItems = 200;

// 200 items in rows: texts with their own fonts, shapes, pictures and sets of
// two, each with a hover look.
std::string Description() {
  std::string xml = "<Nodes><Node path='bench.xml\\p\\layout'><a name='background_rect' value='0,0,1024,768'/></Node>";
  xml += "<Node path='bench.xml\\hover'><a name='transparency' value='128'/><a name='copy_options' value='1'/></Node>";
  for (int i = 0; i < kItems; ++i) {
    const int x = (i % 10) * 100 + 4;
    const int y = (i / 10) * 38 + 4;
    const std::string path = "bench.xml\\p\\layout\\item" + std::to_string(i);
    xml += "<Node path='" + path + "'><a name='rect' value='" + std::to_string(x) + "," + std::to_string(y) +
           ",96,34'/><a name='onhover' value='bench.xml\\hover'/>";
    switch (i % 4) {
      case 0:
        xml += "<a name='class' value='text'/><a name='value' value='Item " + std::to_string(i) +
               "'/><a name='font_size' value='9'/><a name='color' value='20,40,110'/>";
        break;
      case 1:
        xml += "<a name='class' value='shape'/>";
        break;
      case 2:
        xml += "<a name='class' value='picture'/><a name='image' value='dot.png'/>";
        break;
      default:
        xml += "<a name='class' value='set'/><a name='items' value='bench.xml\\members'/>";
        break;
    }
    xml += "</Node>";
  }
  xml += "<Node path='bench.xml\\members\\a'><a name='class' value='picture'/><a name='rect' value='2,2,24,24'/>"
         "<a name='image' value='dot.png'/></Node>";
  xml += "<Node path='bench.xml\\members\\b'><a name='class' value='shape'/><a name='rect' value='30,2,60,28'/></Node>";
  return xml + "</Nodes>";
}

}  // namespace

int main(int argc, char** argv) {
  const bench::CRun benchRun(argc, argv, "The panel engine, headless at 1024x768: import of a 200-item panel description from the store's compressed container, the build of its items and the first full draw (target 100 ms); the hover repaint of one item, its look merged in and the panel drawn again over the item's area as the view repaints it (target 5 ms), beside the whole panel drawn again; a full-screen transition's frames at 1024x768, built and shown (target 16 ms a frame). Median, min, max and the 99th percentile of each.", {{"rounds", 50}});
  const int rounds = benchRun.Int(0);
  setenv("KELVO_UI_HEADLESS", "1", 1);
  platform::ui::SetDesktopSize(1024, 768);
  InitCommonControls();

  // The compressed container, made once from the description in the second tree.
  std::string xml = Description();
  NsIoRequest text;
  text.kind = NsIoMemory;
  text.target = xml.data();
  text.length = static_cast<std::uint32_t>(xml.size());
  text.tree = 1;
  if (FAILED(NsLoad(&text))) {
    std::fprintf(stderr, "the description does not load\n");
    return 1;
  }
  std::vector<std::uint8_t> packed(1 << 20);
  NsIoRequest save;
  save.kind = NsIoCompressedMemory;
  save.target = packed.data();
  save.length = static_cast<std::uint32_t>(packed.size());
  save.selectionFlags = NsEnumDescendants;
  save.tree = 1;
  if (FAILED(NsSave(&save))) {
    std::fprintf(stderr, "the container cannot be made\n");
    return 1;
  }
  packed.resize(save.length);

  ob_panels::CSkinImageLoader keepCache;
  auto dot = std::make_shared<CImage>();
  dot->Create(24, 24, 32);
  ob_panels::PutSkinImage(L"dot.png", dot);
  CImage canvas;
  canvas.Create(1024, 768, 32);

  std::vector<double> first, hover, hoverFull;
  for (int r = 0; r < rounds; ++r) {
    NsNode old = 0;
    if (SUCCEEDED(NsFindNode(0, u"bench.xml", &old))) NsDeleteNode(old);
    const auto start = Clock::now();
    NsIoRequest load;
    load.kind = NsIoCompressedMemory;
    load.target = packed.data();
    load.length = static_cast<std::uint32_t>(packed.size());
    load.tree = 0;
    if (FAILED(NsLoad(&load))) {
      std::fprintf(stderr, "the container does not load\n");
      return 1;
    }
    ob_panels::CSkinPanel panel;
    panel.LoadItems(L"bench.xml\\p\\layout");
    HDC dc = canvas.GetDC();
    panel.Draw(dc, nullptr);
    canvas.ReleaseDC();
    first.push_back(Ms(start));
    if (panel.GetItemCount() != kItems) {
      std::fprintf(stderr, "only %d of %d items were built\n", panel.GetItemCount(), kItems);
      return 1;
    }
    for (int i = 0; i < 20; ++i) {
      ob_panels::CSkinPanelItem* item = panel.GetItem((i * 37) % kItems);
      const int state = i % 2 == 0 ? ob_panels::kStateHover : ob_panels::kStateLeave;
      // The whole panel drawn again, as the view did before it repainted only
      // the hovered item.
      auto h = Clock::now();
      panel.SetItemState(item, state);
      HDC hdc = canvas.GetDC();
      panel.Draw(hdc, nullptr);
      canvas.ReleaseDC();
      hoverFull.push_back(Ms(h));
      // What the view does: the area of the item's look before and after, its
      // background filled and the panel drawn into it.
      h = Clock::now();
      RECT area = ob_panels::ItemDrawnBounds(*item);
      panel.SetItemState(item, state == ob_panels::kStateHover ? ob_panels::kStateLeave : ob_panels::kStateHover);
      const RECT after = ob_panels::ItemDrawnBounds(*item);
      ::UnionRect(&area, &area, &after);
      ::InflateRect(&area, 2, 2);
      const RECT screen{0, 0, 1024, 768};
      ::IntersectRect(&area, &area, &screen);
      hdc = canvas.GetDC();
      const int saved = ::SaveDC(hdc);
      ::IntersectClipRect(hdc, area.left, area.top, area.right, area.bottom);
      ::FillRect(hdc, &area, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
      panel.Draw(hdc, nullptr);
      ::RestoreDC(hdc, saved);
      canvas.ReleaseDC();
      hover.push_back(Ms(h));
    }
  }
  // A full-screen transition at 1024x768: its 30 frames built once, then each
  // frame shown by the effect panel's animated picture (target 16 ms a frame).
  std::vector<double> build, frame;
  CImage before;
  CImage after;
  before.Create(1024, -768, 32);
  after.Create(1024, -768, 32);
  for (int effect = 0; effect < 3; ++effect) {
    for (int r = 0; r < std::max(1, rounds / 10); ++r) {
      const auto b = Clock::now();
      const std::vector<ob_panels::SkinImage> frames = ob_panels::BuildEffectFrames(before, after, effect);
      build.push_back(Ms(b) / static_cast<double>(frames.size()));
      ob_panels::CSkinPanel effectPanel;
      ob_panels::CSkinPanelItem* shown = effectPanel.GetItem(effectPanel.AppendItem());
      shown->base.kind = shown->current.kind = ob_panels::kKindAnimation;
      shown->SetBounds(0, 0, 1, 1);
      for (const ob_panels::SkinImage& picture : frames) {
        const auto d = Clock::now();
        shown->current.image = picture;
        HDC fdc = canvas.GetDC();
        effectPanel.Draw(fdc, nullptr);
        canvas.ReleaseDC();
        frame.push_back(Ms(d));
      }
    }
  }
  const bench::Stats f = bench::Of(first);
  const bench::Stats h = bench::Of(hover);
  std::printf("import + first draw of %d items: median %.2f ms (min %.2f, max %.2f, p99 %.2f); target 100 ms\n",
              kItems, f.median, f.min, f.max, bench::Percentile(first, 0.99));
  const bench::Stats full = bench::Of(hoverFull);
  std::printf("hover repaint (the item's area): median %.3f ms (min %.3f, max %.3f, p99 %.3f); target 5 ms\n",
              h.median, h.min, h.max, bench::Percentile(hover, 0.99));
  const bench::Stats fb = bench::Of(build);
  const bench::Stats fd = bench::Of(frame);
  std::printf("transition frame at 1024x768, built: median %.3f ms a frame (max %.3f); shown: median %.3f ms "
              "(max %.3f, p99 %.3f); target 16 ms\n",
              fb.median, fb.max, fd.median, fd.max, bench::Percentile(frame, 0.99));
  std::printf("hover with the whole panel drawn: median %.3f ms (min %.3f, max %.3f, p99 %.3f)\n", full.median,
              full.min, full.max, bench::Percentile(hoverFull, 0.99));
  return 0;
}
