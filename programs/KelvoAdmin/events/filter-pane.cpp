/*
 * Moves one set of filter values between m_values and the pane's controls, and works out which
 * controls are enabled. ToControls writes dates, modes, texts and limit out and FromControls reads
 * them back, while the trait checks are filled by FillTraits and read by CheckedMask. User edits
 * arrive as notifications and end in MarkModified, which sets the two flags and calls
 * UpdateButtons. Code that fills controls from stored values raises m_exchanging first, so that
 * the notifications it causes are not taken for edits.
 */
#include "filter-pane.h"

#include <cwchar>
#include <ctime>
#include <stdexcept>

#include "console-pages/general-page.h"
#include "console-pages/rule-templates.h"
#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "ui-console/ini-skin.h"
#include "controls/ini-layout.h"
#include "platform/ui/commctrl/commctrl.h"

namespace admin_events {

namespace {

// Traits with id 0 are never listed.
std::vector<rarod::evt_attr_t> Listed(const std::vector<rarod::evt_attr_t>& list) {
  // The order is kept: FillTraits adds the combo items in it and CheckedMask goes back from item
  // index to trait by it.
  std::vector<rarod::evt_attr_t> listed;
  for (const auto& t : list)
    if (t.id != 0) listed.push_back(t);
  return listed;
}

std::uint32_t FullMask(const std::vector<rarod::evt_attr_t>& list) {
  // Ids are combined as bits: ids 1, 2 and 4 give 7, and an empty list gives 0.
  std::uint32_t mask = 0;
  for (const auto& t : list) mask |= static_cast<std::uint32_t>(t.id);
  return mask;
}

}  // namespace

LRESULT CEventsFilterDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  // Setting an edit's text sends EN_CHANGE, which would otherwise reach MarkModified in the middle
  // of the set-up.
  m_exchanging = true;
  // The pane's skinned controls from its INI layout (202).
  m_skins = ob_console::AttachIniSkin(m_hWnd, IDD, m_resources);
  // The clear buttons, inactive until their text is other than "*".
  for (auto [button, id] : {std::pair{&m_clearB, 1456}, std::pair{&m_clearA, 1455}}) {
    button->SetBitmap(1454, 16, RGB(255, 0, 255));
    button->SubclassWindow(GetDlgItem(id));
    button->Init();
    button->SetActive(false);
  }
  for (int id : {1040, 1041}) {
    HWND list = GetDlgItem(id);
    const unsigned texts[2] = {id == 1040 ? 150u : 151u, id == 1040 ? 152u : 458u};
    // The item's index and its item data must stay equal: ToControls selects a mode by index,
    // FromControls reads it back as item data.
    for (int item = 0; item < 2; ++item) {
      const std::wstring text = console::LoadUiText(m_resources, texts[item]);
      const auto index = ::SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
      ::SendMessageW(list, CB_SETITEMDATA, static_cast<WPARAM>(index), item);
    }
  }
  m_componentsCombo.SubclassWindow(GetDlgItem(1042));
  m_categoriesCombo.SubclassWindow(GetDlgItem(1045));
  m_severitiesCombo.SubclassWindow(GetDlgItem(1046));
  // The pickers take 1970-01-02 to 2900-01-01.
  SYSTEMTIME range[2] = {};
  range[0].wYear = 1970, range[0].wMonth = 1, range[0].wDay = 2;
  range[1].wYear = 2900, range[1].wMonth = 1, range[1].wDay = 1;
  for (int id : {1033, 1035}) {
    ::SendMessageW(GetDlgItem(id), DTM_SETRANGE, GDTR_MIN | GDTR_MAX, reinterpret_cast<LPARAM>(range));
    ::SendMessageW(GetDlgItem(id), DTM_SETFORMATW, 0, reinterpret_cast<LPARAM>(L"dd-MM-yyyy"));
  }
  for (int id : {1034, 1036})
    ::SendMessageW(GetDlgItem(id), DTM_SETFORMATW, 0, reinterpret_cast<LPARAM>(L"HH:mm:ss"));
  // Has to follow the filling of the mode lists, since CB_SETCURSEL fails on an empty list.
  ToControls();
  m_exchanging = false;
  m_modified = false;
  m_applied = true;
  UpdateButtons();
  return 0;
}

void CEventsFilterDlg::SetTraits(const CEventTraitsTable& traits) {
  // The first table wins, so a later call cannot undo checks the user has changed.
  if (m_hasTraits) return;
  m_components = Listed(traits.Components());
  m_categories = Listed(traits.Categories());
  m_severities = Listed(traits.Severities());
  // The masks match the combos, where every item starts checked, so a filter built before any
  // Apply asks for all listed traits.
  m_values.components = FullMask(m_components);
  m_values.categories = FullMask(m_categories);
  m_values.severities = FullMask(m_severities);
  m_hasTraits = true;
  if (m_hWnd) {
    m_exchanging = true;
    FillTraits(m_componentsCombo, m_components);
    FillTraits(m_categoriesCombo, m_categories);
    FillTraits(m_severitiesCombo, m_severities);
    m_exchanging = false;
    UpdateButtons();
  }
}

