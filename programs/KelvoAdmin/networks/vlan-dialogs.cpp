/*
 * Gathers VLANs to add, typed by hand or ticked in a list read from the infrastructure, and edits
 * the identifier and annotation of a single VLAN. The wizard's pages write into one
 * VlanWizardResult held by CVlanWizard: the choice decides which page follows, and the other two
 * store their input on Finish. The list page starts its read in LoadVlans; the answer returns
 * through the page's message handler to ShowVlans, which makes the rows. Typed identifiers pass
 * through ReadVlanId, and a refusal keeps the window open. No VLAN is changed on the server here:
 * the caller takes the results and acts on them.
 */
#include "vlan-dialogs.h"

#include <algorithm>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "controls/text-utils.h"
#include "platform/ui/commctrl/commctrl.h"
#include "ui-console/column-layout.h"
#include "ui-console/list-paint.h"
#include "ui-console/settings-store.h"

namespace kelvo_networks {

namespace {
// Posted by the hand-entry page to itself. The WM_APP range keeps it clear of the system's and the
// controls' own messages.
constexpr UINT kFocusIdentifier = WM_APP + 0x51;
}  // namespace

// The buffer has one character more than the reported length for the terminator, then is cut to
// what was really copied: for "42" it holds 3 characters and ends at 2. An empty field or a
// missing control gives an empty string.
std::wstring ItemText(HWND dialog, int id) {
  HWND item = ::GetDlgItem(dialog, id);
  const int length = ::GetWindowTextLengthW(item);
  std::wstring text(static_cast<std::size_t>(std::max(length, 0)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextW(item, text.data(), length + 1)));
  return text;
}

// Only 310 gets the message with the range; another refusal gets the general bad-value text. The
// focus is set after the message box closes, since the box takes the focus while it is open.
void ReportVlanIdRefusal(HWND dialog, int id, unsigned refusal) {
  const std::wstring text = refusal == 310
                                ? ob_ctl::StrFormat(ob_ctl::LoadUiString(ob_ctl::kWzdStrRange).c_str(), 0,
                                                    static_cast<int>(kMaxVlanId))
                                : ob_ctl::LoadUiString(ob_ctl::kWzdStrBadValue);
  HWND field = ::GetDlgItem(dialog, id);
  ::SendMessageW(field, EM_SETSEL, 0, -1);
  ob_ctl::ShowWzdMessage(dialog, text, ob_ctl::LoadAppTitle(), MB_ICONERROR);
  ::SetFocus(field);
}

// ---- the choice page -----------------------------------------------------------

CVlanWzdChoicePage::CVlanWzdChoicePage(VlanWizardResult* result)
    : CWzdChoicePage(Design{5008, 302, 303, L"VLanWzdChoicePanels.xml", L"VLANWZDCHOICEPANELS.XML", PSWIZB_NEXT}),
      m_result(result) {
  // The page keeps a pointer into the result, so the result has to outlive the page.
  ShareCentredFlag(&result->centred);
}

// ---- the hand entry ------------------------------------------------------------

bool CVlanWzdManualPage::OnInitPage() {
  m_skin.Attach(m_hWnd, 5013, nullptr);
  ::SendMessageW(::GetDlgItem(m_hWnd, 291), EM_LIMITTEXT, 4, 0);
  // An empty or unreadable stored identifier shows as 0, so the field never opens blank.
  const VlanIdReading held = ReadVlanId(m_result->idText);
  ::SetWindowTextW(::GetDlgItem(m_hWnd, 291), std::to_wstring(held.refusal ? 0u : held.value).c_str());
  ::SetWindowTextW(::GetDlgItem(m_hWnd, 292), m_result->annotation.c_str());
  ::SetFocus(::GetDlgItem(m_hWnd, 291));
  // The focus was placed by hand just above; false follows the WM_INITDIALOG convention that keeps
  // it there.
  return false;
}

// Runs at each showing: the sheet's buttons are shared by its pages, so this one has to set its
// own again after Back and Next.
int CVlanWzdManualPage::OnSetActive() {
  UpdateButtons();
  // After the sheet has placed its own focus and buttons: the identifier.
  ::PostMessageW(m_hWnd, kFocusIdentifier, 0, 0);
  return 0;
}

// Finish needs some text, not a good number: "9999" turns it on and is refused only in
// OnWizardFinish.
void CVlanWzdManualPage::UpdateButtons() {
  SetWizardButtons(ItemText(m_hWnd, 291).empty() ? PSWIZB_BACK : (PSWIZB_BACK | PSWIZB_FINISH));
}

// The result is written only once the identifier is accepted, so a refused Finish leaves it as it
// was.
bool CVlanWzdManualPage::OnWizardFinish() {
  const VlanIdReading id = ReadVlanId(ItemText(m_hWnd, 291));
  if (id.refusal != 0) {
    ReportVlanIdRefusal(m_hWnd, 291, id.refusal);
    return false;
  }
  m_result->idText = std::to_wstring(id.value);  // "0042" comes back as "42"
  m_result->annotation = ItemText(m_hWnd, 292);
  return true;
}

BOOL CVlanWzdManualPage::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                              DWORD dwMsgMapID) {
  if (dwMsgMapID == 0 && uMsg == kFocusIdentifier) {
    HWND field = ::GetDlgItem(m_hWnd, 291);
    ::SetFocus(field);
    ::SendMessageW(field, EM_SETSEL, 0, -1);
    lResult = 0;
    return TRUE;
  }
  if (dwMsgMapID == 0 && uMsg == WM_COMMAND && HIWORD(wParam) == EN_CHANGE &&
      (LOWORD(wParam) == 291 || LOWORD(wParam) == 292)) {
    UpdateButtons();
    lResult = 0;
    return TRUE;
  }
  return CWzdPage::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID);
}

