// System metrics as settings: one table of the fixed values, the screen size from
// the desktop setting.
#include "platform/ui/user/metrics.h"

#include <atomic>
#include <utility>

namespace {

std::atomic<int> g_screenCx{1024};
std::atomic<int> g_screenCy{768};

constexpr std::pair<int, int> kMetrics[] = {
    {SM_CXVSCROLL, 17}, {SM_CYHSCROLL, 17},   {SM_CYCAPTION, 19},   {SM_CXBORDER, 1},    {SM_CYBORDER, 1},
    {SM_CXDLGFRAME, 3}, {SM_CYDLGFRAME, 3},   {SM_CYVTHUMB, 17},    {SM_CXHTHUMB, 17},   {SM_CXICON, 32},
    {SM_CYICON, 32},    {SM_CXCURSOR, 32},    {SM_CYCURSOR, 32},    {SM_CYMENU, 19},     {SM_CYVSCROLL, 17},
    {SM_CXHSCROLL, 17}, {SM_CXMIN, 112},      {SM_CYMIN, 27},       {SM_CXFRAME, 4},     {SM_CYFRAME, 4},
    {SM_CXEDGE, 2},     {SM_CYEDGE, 2},       {SM_CXSMICON, 16},    {SM_CYSMICON, 16},   {SM_CYSMCAPTION, 15},
    {SM_CXMENUCHECK, 13}, {SM_CYMENUCHECK, 13}, {SM_SERVERR2, 0},
};

}  // namespace

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN: return g_screenCx;
    case SM_CYSCREEN: return g_screenCy;
    // The client area of a maximised window: the screen less its frame and caption.
    case SM_CXFULLSCREEN: return g_screenCx;
    case SM_CYFULLSCREEN: return g_screenCy - 19;
    default: break;
  }
  for (auto [i, v] : kMetrics)
    if (i == index) return v;
  return 0;
}

namespace platform::ui {

void SetDesktopSize(int cx, int cy) {
  g_screenCx = cx;
  g_screenCy = cy;
}

SIZE DesktopSize() { return SIZE{g_screenCx.load(), g_screenCy.load()}; }

}  // namespace platform::ui