void CEventsFilterDlg::FillTraits(console::CCheckComboBox& combo, const std::vector<rarod::evt_attr_t>& list) {
  ::SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  for (const auto& t : list) combo.AddItem(t.name, true);
  combo.Invalidate();
}

std::uint32_t CEventsFilterDlg::CheckedMask(const console::CCheckComboBox& combo,
                                            const std::vector<rarod::evt_attr_t>& list) const {
  std::uint32_t mask = 0;
  // Item i of the combo stands for list[i]. With ids 1, 2 and 4 and the middle item unchecked, the
  // mask is 5.
  for (std::size_t i = 0; i < list.size(); ++i)
    if (combo.IsItemChecked(static_cast<int>(i))) mask |= static_cast<std::uint32_t>(list[i].id);
  return mask;
}

void CEventsFilterDlg::ApplyTextFilter(const std::wstring& text) {
  // Starting from fresh values puts both modes, text A and the limit back to their defaults; the
  // masks and the two dates are carried over by hand.
  SFilterPaneValues values;
  values.components = m_values.components;
  values.categories = m_values.categories;
  values.severities = m_values.severities;
  values.start = m_values.start;
  values.end = m_values.end;
  values.textB = text;
  m_values = values;
  if (m_hWnd) {
    m_exchanging = true;
    ToControls();
    m_exchanging = false;
    UpdateButtons();
  }
}

// The trait combos are left alone here; callers that change their checks use FillTraits.
void CEventsFilterDlg::ToControls() {
  ::SetDlgItemTextW(m_hWnd, 1039, m_values.textA.c_str());
  ::SetDlgItemTextW(m_hWnd, 1044, m_values.textB.c_str());
  ::SetDlgItemTextW(m_hWnd, 1037, std::to_wstring(m_values.recordsLimit).c_str());
  for (const auto& [ids, at] : {std::pair{std::pair{1033, 1034}, m_values.start},
                                std::pair{std::pair{1035, 1036}, m_values.end}}) {
    // Both pickers of a pair get the full date and time, as a time picker also needs a valid date.
    // ReadDate later takes just its own half from each.
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(at.year), st.wMonth = static_cast<WORD>(at.month), st.wDay = static_cast<WORD>(at.day);
    st.wHour = static_cast<WORD>(at.hour), st.wMinute = static_cast<WORD>(at.minute),
    st.wSecond = static_cast<WORD>(at.second);
    ::SendMessageW(GetDlgItem(ids.first), DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&st));
    ::SendMessageW(GetDlgItem(ids.second), DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&st));
  }
  ::SendMessageW(GetDlgItem(1040), CB_SETCURSEL, static_cast<WPARAM>(m_values.startMode), 0);
  ::SendMessageW(GetDlgItem(1041), CB_SETCURSEL, static_cast<WPARAM>(m_values.endMode), 0);
}

void CEventsFilterDlg::ReadDate(int dateId, int timeId, SPaneDate& at) const {
  SYSTEMTIME date{}, time{};
  // A picker that does not report a valid time leaves its half of the value as the caller passed
  // it in.
  if (::SendMessageW(::GetDlgItem(m_hWnd, dateId), DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&date)) == GDT_VALID) {
    at.year = date.wYear, at.month = date.wMonth, at.day = date.wDay;
  }
  if (::SendMessageW(::GetDlgItem(m_hWnd, timeId), DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&time)) == GDT_VALID) {
    at.hour = time.wHour, at.minute = time.wMinute, at.second = time.wSecond;
  }
}

bool CEventsFilterDlg::FromControls() {
  wchar_t text[1024] = {};
  ::GetDlgItemTextW(m_hWnd, 1037, text, 1024);
  wchar_t* end = nullptr;
  // wcstol sets errno on overflow but does not clear it on success, so an old error would look
  // like a new one.
  errno = 0;
  const long limit = std::wcstol(text, &end, 10);
  // Refuses empty text, trailing characters such as "12a", and numbers outside 32 bits. The
  // explicit range matters where long is 64 bits wide; a negative number passes.
  if (end == text || *end != 0 || errno != 0 || limit < INT32_MIN || limit > INT32_MAX) {
    // The data exchange's failure: the text selected, the focus there, the
    // values kept as they were.
    ::SendMessageW(GetDlgItem(1037), EM_SETSEL, 0, -1);
    ::SetFocus(GetDlgItem(1037));
    console::ReportPageError(m_hWnd, std::invalid_argument("Please enter an integer."));
    return false;
  }
  // Work goes on in a copy, so whatever is not read below keeps its previous value.
  SFilterPaneValues v = m_values;
  v.recordsLimit = static_cast<std::int32_t>(limit);
  const auto textOf = [this](int id) {
    const int n = ::GetWindowTextLengthW(GetDlgItem(id));
    // One extra character for the terminator, cut off again after the read.
    std::wstring s(static_cast<std::size_t>(n) + 1, L'\0');
    ::GetDlgItemTextW(m_hWnd, id, s.data(), n + 1);
    s.resize(static_cast<std::size_t>(n));
    return s;
  };
  v.textA = textOf(1039);
  v.textB = textOf(1044);
  const auto mode = [this](int id) {
    const auto sel = ::SendMessageW(GetDlgItem(id), CB_GETCURSEL, 0, 0);
    return sel < 0 ? 0 : static_cast<int>(::SendMessageW(GetDlgItem(id), CB_GETITEMDATA, static_cast<WPARAM>(sel), 0));
  };
  v.startMode = mode(1040);
  v.endMode = mode(1041);
  ReadDate(1033, 1034, v.start);
  ReadDate(1035, 1036, v.end);
  // Before the traits are known the combos have no items, and reading them would turn the masks
  // into 0.
  if (m_hasTraits) {
    v.components = CheckedMask(m_componentsCombo, m_components);
    v.categories = CheckedMask(m_categoriesCombo, m_categories);
    v.severities = CheckedMask(m_severitiesCombo, m_severities);
  }
  m_values = v;
  return true;
}