// ---- the infrastructure's VLANs ------------------------------------------------

bool CVlanWzdExistingPage::OnInitPage() {
  HWND list = ::GetDlgItem(m_hWnd, 1368);
  // Check boxes first: the skinned list takes its check images from the style it finds.
  ::SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_CHECKBOXES, LVS_EX_CHECKBOXES);
  // Subclassing comes before the image list and the rows, which go through m_list.
  m_list.SubclassWindowKeepStyles(list);
  m_list.SetDefaultExtendedStyle();
  // The three titles stand over subitems 0, 1 and 2 as ShowVlans fills them. The layout applied
  // here is the one captured again at WM_DESTROY.
  ob_console::ApplyColumnsLayout(
      ob_console::CCfgImpl::Instance().GetExistingVlansList(), list,
      {NetworksText(m_resources, 265), NetworksText(m_resources, 309), NetworksText(m_resources, 312)});
  // The rows' network picture, image 12 of bitmap 121; the list owns the image list.
  if (HIMAGELIST images = ob_console::LoadSquareImageList(121))
    m_list.SetImageList(images, LVSIL_SMALL);
  m_skin.Attach(m_hWnd, 5014, m_resources);
  // Last, because its answer fills the list and columns prepared above.
  LoadVlans();
  return true;
}

