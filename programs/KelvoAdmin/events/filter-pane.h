// The events page's filter pane (child dialog 202): start and end of the time
// range (a mode list each, item data 1 bounding by its date and time pickers),
// the components, categories and severities to fetch (check-list combos), two
// texts ("*" for any) and the records limit. The pane keeps the values last
// built; Apply builds them from the controls and tells its owner; Reset puts the
// defaults back. The trait lists come from the page once it has read them.
// Its look: the skinned controls of its INI layout (202), and the two clear
// buttons over bitmap 1454 (16-pixel images: inactive, active), active while
// their text is not "*".
// Window thread only (the page's loader reads Values() before the page shows).
#pragma once

#include <memory>
#include <vector>

#include "console-pages/check-combo.h"
#include "controls/bitmap-buttons.h"
#include "controls/skin-control.h"
#include "console-pages/console-page.h"
#include "events-core.h"

namespace admin_events {

class IEventsFilterOwner {
 public:
  virtual ~IEventsFilterOwner() = default;
  virtual void OnFilterApplied() = 0;
};

class CEventsFilterDlg : public console::CConsolePageImpl<CEventsFilterDlg> {
 public:
  static constexpr int IDD = 202;
  explicit CEventsFilterDlg(IEventsFilterOwner* owner, HINSTANCE resources = nullptr)
      : m_owner(owner), m_resources(resources) {}

  // The values last built (the page's loader builds its filter from them).
  SFilterPaneValues& Values() { return m_values; }
  rarod::filter_t GetFilter() const { return BuildFilter(m_values); }
  // Fills the three trait combos, all checked, once.
  void SetTraits(const CEventTraitsTable& traits);
  bool HasTraits() const { return m_hasTraits; }
  // Text B = text, everything else at its defaults but the trait checks; the
  // flags stay and the owner is not told.
  void ApplyTextFilter(const std::wstring& text);
  bool IsModified() const { return m_modified; }
  bool IsApplied() const { return m_applied; }
  console::CCheckComboBox& SeveritiesCombo() { return m_severitiesCombo; }
  // Whether the clear button (1455 or 1456) shows its active image.
  bool ClearActive(int id) const { return (id == 1455 ? m_clearA : m_clearB).IsActive(); }

  BEGIN_MSG_MAP(CEventsFilterDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_ID_HANDLER(1038, OnApply)
    COMMAND_ID_HANDLER(1043, OnReset)
    COMMAND_HANDLER(1455, BN_CLICKED, OnClearText)
    COMMAND_HANDLER(1456, BN_CLICKED, OnClearText)
    COMMAND_HANDLER(1040, CBN_SELCHANGE, OnModeChanged)
    COMMAND_HANDLER(1041, CBN_SELCHANGE, OnModeChanged)
    COMMAND_CODE_HANDLER(CBN_CLOSEUP, OnChanged)
    COMMAND_CODE_HANDLER(EN_CHANGE, OnChanged)
    NOTIFY_CODE_HANDLER(DTN_DATETIMECHANGE, OnDateChanged)
    if (uMsg == WM_DRAWITEM || uMsg == WM_MEASUREITEM) {
      // The combos draw themselves from the reflected message.
      HWND control = GetDlgItem(static_cast<int>(wParam));
      if (control) {
        lResult = ::SendMessageW(control, uMsg + OCM__BASE, wParam, lParam);
        return TRUE;
      }
    }
    CHAIN_MSG_MAP(console::CConsolePageImpl<CEventsFilterDlg>)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnApply(WORD, WORD, HWND, BOOL&);
  LRESULT OnReset(WORD, WORD, HWND, BOOL&);
  LRESULT OnClearText(WORD, WORD id, HWND, BOOL&);
  LRESULT OnModeChanged(WORD, WORD, HWND, BOOL&);
  LRESULT OnChanged(WORD, WORD, HWND, BOOL&);
  LRESULT OnDateChanged(int, LPNMHDR, BOOL&);

  void ToControls();
  bool FromControls();
  void FillTraits(console::CCheckComboBox& combo, const std::vector<rarod::evt_attr_t>& list);
  std::uint32_t CheckedMask(const console::CCheckComboBox& combo, const std::vector<rarod::evt_attr_t>& list) const;
  void MarkModified();
  void UpdateButtons();
  void ReadDate(int dateId, int timeId, SPaneDate& at) const;

  IEventsFilterOwner* m_owner;
  HINSTANCE m_resources;
  SFilterPaneValues m_values;
  bool m_modified = false;
  bool m_applied = true;
  bool m_hasTraits = false;
  bool m_exchanging = false;
  std::vector<rarod::evt_attr_t> m_components, m_categories, m_severities;
  console::CCheckComboBox m_componentsCombo, m_categoriesCombo, m_severitiesCombo;
  ob_ctl::CSkinBitmapButton m_clearA, m_clearB;
  std::vector<std::unique_ptr<ob_ctl::ISkinControl>> m_skins;
};

}  // namespace admin_events
