/*
 * Runs the choice step that two wizards share. A placeholder control gives its place to a panel,
 * and clicks and arrows there change only the page's own choice. Next and a double click both
 * store the choice in the wizard's data first and ask for the next page second; that order
 * matters, because the derived pages work out the next page from what was stored.
 */
#include "panels/wizard-choice.h"

#include "controls/text-utils.h"

namespace ob_panels {

namespace {
// For a child window this is in the parent's client coordinates, as MoveWindow needs. Without a
// placeholder it is empty, and the panel gets no size.
RECT NormalRect(HWND window) {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (window == nullptr || !::GetWindowPlacement(window, &placement)) return RECT{};
  return placement.rcNormalPosition;
}
}  // namespace

CWzdChoicePage::CWzdChoicePage(const Design& design)
    : CWzdPage(design.templateId, design.titleId, design.subTitleId), m_design(design) {}

bool CWzdChoicePage::OnInitPage() {
  HWND placeholder = ::GetDlgItem(m_hWnd, kChoicePanelPlaceId);
  const RECT place = NormalRect(placeholder);
  // The mark only gives the place; the panel shows there.
  if (placeholder != nullptr) ::ShowWindow(placeholder, SW_HIDE);
  if (m_panel.Create(m_hWnd, RECT{0, 0, 0, 0}, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN) !=
      nullptr) {
    // A description that does not load leaves the page without choices;
    // Next still works with the choice the page holds.
    (void)m_panel.LoadPanel(m_design.panelFile, m_design.panelName);
    ::MoveWindow(m_panel.m_hWnd, place.left, place.top, place.right - place.left, place.bottom - place.top, TRUE);
  }
  // Follows the loading, as MarkChoice needs the items to exist.
  m_choice = InitialChoice();
  MarkChoice();
  SetWizardButtons(m_design.buttons);
  return false;
}

int CWzdChoicePage::OnSetActive() {
  // Set at every activation, since a later page may have changed the sheet's buttons before the
  // user came Back.
  SetWizardButtons(m_design.buttons);
  return 0;
}

int CWzdChoicePage::OnWizardNext() {
  StoreChoice();
  return NextPage();
}

void CWzdChoicePage::OnItemDblClick(std::int32_t id) {
  m_choice = id;
  StoreChoice();
  SetActivePageById(static_cast<UINT>(NextPage()));
}

void CWzdChoicePage::Toggle() {
  if (m_choice == 1) {
    m_choice = 2;
  } else if (m_choice == 2) {
    m_choice = 1;
  }
  MarkChoice();
}

void CWzdChoicePage::MarkChoice() {
  CSkinPanel& panel = m_panel.Panel();
  for (int i = 0; i < panel.GetItemCount(); ++i) {
    CSkinPanelItem* item = panel.GetItem(i);
    // Several items can carry the choice's number; only the picture takes the selection and focus.
    // An unloaded panel has no items, so nothing happens.
    if (item->GetKind() == kKindPicture && item->pageid == m_choice) {
      m_panel.SetItemStateAndRedraw(item, kStateSelect);
      m_panel.Tracker().SetFocusItem(item);
    }
  }
}

BOOL CWzdChoicePage::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                          DWORD dwMsgMapID) {
  // A command with notification code 0 (IDCANCEL included) stops here.
  if (dwMsgMapID == 0 && uMsg == WM_COMMAND && HIWORD(static_cast<DWORD>(wParam)) == 0) {
    lResult = 0;
    return TRUE;
  }
  return CWzdPage::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID);
}

CRuleWzdChoicePage::CRuleWzdChoicePage(IRuleWzdChoiceData* data)
    : CWzdChoicePage(Design{5008, 271, 276, L"RuleWzdChoicePanels.xml", L"RULEWZDCHOICEPANELS.XML", PSWIZB_NEXT}),
      m_data(data) {
  // `data` is used here already, so it must not be null.
  if (bool* centred = data->CentredFlag()) ShareCentredFlag(centred);
}

CPolicyWzdChoicePage::CPolicyWzdChoicePage(IPolicyWzdChoiceData* data)
    : CWzdChoicePage(
          Design{5017, 327, 328, L"PolicyWzdChoicePanels.xml", L"POLICYWZDCHOICEPANELS.XML", PSWIZB_BACK | PSWIZB_NEXT}),
      m_data(data) {
  if (bool* centred = data->CentredFlag()) ShareCentredFlag(centred);
}

// Each branch resets one value and keeps the other: from ids {5, 6} and set 9, choice 2 leaves no
// ids and set 9, choice 1 leaves {5, 6} and set 0.
void CPolicyWzdChoicePage::StoreChoice() {
  m_chooseOneByOne = m_choice == 2;
  m_data->SetChoiceFlag(m_chooseOneByOne);
  if (m_chooseOneByOne) {
    m_data->ClearChosenIds();
  } else {
    m_data->SetPolicySetId(0);
  }
}

}  // namespace ob_panels