// The tick buttons go off first, so every early return below leaves them off; ShowVlans turns them
// on again if there are rows.
void CVlanWzdExistingPage::LoadVlans() {
  ::EnableWindow(::GetDlgItem(m_hWnd, 1371), FALSE);
  ::EnableWindow(::GetDlgItem(m_hWnd, 1372), FALSE);
  // Stays empty when there is no credentials seam or it yields nothing, and then no read is
  // started.
  std::optional<rarod::creds_t> creds;
  // Has to precede QueueCredsNews and Run, which both put work on m_calls.
  m_calls.Attach(m_hWnd);
  try {
    // Credentials just asked are told on the page's worker before the read.
    if (auto obtained = m_seams.credentials ? m_seams.credentials() : std::optional<console::SObtainedCreds>())
      creds = console::QueueCredsNews(m_calls, std::move(*obtained));
  } catch (const std::exception& e) {
    if (m_seams.error) m_seams.error(m_hWnd, 294, e);
    return;
  }
  if (!creds) return;
  // The worker's function holds its own copy of the credentials and touches no member of the page;
  // only the answer's function, which uses the window, captures this.
  m_calls.Run(
      [creds = *creds] {
        std::vector<rarod::vlan_info_t> entries;
        cmidEnumVlans(creds, &entries);
        return entries;
      },
      [this](const console::CCallAnswer<std::vector<rarod::vlan_info_t>>& answer) {
        // Covers both a failure that comes out of Get and one raised while listing, so neither
        // leaves the callback.
        try {
          ShowVlans(answer.Get());
        } catch (const std::exception& e) {
          if (m_seams.error) m_seams.error(m_hWnd, 294, e);
        }
      },
      true);
}

void CVlanWzdExistingPage::ShowVlans(const std::vector<rarod::vlan_info_t>& entries) {
  // The VLANs may come while another page is shown: its buttons stay its own.
  HWND sheet = GetSheet();
  m_away = sheet && PropSheet_GetCurrentPageHwnd(sheet) != m_hWnd;
  // A named empty vector lets both branches be lvalues, so the configured list is bound by
  // reference and not copied.
  static const std::vector<rarod::vlan_t> kNone;
  std::vector<rarod::vlan_info_t> rows =
      HideConfigured(MergeVlanInfos(entries), m_result->configured ? *m_result->configured : kNone);
  HWND list = m_list.m_hWnd;
  ::SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
  // Replaced together with the list's contents, because each row's lParam is an index into this
  // vector.
  m_rows = std::move(rows);
  for (std::size_t i = 0; i < m_rows.size(); ++i) {
    std::wstring id = std::to_wstring(static_cast<std::uint32_t>(m_rows[i].number));
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
    item.iItem = static_cast<int>(i);
    item.pszText = id.data();
    item.iImage = 12;
    // The index ties the row to its record whatever position the row has; OnWizardFinish reads it
    // back.
    item.lParam = static_cast<LPARAM>(i);
    const int row = static_cast<int>(::SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    // State image 1 is the empty box. It is set explicitly, so each row starts unticked. The
    // change can notify the page and reach UpdateButtons, which is why m_away is settled before
    // the loop.
    LVITEMW clear{};
    clear.stateMask = LVIS_STATEIMAGEMASK;
    clear.state = INDEXTOSTATEIMAGEMASK(1);
    ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&clear));
    LVITEMW cell{};
    cell.iSubItem = 1;
    cell.pszText = m_rows[i].text_a.data();
    ::SendMessageW(list, LVM_SETITEMTEXTW, row, reinterpret_cast<LPARAM>(&cell));
    cell.iSubItem = 2;
    cell.pszText = m_rows[i].text_b.data();
    ::SendMessageW(list, LVM_SETITEMTEXTW, row, reinterpret_cast<LPARAM>(&cell));
  }
  const bool any = ::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) > 0;
  ::EnableWindow(::GetDlgItem(m_hWnd, 1371), any);
  ::EnableWindow(::GetDlgItem(m_hWnd, 1372), any);
  UpdateButtons();
  // Cleared so that OnSetActive can set the buttons when the user does come to this page.
  m_away = false;
}

// The state image's index sits in bits 12 to 15: 0x1000 gives 1, unticked, and 0x2000 gives 2,
// ticked. 0 means no image and counts as unticked.
bool CVlanWzdExistingPage::Ticked(int row) const {
  const UINT state = static_cast<UINT>(
      ::SendMessageW(m_list.m_hWnd, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_STATEIMAGEMASK));
  return ((state & LVIS_STATEIMAGEMASK) >> 12) > 1;
}

// Item -1 applies the state to every row in one message.
void CVlanWzdExistingPage::TickAll(bool ticked) {
  LVITEMW item{};
  item.stateMask = LVIS_STATEIMAGEMASK;
  item.state = INDEXTOSTATEIMAGEMASK(ticked ? 2 : 1);
  ::SendMessageW(m_list.m_hWnd, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&item));
  UpdateButtons();
}

