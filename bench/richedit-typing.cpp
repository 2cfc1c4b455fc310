// A keystroke in a rich edit that holds 2,000 characters, headless: the time from
// the typed character to the repainted edit (WM_CHAR, then the paint it causes),
// median and 99th percentile, in a single-line edit scrolled to its end and in a
// multi-line edit that breaks its text into lines; beside the anchor, the same
// text drawn once with DrawTextW in the same font (the floor of any repaint).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench-run.h"
#include "bench/bench-stats.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/user/metrics.h"

namespace {

using Clock = std::chrono::steady_clock;

std::wstring Text(std::size_t n) {
  const std::wstring words[] = {L"login ", L"пароль ", L"server ", L"сервер ", L"ticket ", L"ключ "};
  std::wstring text;
  for (std::size_t k = 0; text.size() < n; ++k) text += words[k % 6];
  text.resize(n);
  return text;
}

// Keystroke to repainted edit, in milliseconds.
std::vector<double> Type(HWND edit, int keys) {
  std::vector<double> times;
  for (int k = 0; k < keys; ++k) {
    const auto start = Clock::now();
    SendMessageW(edit, WM_CHAR, k % 5 == 4 ? L' ' : L'a' + k % 26, 0);
    UpdateWindow(edit);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return times;
}

void Print(const char* what, const std::vector<double>& times) {
  std::printf("%-44s median %7.3f ms  p99 %7.3f ms\n", what, bench::Median(times), bench::Percentile(times, 0.99));
}

}  // namespace

int main(int argc, char** argv) {
  const bench::CRun benchRun(argc, argv, "A keystroke in a rich edit that holds 2,000 characters, headless: the time from the typed character to the repainted edit (WM_CHAR, then the paint it causes), median and 99th percentile, in a single-line edit scrolled to its end and in a multi-line edit that breaks its text into lines; beside the anchor, the same text drawn once with DrawTextW in the same font (the floor of any repaint).", {});
  constexpr int kWidth = 800, kHeight = 600, kKeys = 300;
  constexpr std::size_t kChars = 2000;
  platform::ui::SetDesktopSize(kWidth, kHeight);
  RegisterCommonControls();
  HWND parent = CreateWindowExW(0, L"Static", L"", WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight, nullptr, nullptr,
                                nullptr, nullptr);
  const std::wstring text = Text(kChars);

  HWND single = CreateWindowExW(0, RICHEDIT_CLASSW, text.c_str(), WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 10, 10, 600, 24,
                                parent, nullptr, nullptr, nullptr);
  HWND multi = CreateWindowExW(0, RICHEDIT_CLASSW, text.c_str(), WS_CHILD | WS_VISIBLE | ES_MULTILINE, 10, 50, 600, 500,
                               parent, nullptr, nullptr, nullptr);
  for (HWND e : {single, multi}) {
    SendMessageW(e, EM_LIMITTEXT, 0x7FFFFFFE, 0);
    SetFocus(e);
    SendMessageW(e, EM_SETSEL, static_cast<WPARAM>(-1), -1);  // the caret at the end
  }
  UpdateWindow(parent);
  SetFocus(single);
  const auto singleTimes = Type(single, kKeys);
  SetFocus(multi);
  const auto multiTimes = Type(multi, kKeys);

  // The anchor: the same text drawn once in the edit's font.
  HDC dc = GetDC(multi);
  HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  std::vector<double> draws;
  for (int k = 0; k < kKeys; ++k) {
    RECT r{0, 0, 600, 500};
    const auto start = Clock::now();
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_WORDBREAK | DT_NOPREFIX);
    draws.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  SelectObject(dc, old);
  ReleaseDC(multi, dc);

  std::printf("rich edit of %zu characters, %d keystrokes each (target: 16 ms a keystroke)\n", kChars, kKeys);
  Print("single line, scrolled to the caret", singleTimes);
  Print("multi-line, broken into lines", multiTimes);
  Print("anchor: DrawTextW of the same text", draws);
  std::printf("ratio multi-line / anchor (medians): %.1f\n", bench::Median(multiTimes) / bench::Median(draws));
  DestroyWindow(parent);
  return 0;
}
