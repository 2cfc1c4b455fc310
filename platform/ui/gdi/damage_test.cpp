// Damage: what the display sends after the program draws or scrolls. The
// tracker's own rules as a table; ScrollDC's moved pixels and uncovered part;
// then real windows with no display: a repaint of one button is that button's
// rectangle, a list view's scroll is one move of its rows and the strip they
// uncover, and the scrolled pixels equal a full repaint's.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/gdi/damage.h"
#include "platform/ui/gdi/internal.h"
#include "platform/ui/testing/canvas.h"

using platform::ui::gdi::CDamage;
using platform::ui::gdi::CDamageTracker;
using platform::ui::gdi::TakeDamage;

namespace {

// Gives left, top, right, bottom, so that a failed comparison shows readable coordinates.
std::string Str(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

// "moves: from>to.x,to.y ...; rects: ..." with the rectangles in a stable order.
std::string Str(const CDamage& d) {
  std::ostringstream out;
  out << "moves:";
  // Moves keep their stored order, because replaying them in another order would give other
  // pixels.
  for (const auto& m : d.moves) out << " " << Str(m.from) << ">" << m.to.x << "," << m.to.y;
  auto rects = d.rects;
  // Sorted on a copy, top first and then left, so the expected texts don't depend on how the
  // region splits or orders its rectangles internally.
  std::sort(rects.begin(), rects.end(), [](const RECT& a, const RECT& b) {
    return std::tie(a.top, a.left, a.bottom, a.right) < std::tie(b.top, b.left, b.bottom, b.right);
  });
  out << "; rects:";
  for (const auto& r : rects) out << " " << Str(r);
  return out.str();
}

}  // namespace

// Each case feeds its steps to a fresh tracker and compares what Take returns as text.
TEST(DamageTracker, RectanglesAndMovesAsTheDisplayReplaysThem) {
  // With move set, r is the source of the pixels and dx, dy their offset; otherwise r is simply
  // drawn.
  struct CStep {
    RECT r;
    int dx = 0, dy = 0;
    bool move = false;
  };
  auto add = [](RECT r) { return CStep{r}; };
  auto move = [](RECT r, int dx, int dy) { return CStep{r, dx, dy, true}; };
  // One move more than the limit of 8 turns all nine into rectangles. They share the destination
  // 0,5,10,15, so a single rectangle remains and the list of moves is empty.
  std::vector<CStep> manyMoves(CDamageTracker::kMaxMoves + 1, move(RECT{0, 0, 10, 10}, 0, 5));
  std::vector<CStep> manyRects;
  // The <= makes 33 rectangles, one past the limit. The last starts at 32 * 10 = 320 and ends at
  // 325, which is the right edge of the merged bounds.
  for (int i = 0; i <= static_cast<int>(CDamageTracker::kMaxRects); ++i) manyRects.push_back(add(RECT{i * 10, 0, i * 10 + 5, 5}));
  struct CCase {
    const char* name;
    std::vector<CStep> steps;
    std::string expected;
  };
  // In the third case the damage at 40..50 lies in the source 20..100, so it shifts to 20..30; its
  // old place is inside the destination 0..80 and is dropped. In the fourth the damage at 0..10 is
  // outside the source, so nothing travels and the destination simply covers it. In the fifth,
  // 90..100 touches neither the source 0..80 nor the destination 10..90 and stays as it was.
  const CCase cases[] = {
      {"apart, kept apart", {add({0, 0, 10, 10}), add({20, 0, 30, 10})}, "moves:; rects: 0,0,10,10 20,0,30,10"},
      {"overlapping, without overlap", {add({0, 0, 10, 10}), add({5, 0, 15, 10})}, "moves:; rects: 0,0,10,10 10,0,15,10"},
      {"damage in the source travels with it",
       {add({0, 40, 100, 50}), move({0, 20, 100, 100}, 0, -20)},
       "moves: 0,20,100,100>0,0; rects: 0,20,100,30"},
      {"damage under the destination is covered", {add({0, 0, 100, 10}), move({0, 20, 100, 100}, 0, -20)},
       "moves: 0,20,100,100>0,0; rects:"},
      {"damage beside the move stays", {add({0, 90, 100, 100}), move({0, 0, 100, 80}, 0, 10)},
       "moves: 0,0,100,80>0,10; rects: 0,90,100,100"},
      {"drawn after the move, sent after it", {move({0, 10, 50, 50}, 0, -10), add({0, 40, 50, 50})},
       "moves: 0,10,50,50>0,0; rects: 0,40,50,50"},
      {"a move of nothing is none", {move({0, 0, 10, 10}, 0, 0), move({5, 5, 5, 9}, 1, 0)}, "moves:; rects:"},
      {"too many moves are sent as their destinations", manyMoves, "moves:; rects: 0,5,10,15"},
      {"too many rectangles are sent as their bounds", manyRects, "moves:; rects: 0,0,325,5"},
  };
  for (const CCase& c : cases) {
    CDamageTracker t;
    for (const CStep& s : c.steps) s.move ? t.Move(s.r, s.dx, s.dy) : t.Add(s.r);
    EXPECT_EQ(Str(t.Take()), c.expected) << c.name;
    // Taking must also empty the tracker, or the same damage would be sent twice.
    EXPECT_TRUE(t.Empty()) << c.name;
  }
}

// Every pixel of a 40x40 canvas tells where it was drawn: RGB(x, y, 0).
TEST(ScrollDCTest, MovesThePixelsAndTellsWhatItUncovered) {
  struct CCase {
    const char* name;
    int dx, dy;
    RECT scroll;
    bool clip;  // to {5, 5, 35, 35}
    RECT uncovered;
  };
  // In the clipped case the canvas lands on -4..36 by 6..46. Cut to the clip, that fills 5..35 by
  // 6..35, so only row 5 is uncovered: no column is, as the pixels arriving at the right edge come
  // from x = 38, outside the clip but on the canvas.
  const CCase cases[] = {
      {"up, the whole canvas", 0, -10, {0, 0, 40, 40}, false, {0, 30, 40, 40}},
      {"right, a part", 7, 0, {0, 10, 20, 30}, false, {0, 10, 7, 30}},
      {"down and left, clipped (bits from outside the clip come in)", -4, 6, {0, 0, 40, 40}, true, {5, 5, 35, 6}},
      {"not at all", 0, 0, {0, 0, 40, 40}, false, {0, 0, 0, 0}},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.name);
    ui_test::CCanvas canvas(40, 40, RGB(0, 0, 255));
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) canvas.bits[y * 40 + x] = static_cast<std::uint32_t>(x << 16 | y << 8);
    const RECT clip{5, 5, 35, 35};
    RECT update{};
    ASSERT_TRUE(ScrollDC(canvas.dc, c.dx, c.dy, &c.scroll, c.clip ? &clip : nullptr, nullptr, &update));
    // The destination is worked out here without ScrollDC: the scrolled rectangle shifted, then
    // cut to the clip or the canvas.
    RECT moved = c.scroll;
    OffsetRect(&moved, c.dx, c.dy);
    const RECT all = c.clip ? clip : RECT{0, 0, 40, 40};
    IntersectRect(&moved, &moved, &all);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) {
        const bool inMoved = PtInRect(&moved, POINT{x, y});
        // A pixel in the destination carries the coordinates it came from: after a move up by 10,
        // (3, 5) holds (3, 15). All others must be unchanged, including the uncovered ones, which
        // ScrollDC reports but doesn't erase.
        const std::uint32_t expected =
            inMoved ? static_cast<std::uint32_t>((x - c.dx) << 16 | (y - c.dy) << 8) : static_cast<std::uint32_t>(x << 16 | y << 8);
        ASSERT_EQ(canvas.At(x, y), expected) << x << "," << y;
      }
    // The part left to paint: what was scrolled and not covered again.
    if (c.dx || c.dy) {
      EXPECT_EQ(Str(update), Str(c.uncovered));
    }
  }
  // Cleared so that an error left by an earlier call can't satisfy the check of GetLastError.
  SetLastError(0);
  RECT r{};
  EXPECT_FALSE(ScrollDC(reinterpret_cast<HDC>(0x1234), 0, 1, nullptr, nullptr, nullptr, &r));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