// Finish needs at least one ticked row; the scan stops at the first one found.
void CVlanWzdExistingPage::UpdateButtons() {
  if (m_away) return;
  const int rows = static_cast<int>(::SendMessageW(m_list.m_hWnd, LVM_GETITEMCOUNT, 0, 0));
  bool any = false;
  for (int row = 0; row < rows && !any; ++row) any = Ticked(row);
  SetWizardButtons(any ? (PSWIZB_BACK | PSWIZB_FINISH) : PSWIZB_BACK);
}

int CVlanWzdExistingPage::OnSetActive() {
  UpdateButtons();
  return 0;
}

bool CVlanWzdExistingPage::OnWizardFinish() {
  // Emptied first, so a repeated Finish does not add to an earlier choice.
  m_result->chosen.clear();
  const int rows = static_cast<int>(::SendMessageW(m_list.m_hWnd, LVM_GETITEMCOUNT, 0, 0));
  for (int row = 0; row < rows; ++row) {
    if (!Ticked(row)) continue;
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    ::SendMessageW(m_list.m_hWnd, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    const auto index = static_cast<std::size_t>(item.lParam);
    // The identifier is taken from the record, not parsed from the row's text; an index outside
    // m_rows is skipped.
    if (index < m_rows.size()) m_result->chosen.push_back(static_cast<std::uint32_t>(m_rows[index].number));
  }
  return true;
}

BOOL CVlanWzdExistingPage::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                                DWORD dwMsgMapID) {
  if (dwMsgMapID == 0 && uMsg == console::kPageCallAnsweredMessage) {
    m_calls.Deliver();
    lResult = 0;
    return TRUE;
  }
  // TRUE as the result tells Windows the cursor is set, which keeps the default handling from
  // putting the arrow back.
  if (dwMsgMapID == 0 && uMsg == WM_SETCURSOR && m_calls.SetCursorWhileBusy()) {
    lResult = TRUE;
    return TRUE;
  }
  if (dwMsgMapID == 0 && uMsg == WM_DESTROY) m_calls.Close();  // a read still out is let go, its answer applies nothing
  // A parent gets WM_DESTROY before its children are destroyed, so the list can still be asked for
  // its columns. The message then goes on to the base.
  if (dwMsgMapID == 0 && uMsg == WM_DESTROY && m_list.m_hWnd) {
    try {
      auto& cfg = ob_console::CCfgImpl::Instance();
      ob_console::ListColumnsLayout layout = cfg.GetExistingVlansList();
      if (ob_console::CaptureColumnsLayout(layout, m_list.m_hWnd)) cfg.UseExistingVlansList(layout);
    } catch (const std::exception&) {
      // The layout stays as stored; the wizard closes all the same.
    }
  }
  if (dwMsgMapID == 0 && uMsg == WM_COMMAND && HIWORD(wParam) == BN_CLICKED &&
      (LOWORD(wParam) == 1371 || LOWORD(wParam) == 1372)) {
    // 1371 ticks every row, 1372 clears them.
    TickAll(LOWORD(wParam) == 1371);
    lResult = 0;
    return TRUE;
  }
  if (dwMsgMapID == 0 && uMsg == WM_NOTIFY) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    // The list's custom draw notification arrives at its parent, so it is handed back to the list
    // for painting; if the list declines, the base gets it.
    if (header->hwndFrom == m_list.m_hWnd && header->code == NM_CUSTOMDRAW) {
      if (m_list.ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult)) return TRUE;
    }
    if (header->hwndFrom == m_list.m_hWnd && header->code == LVN_ITEMCHANGED) {
      const auto* change = reinterpret_cast<const NMLISTVIEW*>(lParam);
      // Selection and focus changes arrive here too. Selecting an unticked row goes from 0x1000 to
      // 0x1003 with the same image bits, so nothing is recounted; ticking it goes to 0x2000 and
      // is.
      if ((change->uChanged & LVIF_STATE) && change->uNewState != change->uOldState &&
          (change->uNewState & LVIS_STATEIMAGEMASK) != (change->uOldState & LVIS_STATEIMAGEMASK))
        UpdateButtons();
      lResult = 0;
      return TRUE;
    }
  }
  return CWzdPage::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID);
}

