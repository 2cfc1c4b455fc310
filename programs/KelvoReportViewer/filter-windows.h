// The filters on screen: one child window of 330 x 30 per filter, holding its
// prompt and its value control (check box, number box, editable list,
// check-list list, date-and-time picker, "00:00" time box). The window shows
// what its filter holds when it is made and hands every change the user makes
// to the filter, whose notification then tells the main window.
//
// The check-list list is drawn by its owner: each entry with a check box in one
// of three states; a click on an entry (or Space while the list is closed)
// turns it checked or unchecked, and the closed list shows the checked entries'
// texts joined by ", ".
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KelvoReportViewer/filters.h"
#include "platform/ui/atl/atlgdi.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/user/winuser.h"

namespace rview {

class CFilterWindow {
 public:
  static constexpr int kWidth = 330, kHeight = 30;
  static constexpr int kPrompt = 1301, kValue = 1302;

  // Makes the window at `at` in `parent`; it goes with its window.
  static HWND Create(HWND parent, std::shared_ptr<CFilter> filter, CPoint at, const std::string& culture);
  static CFilterWindow* FromWindow(HWND hwnd);

  const std::shared_ptr<CFilter>& Filter() const { return m_filter; }
  HWND Window() const { return m_hwnd; }
  HWND Value() const;
  // The text the closed check-list list shows.
  std::string CheckListText() const;
  // The check-list's dropped list while it is shown (none otherwise).
  HWND DroppedList() const { return m_list; }

  // The picker's custom pattern for a culture: short date, " HH:mm:ss".
  static std::string DatePattern(const std::string& culture);
  // What the time box keeps of a typed text: digits only, "HH:MM" at most,
  // the separator put in after two digits.
  static std::string MaskTime(const std::string& typed);

 private:
  CFilterWindow(HWND hwnd, std::shared_ptr<CFilter> filter, std::string culture);
  void Build();
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK TimeBoxProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK DroppedListProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK CheckComboProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void DrawCheckItem(const DRAWITEMSTRUCT& dis);
  void ToggleCheck(int index);

  HWND m_hwnd;
  std::shared_ptr<CFilter> m_filter;
  std::string m_culture;
  CFont m_font;
  bool m_filling = false;
  // The dropped list, its own procedure, and where its last paint put each entry.
  HWND m_list = nullptr;
  WNDPROC m_listProc = nullptr;
  std::vector<std::pair<RECT, int>> m_listRows;
};

}  // namespace rview