namespace {

// Gives each test a visible top-level window. Child windows draw on its surface, so their damage
// is collected under m_top, not under their own handles.
class DamageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before any text is drawn, since fontconfig reads the variable when it loads its
    // configuration.
    setenv("FONTCONFIG_FILE", UI_TEST_FONTS_CONF, 1);
    RegisterStandardControls();
    RegisterCommonControls();
    // A pop-up without a frame: its client coordinates are its surface's.
    m_top = CreateWindowExW(0, L"Static", L"", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr, nullptr,
                            nullptr);
    ASSERT_NE(m_top, nullptr);
  }
  // Destroying the top-level window destroys the child controls too, so the tests don't do it
  // themselves.
  void TearDown() override { DestroyWindow(m_top); }

  // The surface's pixels.
  std::vector<std::uint32_t> Pixels() {
    auto& t = platform::ui::gdi::Table();
    std::lock_guard lock(t.lock);
    auto s = t.windowSurfaces.at(m_top);
    s->BeginRaw();
    // Returns a copy, made under the table's lock, so later painting doesn't alter a snapshot a
    // test has kept.
    return std::vector<std::uint32_t>(s->pixels.begin(), s->pixels.end());
  }

  // A window's rectangle on its top-level window's surface.
  RECT OnSurface(HWND hwnd, bool client) {
    RECT r;
    if (client) {
      GetClientRect(hwnd, &r);
      // The two corners of the RECT are mapped as two points.
      MapWindowPoints(hwnd, m_top, reinterpret_cast<LPPOINT>(&r), 2);
    } else {
      GetWindowRect(hwnd, &r);
      // GetWindowRect answers in screen coordinates, hence the null source window.
      MapWindowPoints(nullptr, m_top, reinterpret_cast<LPPOINT>(&r), 2);
    }
    return r;
  }

  HWND m_top = nullptr;
};

}  // namespace