void CEventsFilterDlg::UpdateButtons() {
  const auto mode = [this](int id) {
    const auto sel = ::SendMessageW(GetDlgItem(id), CB_GETCURSEL, 0, 0);
    return sel >= 0 && ::SendMessageW(GetDlgItem(id), CB_GETITEMDATA, static_cast<WPARAM>(sel), 0) == 1;
  };
  // A bound's date and time can be edited just while its list is on the item with data 1.
  for (int id : {1033, 1034}) ::EnableWindow(GetDlgItem(id), mode(1040));
  for (int id : {1035, 1036}) ::EnableWindow(GetDlgItem(id), mode(1041));
  // Apply needs at least one check in each of the three combos, and so stays disabled until the
  // traits have come.
  const bool masks = m_hasTraits && CheckedMask(m_componentsCombo, m_components) != 0 &&
                     CheckedMask(m_categoriesCombo, m_categories) != 0 &&
                     CheckedMask(m_severitiesCombo, m_severities) != 0;
  ::EnableWindow(GetDlgItem(1038), !m_applied && masks);
  ::EnableWindow(GetDlgItem(1043), m_modified);
  for (auto [edit, button] : {std::pair{1039, &m_clearA}, std::pair{1044, &m_clearB}}) {
    // Three characters and the terminator are enough to tell "*" from any longer text.
    wchar_t text[4] = {};
    ::GetDlgItemTextW(m_hWnd, edit, text, 4);
    const bool any = std::wcscmp(text, L"*") == 0;
    ::EnableWindow(button->m_hWnd, !any);
    if (button->m_hWnd && button->IsActive() == any) button->SetActive(!any);
  }
}

void CEventsFilterDlg::MarkModified() {
  if (m_exchanging) return;
  m_modified = true;
  m_applied = false;
  UpdateButtons();
}

LRESULT CEventsFilterDlg::OnApply(WORD, WORD, HWND, BOOL&) {
  FromControls();
  // The owner reloads even after a failed exchange (with the previous values).
  if (m_owner) m_owner->OnFilterApplied();
  // m_modified is left as it is: after an edit and an Apply, Apply goes off while Reset stays
  // available.
  m_applied = true;
  UpdateButtons();
  return 0;
}

LRESULT CEventsFilterDlg::OnReset(WORD, WORD, HWND, BOOL&) {
  // The dates survive a reset, but the modes return to their defaults.
  const SPaneDate start = m_values.start, end = m_values.end;
  m_values = SFilterPaneValues{};
  m_values.start = start;
  m_values.end = end;
  m_exchanging = true;
  if (m_hasTraits) {
    m_values.components = FullMask(m_components);
    m_values.categories = FullMask(m_categories);
    m_values.severities = FullMask(m_severities);
    FillTraits(m_componentsCombo, m_components);
    FillTraits(m_categoriesCombo, m_categories);
    FillTraits(m_severitiesCombo, m_severities);
  }
  ToControls();
  m_exchanging = false;
  Invalidate();
  // Reset goes off, having nothing more to undo, and Apply comes on because the owner has not been
  // told of the defaults yet.
  m_modified = false;
  m_applied = false;
  UpdateButtons();
  return 0;
}

// Button 1455 clears edit 1039 and button 1456 clears edit 1044.
LRESULT CEventsFilterDlg::OnClearText(WORD, WORD id, HWND, BOOL&) {
  ::SetDlgItemTextW(m_hWnd, id == 1455 ? 1039 : 1044, L"*");
  MarkModified();
  ::SetFocus(GetDlgItem(id));
  return 0;
}

LRESULT CEventsFilterDlg::OnModeChanged(WORD, WORD, HWND, BOOL&) {
  // MarkModified ends in UpdateButtons, which enables or disables the pickers for the mode just
  // chosen.
  MarkModified();
  return 0;
}

LRESULT CEventsFilterDlg::OnChanged(WORD, WORD, HWND, BOOL&) {
  // Reached from each edit's EN_CHANGE and each combo's CBN_CLOSEUP, so closing a list counts as
  // an edit even with the same items checked.
  MarkModified();
  return 0;
}

LRESULT CEventsFilterDlg::OnDateChanged(int, LPNMHDR, BOOL&) {
  MarkModified();
  return 0;
}

}  // namespace admin_events