// ---- the wizard ----------------------------------------------------------------

CVlanWizard::CVlanWizard(const std::vector<rarod::vlan_t>* configured, HINSTANCE resources,
                         const SNetworksSeams& seams)
    : CWzdSheet(NetworksText(resources, 301)),
      m_result{false, false, configured, {}, {}, {}},
      m_choice(&m_result),
      m_manual(&m_result),
      m_existing(&m_result, resources, seams) {
  // The pages hold pointers to m_result, which is declared before them and so is built first and
  // destroyed last.
  AddPage(m_choice);
  AddPage(m_manual);
  AddPage(m_existing);
}

// ---- the properties dialog -----------------------------------------------------

CVlanPropsDlg::CVlanPropsDlg(std::uint32_t id, std::wstring annotation, const SNetworksSeams& seams)
    : m_idText(std::to_wstring(id)), m_annotation(std::move(annotation)), m_seams(seams) {}

// Centres the dialog on its owner: a 400 wide dialog over an owner from 100 to 900 starts at 100 +
// (800 - 400) / 2 = 300. OK is turned off after the texts are set, because setting them raises
// EN_CHANGE and so runs OnChanged.
LRESULT CVlanPropsDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  m_skin.Attach(m_hWnd, IDD, nullptr);
  HWND owner = ::GetParent(m_hWnd);
  RECT mine{}, theirs{};
  ::GetWindowRect(m_hWnd, &mine);
  if (owner && ::GetWindowRect(owner, &theirs)) {
    const int w = mine.right - mine.left, h = mine.bottom - mine.top;
    ::MoveWindow(m_hWnd, theirs.left + ((theirs.right - theirs.left) - w) / 2,
                 theirs.top + ((theirs.bottom - theirs.top) - h) / 2, w, h, FALSE);
  }
  ::SendMessageW(::GetDlgItem(m_hWnd, 291), EM_LIMITTEXT, 4, 0);
  ::SetWindowTextW(::GetDlgItem(m_hWnd, 291), m_idText.c_str());
  ::SetWindowTextW(::GetDlgItem(m_hWnd, 292), m_annotation.c_str());
  ::EnableWindow(::GetDlgItem(m_hWnd, IDOK), FALSE);
  return TRUE;
}

// Compares texts, not numbers: "042" typed over "42" turns OK on, and OnOk stores it as "42".
LRESULT CVlanPropsDlg::OnChanged(WORD, WORD, HWND, BOOL&) {
  ::EnableWindow(::GetDlgItem(m_hWnd, IDOK),
                 VlanPropsOkEnabled(ItemText(m_hWnd, 291), ItemText(m_hWnd, 292), m_idText, m_annotation));
  return 0;
}

// A refusal returns without EndDialog, so the dialog stays open and the members keep their former
// texts.
LRESULT CVlanPropsDlg::OnOk(WORD, WORD, HWND, BOOL&) {
  const VlanIdReading id = ReadVlanId(ItemText(m_hWnd, 291));
  if (id.refusal != 0) {
    ReportVlanIdRefusal(m_hWnd, 291, id.refusal);
    return 0;
  }
  m_idText = std::to_wstring(id.value);
  m_annotation = ItemText(m_hWnd, 292);
  EndDialog(IDOK);
  return 0;
}

// The members are untouched, so the getters still give the texts the dialog opened with.
LRESULT CVlanPropsDlg::OnCancel(WORD, WORD, HWND, BOOL&) {
  EndDialog(IDCANCEL);
  return 0;
}

}  // namespace kelvo_networks