TEST_F(DamageTest, ARepaintOfOneButtonIsThatButton) {
  std::vector<HWND> buttons;
  for (int i = 0; i < 3; ++i)
    buttons.push_back(CreateWindowExW(0, L"Button", L"OK", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 10 + i * 100, 10,
                                      90, 28, m_top, nullptr, nullptr, nullptr));
  UpdateWindow(m_top);
  // Drops the damage of the first painting, so the checks below see only what follows.
  TakeDamage(m_top);

  // A context that only measures changes nothing.
  HDC dc = GetDC(m_top);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  ReleaseDC(m_top, dc);
  EXPECT_EQ(Str(TakeDamage(m_top)), "moves:; rects:");

  InvalidateRect(buttons[1], nullptr, TRUE);
  UpdateWindow(m_top);
  // The second button is at x = 10 + 100, so the one rectangle expected is 110,10,200,38; its
  // neighbours must add nothing.
  EXPECT_EQ(Str(TakeDamage(m_top)), "moves:; rects: " + Str(OnSurface(buttons[1], false)));
}

TEST_F(DamageTest, AListScrollMovesItsRowsAndPaintsWhatTheyUncover) {
  HWND list = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 0, 400, 300, m_top,
                              nullptr, nullptr, nullptr);
  LVCOLUMNW col{};
  col.mask = LVCF_TEXT | LVCF_WIDTH;
  col.cx = 150;
  col.pszText = const_cast<LPWSTR>(L"Имя");
  SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&col));
  col.pszText = const_cast<LPWSTR>(L"Значение");
  SendMessageW(list, LVM_INSERTCOLUMNW, 1, reinterpret_cast<LPARAM>(&col));
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  // Far more rows than 300 pixels can show, so every scroll below has room to move.
  for (int i = 0; i < 200; ++i) {
    std::wstring text = L"строка " + std::to_wstring(i);
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = i;
    item.pszText = text.data();
    SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    text = L"значение " + std::to_wstring(i * 7);
    item.iSubItem = 1;
    item.pszText = text.data();
    SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
  }
  LVITEMW state{};
  state.stateMask = state.state = LVIS_SELECTED | LVIS_FOCUSED;
  // A selected and focused row makes the pixel comparison cover highlighted rows as well as plain
  // ones.
  SendMessageW(list, LVM_SETITEMSTATE, 3, reinterpret_cast<LPARAM>(&state));
  UpdateWindow(m_top);
  TakeDamage(m_top);

  RECT item{};
  // LVM_GETITEMRECT takes the wanted part of the item in the left field and then overwrites the
  // whole rectangle.
  item.left = LVIR_BOUNDS;
  ASSERT_TRUE(SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&item)));
  const int rh = item.bottom - item.top;
  const RECT client = OnSurface(list, true);
  // The list is still at its top, so item 0 starts right below the header. The area runs to the
  // bottom of the client and so includes a partly visible last row.
  const RECT rows{client.left, client.top + item.top, client.right, client.bottom};
  const int page = static_cast<int>(SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0));
  ASSERT_GT(page, 2);

  struct CCase {
    const char* name;
    WORD code;
    int dy;  // pixels the rows move
  };
  // Order matters: the list starts at its top, and a line up would have nowhere to go without the
  // lines down before it.
  const CCase cases[] = {
      {"a line down", SB_LINEDOWN, -rh},
      {"another", SB_LINEDOWN, -rh},
      {"a line up", SB_LINEUP, rh},
      {"a page down (the partial row moves up)", SB_PAGEDOWN, -page * rh},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.name);
    SendMessageW(list, WM_VSCROLL, c.code, 0);
    // Paints the uncovered strip now, so that the move and the strip are both in the damage taken
    // next.
    UpdateWindow(m_top);
    const CDamage d = TakeDamage(m_top);
    // The rows that stay move; only the strip they leave is painted.
    RECT from = rows, strip = rows;
    // If the rows took 24..300 at 20 pixels each, a line down would move 44..300 up to 24 and
    // leave 280..300 to paint.
    if (c.dy < 0) {
      from.top -= c.dy;
      strip.top = strip.bottom + c.dy;
    } else {
      from.bottom -= c.dy;
      strip.bottom = strip.top + c.dy;
    }
    // When the scroll is as long as the area, no row stays and there is no move to expect. A page
    // down moves pixels only if a partial row is showing.
    if (rows.bottom - rows.top > std::abs(c.dy)) {
      EXPECT_EQ(Str(CDamage{d.moves, {}}), "moves: " + Str(from) + ">" + std::to_string(from.left) + "," +
                                                std::to_string(from.top + c.dy) + "; rects:");
    }
    // What was sent over the rows (the frame and scroll bar are the
    // non-client painting's, drawn as that decides).
    CDamage inRows;
    // Each rectangle is cut to the rows in place, and those that miss them are skipped.
    for (RECT r : d.rects)
      if (IntersectRect(&r, &r, &rows)) inRows.rects.push_back(r);
    // Exactly the strip: anything more would mean that rows already moved were painted again.
    EXPECT_EQ(Str(inRows), "moves:; rects: " + Str(strip));

    // The pixels the scroll left equal those of a full repaint.
    const auto scrolled = Pixels();
    InvalidateRect(m_top, nullptr, TRUE);
    UpdateWindow(m_top);
    // Compared as one truth value, so a failure doesn't print two surfaces of 400 by 300 pixels.
    EXPECT_TRUE(scrolled == Pixels()) << "the scrolled rows differ from a full repaint";
    // Drops the full repaint's damage, which would otherwise be counted in the next case.
    TakeDamage(m_top);
  }
}
