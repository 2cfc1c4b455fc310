/*
 * Leads the user through making access rules, either from templates or by hand, and leaves the
 * result in one CRuleWzdData that the pages share. The template path goes from page 5009 to 5012,
 * the single rule is made on page 5010, and both meet on page 5011. The pages before 5011 only put
 * protocol, ports and texts into Data().rules; FinishRules then gives each of those rules the same
 * target, source and user. Pages choose their neighbour by returning its id, and -1 keeps the user
 * where they are. The templates are read through m_calls, so they may arrive when another page is
 * already shown.
 */
#include "rule-wizard.h"

#include <algorithm>

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/user/metrics.h"
#include "ui-console/column-layout.h"
#include "ui-console/list-paint.h"

namespace kelvo_rules {

// ---- Data

PrincipalChoices CRuleWzdData::GetPrincipals() const {
  // The value -1 means the templates have no say, 1 adds the special principal and 0 removes it.
  // With authenticated 0 and anonymous 1 the result lacks the first and has the second. The
  // changes go to a copy, so other templates can be ticked later without losing entries of the
  // wizard's own list.
  if (!useTemplates || (authenticatedAllowed == -1 && anonymousAllowed == -1)) return principals;
  PrincipalChoices out = principals;
  if (authenticatedAllowed == 1) out[specials.any] = AnyEntry(specials);
  else if (authenticatedAllowed == 0) out.erase(specials.any);
  if (anonymousAllowed == 1) out[specials.anonymous] = AnonymousEntry(specials);
  else if (anonymousAllowed == 0) out.erase(specials.anonymous);
  return out;
}

std::wstring CRuleWzdData::GetDefaultPrincipal() const {
  if (!useTemplates || (authenticatedAllowed == -1 && anonymousAllowed == -1)) return defaultPrincipal;
  // The wizard's default may be one the templates have removed, so the first principal still
  // offered is taken, or an empty text when there is none.
  const PrincipalChoices offered = GetPrincipals();
  return offered.empty() ? std::wstring() : offered.begin()->first;
}

void CollectTemplateRules(const std::vector<const console::RuleTemplate*>& ticked, CRuleWzdData& data) {
  // Starts afresh, so going back and pressing Next again does not double the rules.
  data.rules.clear();
  std::int32_t anonymous = -1, authenticated = -1;
  for (const auto* t : ticked) {
    // Among several templates a single 0 forbids the principal for all of them.
    if (t->allow_anonymous == 0) anonymous = 0;
    if (t->allow_authenticated == 0) authenticated = 0;
    for (rarod::rule_t rule : t->rules) {
      rule.kind = 1;
      data.rules.push_back(std::move(rule));
    }
  }
  // A 1 counts only when one template is ticked alone. Two templates with 1 and 1 give -1, which
  // leaves the wizard's list as it is; 1 and 0 give 0.
  if (ticked.size() == 1) {
    data.anonymousAllowed = ticked.front()->allow_anonymous;
    data.authenticatedAllowed = ticked.front()->allow_authenticated;
  } else {
    data.anonymousAllowed = anonymous;
    data.authenticatedAllowed = authenticated;
  }
}

// Checks the last page's input and completes the rules. A failure names the control to go to and
// the text to show; an empty result, with control 0, is success. Nothing in data is changed before
// every check has passed, so the user can correct a field and finish again.
FinishResult FinishRules(CRuleWzdData& data, const std::wstring& principalText, const std::wstring& sourceText) {
  const std::wstring principal = TrimText(principalText);
  if (principal.empty()) return {1053, 300};
  std::wstring source = TrimText(sourceText);
  // A source is required here, while the properties dialog lets it stay empty.
  if (source.empty()) return {1025, 300};
  // Kept in a local because found points into it until the last rule is written. It is the list
  // after the templates' say, so a principal they removed is refused.
  const PrincipalChoices offered = data.GetPrincipals();
  const auto found = offered.find(principal);
  if (found == offered.end() || found->second.id.empty()) return {1053, kUnknownPrincipalText};
  const std::wstring target = UpperText(data.target);
  source = UpperText(source);
  for (auto& rule : data.rules) {
    rule.kind = 1;
    rule.target = target;
    rule.source = source;
    rule.user = found->second.id;
  }
  return {};
}

// Wraps the member dialog as a chooser. The directory pointer is captured as it is and must live
// as long as the returned function; chosen and added are written only on IDOK.
PrincipalChooser DefaultPrincipalChooser(HINSTANCE resources, kelvo_users::IDirectoryBrowser* directory) {
  return [resources, directory](HWND parent, PrincipalChoices& choices, PrincipalEntry& chosen, bool& added) {
    kelvo_users::CAddMemberDlg dialog(choices, 48, directory, resources);
    const INT_PTR result = dialog.DoModal(parent);
    if (result == IDOK) {
      chosen = dialog.GetSelectedPrincipal();
      added = dialog.WerePrincipalsAdded();
    }
    return result;
  };
}

// ---- Page base

CRuleWzdPage::CRuleWzdPage(CRuleWzd& wizard, UINT id, UINT title, UINT subtitle)
    : ob_ctl::CWzdPage(id, title, subtitle), m_wizard(wizard) {
  // The flag lives in the wizard's data, so all its pages look at the same one. As the
  // constructors of the pages read that data, it must exist before them.
  ShareCentredFlag(&wizard.Data().centred);
}

CRuleWzdData& CRuleWzdPage::Data() { return m_wizard.Data(); }
HINSTANCE CRuleWzdPage::Resources() const { return m_wizard.Resources(); }
std::wstring CRuleWzdPage::Ui(unsigned id) const { return console::LoadUiText(Resources(), id); }

std::wstring CRuleWzdPage::GetText(int id) const {
  HWND h = Item(id);
  if (!h) return {};
  const int n = ::GetWindowTextLengthW(h);
  // One character more than the length, for the terminator that GetWindowTextW writes; the resize
  // below cuts it off again.
  std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
  ::GetWindowTextW(h, text.data(), n + 1);
  text.resize(static_cast<std::size_t>(std::max(0, n)));
  return text;
}

LRESULT CRuleWzdPage::OnCommandMessage(UINT, WPARAM wp, LPARAM, BOOL& handled) {
  // IDCANCEL is never offered to the page's own handler and stays unhandled, so the default
  // processing gets it.
  handled = LOWORD(wp) != IDCANCEL && OnControl(LOWORD(wp), HIWORD(wp)) ? TRUE : FALSE;
  return 0;
}

LRESULT CRuleWzdPage::OnNotifyMessage(UINT, WPARAM, LPARAM lp, BOOL& handled) {
  auto* header = reinterpret_cast<NMHDR*>(lp);
  LRESULT result = 0;
  // Notifications from the sheet or from the page itself are left to the base; only those of child
  // controls go to OnListNotify.
  handled = header->hwndFrom != GetSheet() && header->hwndFrom != m_hWnd && OnListNotify(header, result) ? TRUE : FALSE;
  return result;
}

LRESULT CRuleWzdPage::OnButtonColour(UINT, WPARAM wp, LPARAM, BOOL&) {
  // Gives buttons such as the check boxes a white ground with their text drawn straight on it. The
  // stock brush belongs to the system and must not be deleted.
  SetBkMode(reinterpret_cast<HDC>(wp), TRANSPARENT);
  return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
}

namespace {

constexpr int kTemplateRuleImage = 4;  // the rule of the console's small images

HIMAGELIST LoadSmallImages(HINSTANCE resources) {
  return ob_console::LoadSquareImageList(121, resources);
}

using ob_console::InsertColumn;

int AppendRow(HWND list, const std::wstring& text, int image, LPARAM data) {
  LVITEMW item{};
  // A negative image leaves the image flag out, so iImage is then ignored.
  item.mask = LVIF_TEXT | LVIF_PARAM | (image >= 0 ? LVIF_IMAGE : 0u);
  item.iItem = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  // The cast is only for the structure's type: inserting a row reads the text and does not write
  // to it.
  item.pszText = const_cast<wchar_t*>(text.c_str());
  item.iImage = image;
  item.lParam = data;
  return static_cast<int>(::SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

void SetCell(HWND list, int row, int column, const std::wstring& text) {
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = const_cast<wchar_t*>(text.c_str());
  ::SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

int ClientWidth(HWND list) {
  RECT r{};
  ::GetClientRect(list, &r);
  // Keeps room for a vertical scroll bar, so that one appearing later does not force a horizontal
  // one: a client width of 300 with a bar of 17 gives 283.
  return std::max(0, static_cast<int>(r.right - r.left) - ::GetSystemMetrics(SM_CXVSCROLL));
}

bool IsChecked(HWND list, int row) {
  const auto state = static_cast<UINT>(::SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_STATEIMAGEMASK));
  // In a list with check boxes, state image 1 is the empty box and 2 the ticked one.
  return (state & LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2);
}

}  // namespace

// ---- 5009: templates

CRuleWzdTemplatesPage::CRuleWzdTemplatesPage(CRuleWzd& wizard) : CRuleWzdPage(wizard, 5009, 278, 279) {
  m_transparentText = false;
}

bool CRuleWzdTemplatesPage::OnInitPage() {
  m_list = Item(1368);
  ::SendMessageW(m_list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                 LVS_EX_FLATSB | LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP | LVS_EX_CHECKBOXES);
  InsertColumn(m_list, 0, L"templates", ClientWidth(m_list));
  m_calls.Attach(m_hWnd);
  // The read gets its own copy of the source and nothing of the page, since it may still be out
  // when the page is destroyed.
  TemplateSource source = m_wizard.Templates();
  m_calls.Run(
      [source] { return source ? source() : console::CAccessRuleHelperImpl::Instance().GetTemplates(); },
      [this](const console::CCallAnswer<std::vector<console::RuleTemplate>>& answer) {
        try {
          // Get throws when the read failed. The list is then left empty and the reason is logged
          // and shown, but the page goes on: ShowTemplates runs either way and leaves just the
          // Back button.
          m_templates = answer.Get();
        } catch (const std::exception& e) {
          m_templates.clear();
          ob_log::Error(ob::GetExceptionText(e));
          ob_ctl::ShowWzdMessage(m_hWnd, Ui(277) + L"\r\n\r\n" + FromUtf8(ob::GetExceptionText(e)),
                                 ob_ctl::LoadAppTitle(), MB_ICONERROR);
        }
        ShowTemplates();
      },
      true);
  UpdateDescription();
  return true;
}

void CRuleWzdTemplatesPage::ShowTemplates() {
  // The templates may come while another page is shown: its buttons stay its own.
  HWND sheet = GetSheet();
  // Must be set before the rows are added and selected, because selecting one sends
  // LVN_ITEMCHANGED, which calls UpdateButtons and would change the buttons of the page being
  // shown.
  m_away = sheet && PropSheet_GetCurrentPageHwnd(sheet) != m_hWnd;
  // The index into m_templates goes into the row's data; the description and the ticked templates
  // are found by it, not by the row number.
  for (std::size_t i = 0; i < m_templates.size(); ++i)
    AppendRow(m_list, m_templates[i].name, -1, static_cast<LPARAM>(i));
  // The first row is selected so that a description shows at once and Next is available.
  if (!m_templates.empty()) {
    LVITEMW on{};
    on.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    on.state = LVIS_SELECTED | LVIS_FOCUSED;
    ::SendMessageW(m_list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&on));
    ::SendMessageW(m_list, LVM_ENSUREVISIBLE, 0, FALSE);
  }
  UpdateDescription();
  UpdateButtons();
  // Cleared again so later selections do set the buttons; for a page that was away, OnSetActive
  // sets them when it is shown.
  m_away = false;
}

LRESULT CRuleWzdTemplatesPage::OnCallAnswered(UINT, WPARAM, LPARAM, BOOL&) {
  // Hands over the finished read here, which runs the answer function given to Run in OnInitPage.
  m_calls.Deliver();
  return 0;
}

LRESULT CRuleWzdTemplatesPage::OnSetCursor(UINT, WPARAM, LPARAM, BOOL& handled) {
  if (m_calls.SetCursorWhileBusy()) return TRUE;
  handled = FALSE;
  return 0;
}

LRESULT CRuleWzdTemplatesPage::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = FALSE;
  m_calls.Close();  // the wizard closes at once: a read still out is let go, its answer applies nothing
  return 0;
}

int CRuleWzdTemplatesPage::SelectedCount() const {
  // Before OnInitPage there is no list, and that counts as nothing selected.
  return m_list ? static_cast<int>(::SendMessageW(m_list, LVM_GETSELECTEDCOUNT, 0, 0)) : 0;
}

void CRuleWzdTemplatesPage::UpdateDescription() {
  std::wstring text;
  // With no row selected the text stays empty, which also clears the description of the row
  // selected before.
  if (SelectedCount() == 1) {
    const int row = static_cast<int>(::SendMessageW(m_list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    ::SendMessageW(m_list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    const auto index = static_cast<std::size_t>(item.lParam);
    if (index < m_templates.size()) text = m_templates[index].descr;
  }
  SetText(1042, text);
}

void CRuleWzdTemplatesPage::UpdateButtons() {
  if (m_away) return;
  // Next depends on the selected row alone; whether a box is ticked is tested only in
  // OnWizardNext.
  SetWizardButtons(SelectedCount() == 1 ? (PSWIZB_BACK | PSWIZB_NEXT) : PSWIZB_BACK);
}

int CRuleWzdTemplatesPage::OnSetActive() {
  UpdateButtons();
  return 0;
}

bool CRuleWzdTemplatesPage::OnListNotify(NMHDR* header, LRESULT&) {
  if (header->idFrom != 1368 || header->code != LVN_ITEMCHANGED) return false;
  const auto* change = reinterpret_cast<NMLISTVIEW*>(header);
  // Changes other than of the state, and those that alter nothing, do not touch the description.
  if (change->uChanged == LVIF_STATE && change->uNewState != change->uOldState) UpdateDescription();
  UpdateButtons();
  return true;
}

// The selection and the ticks are different things: the selected row is only described, while the
// rules come from the ticked rows. With row 0 selected and rows 1 and 2 ticked, the rules of 1 and
// 2 are taken. Without a tick the page stays.
int CRuleWzdTemplatesPage::OnWizardNext() {
  if (SelectedCount() != 1) return -1;
  std::vector<const console::RuleTemplate*> ticked;
  const int rows = static_cast<int>(::SendMessageW(m_list, LVM_GETITEMCOUNT, 0, 0));
  for (int row = 0; row < rows; ++row) {
    if (!IsChecked(m_list, row)) continue;
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    ::SendMessageW(m_list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    const auto index = static_cast<std::size_t>(item.lParam);
    // Pointers into m_templates are enough, as CollectTemplateRules copies the rules before this
    // method returns.
    if (index < m_templates.size()) ticked.push_back(&m_templates[index]);
  }
  if (ticked.empty()) return -1;
  CollectTemplateRules(ticked, Data());
  return 5012;
}

// ---- 5012: the templates' rules

CRuleWzdTemplateRulesPage::CRuleWzdTemplateRulesPage(CRuleWzd& wizard) : CRuleWzdPage(wizard, 5012, 282, 285) {}

CRuleWzdTemplateRulesPage::~CRuleWzdTemplateRulesPage() = default;

bool CRuleWzdTemplateRulesPage::OnInitPage() {
  m_list = Item(1368);
  ::SendMessageW(m_list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FLATSB | LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP);
  const std::vector<std::wstring> titles{Ui(140), Ui(116), Ui(185), Ui(186)};
  ob_console::CCfgImpl* settings = m_wizard.Settings();
  // Without settings the columns start from fixed widths, one for each of the four titles.
  ob_console::ApplyColumnsLayout(settings ? settings->GetTemplateRulesList() : ob_console::DefaultLayout({50, 16, 17, 17}),
                                 m_list, titles);
  m_images.Reset(LoadSmallImages(Resources()));
  if (m_images) ::SendMessageW(m_list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(m_images.Get()));
  return true;
}

// Rebuilds the list at every visit, because the user may have gone back and ticked other
// templates.
int CRuleWzdTemplateRulesPage::OnSetActive() {
  ::SendMessageW(m_list, LVM_DELETEALLITEMS, 0, 0);
  // A port of 0 matches any port and is shown as that text, as in the generated descriptions.
  const auto port = [this](std::uint32_t n) { return n == 0 ? Ui(543) : std::to_wstring(n); };
  for (const auto& rule : Data().rules) {
    const int row = AppendRow(m_list, rule.description, kTemplateRuleImage, 0);
    SetCell(m_list, row, 1, console::CAccessRuleHelperImpl::Instance().GetProtocolName(static_cast<std::int32_t>(rule.protocol)));
    SetCell(m_list, row, 2, port(rule.source_port));
    SetCell(m_list, row, 3, port(rule.target_port));
  }
  SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
  return 0;
}

LRESULT CRuleWzdTemplateRulesPage::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  // The message is only observed here to save the column layout; the base still has to process it.
  handled = FALSE;
  ob_console::CCfgImpl* settings = m_wizard.Settings();
  if (!settings || !m_list) return 0;
  try {
    ob_console::ListColumnsLayout layout = settings->GetTemplateRulesList();
    // Written back only when the capture reports success, starting from the stored layout.
    if (ob_console::CaptureColumnsLayout(layout, m_list)) settings->UseTemplateRulesList(layout);
  } catch (const std::exception& e) {
    ob_log::Warning(ob::GetExceptionText(e));  // a layout not kept never keeps the wizard open
  }
  return 0;
}

// ---- 5010: one rule

CRuleWzdRulePage::CRuleWzdRulePage(CRuleWzd& wizard)
    : CRuleWzdPage(wizard, 5010, 286, 288), m_editor(wizard.Resources()) {
  // The editor starts with TCP, the one protocol for which the forced SSL box is shown, so the
  // default takes effect at once.
  m_editor.forcedSsl = wizard.Data().forcedSslDefault;
}

bool CRuleWzdRulePage::OnInitPage() {
  // The name must be there before Exchange(false) loads it into its edit. This runs once for the
  // page, so what the user typed survives going back and forth.
  m_editor.SuggestName(Data().takenNames);
  m_editor.FillProtocolCombo(m_hWnd);
  m_editor.UpdatePortControls(m_hWnd);
  Exchange(false);
  RefreshDescription();
  // Raised last: until then OnControl ignores the change notifications that filling the edits
  // causes.
  m_initialised = true;
  return true;
}

int CRuleWzdRulePage::OnSetActive() {
  if (HWND h = Item(1032)) ::SetFocus(h);
  SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
  return 0;
}

bool CRuleWzdRulePage::Exchange(bool save, int only) {
  const auto wanted = [only](int id) { return only == -1 || only == id; };
  if (wanted(1145) && !ExchangeText(1145, m_editor.name, 0, true, save)) return false;
  if (wanted(1032)) {
    if (save) m_editor.description = GetText(1032);
    else SetText(1032, m_editor.description);
  }
  if (wanted(1371)) {
    if (save) m_editor.forcedSsl = ::IsDlgButtonChecked(m_hWnd, 1371) == BST_CHECKED;
    else ::CheckDlgButton(m_hWnd, 1371, m_editor.forcedSsl ? BST_CHECKED : BST_UNCHECKED);
    // Runs when loading and when storing alike, so the box is visible for TCP only.
    if (HWND h = Item(1371)) ::ShowWindow(h, m_editor.protocol == 6 ? SW_SHOW : SW_HIDE);
  }
  if (!save) return true;
  // Read for ICMP too, though the edit is hidden then. UpdatePortControls has put a number into
  // it, and ReadRule ignores it for that protocol.
  if (wanted(1026)) {
    const auto [low, high] = m_editor.FirstRange();
    int value = static_cast<int>(m_editor.first);
    if (!ExchangeInt(1026, value, low, high, true)) return false;
    // The value goes through an int for ExchangeInt and comes back only on success, so a refused
    // text leaves the old number.
    m_editor.first = static_cast<std::uint32_t>(value);
  }
  if (wanted(1030) && CRuleEditor::HasPorts(m_editor.protocol)) {
    int value = static_cast<int>(m_editor.second);
    if (!ExchangeInt(1030, value, 0, 65535, true)) return false;
    m_editor.second = static_cast<std::uint32_t>(value);
  }
  return true;
}

void CRuleWzdRulePage::RefreshDescription() {
  m_editor.FormatPortsText();
  // Restored, not set to true, since OnInitPage calls this while the page is still being filled.
  const bool was = m_initialised;
  m_initialised = false;  // the description's own notification is ours
  SetText(1032, m_editor.description);
  m_initialised = was;
}

bool CRuleWzdRulePage::OnControl(int id, int code) {
  if (id == 1027 && code == CBN_SELCHANGE) {
    m_editor.TakeComboProtocol(m_hWnd);
    if (m_editor.protocol != 6) {
      ::CheckDlgButton(m_hWnd, 1371, BST_UNCHECKED);
      m_editor.forcedSsl = false;
    }
    if (HWND h = Item(1371)) ::ShowWindow(h, m_editor.protocol == 6 ? SW_SHOW : SW_HIDE);
    const bool was = m_initialised;
    // UpdatePortControls writes the edits in turn, and its notifications must not read them back
    // half done.
    m_initialised = false;
    m_editor.UpdatePortControls(m_hWnd);
    m_initialised = was;
    RefreshDescription();
    return true;
  }
  if ((id == 1026 || id == 1030) && code == EN_CHANGE) {
    if (!m_initialised) return true;
    // Both numbers are read again because the description holds both. Typing 443 as the target
    // port makes it follow through 4, 44 and 443.
    for (int field : {1026, 1030}) {
      if (field == 1030 && !CRuleEditor::HasPorts(m_editor.protocol)) continue;
      // An edit emptied for retyping counts as 0 and raises no message.
      if (GetText(field).empty()) (field == 1026 ? m_editor.first : m_editor.second) = 0;
      else if (!Exchange(true, field)) return true;
    }
    RefreshDescription();
    return true;
  }
  if (id == 1032 && code == EN_CHANGE) {
    // Text the user typed, if it differs from the generated one, stops the description from
    // following the ports.
    if (m_initialised) m_editor.StoreDescription(GetText(1032));
    return true;
  }
  return false;
}

int CRuleWzdRulePage::OnWizardNext() {
  if (!Exchange(true)) return -1;
  // Needs the name that Exchange has just stored, hence the order.
  if (!m_editor.IsNewNameFree(Data().takenNames)) {
    ReportFieldError(1145, Ui(292));
    return -1;
  }
  // Drops rules left from an earlier Next or from the templates, so this path always ends with one
  // rule.
  Data().rules.clear();
  rarod::rule_t rule;
  // Fills in only what the editor holds; target, source and user follow in FinishRules.
  m_editor.ReadRule(rule);
  Data().rules.push_back(std::move(rule));
  return 5011;
}

// ---- 5011: principal and source

CRuleWzdPrincipalPage::CRuleWzdPrincipalPage(CRuleWzd& wizard) : CRuleWzdPage(wizard, 5011, 289, 291) {
  m_principal = wizard.Data().GetDefaultPrincipal();
}

bool CRuleWzdPrincipalPage::OnInitPage() { return true; }

int CRuleWzdPrincipalPage::OnSetActive() {
  // Worked out again at each visit, since other ticked templates may change who is offered. A
  // principal chosen before going back is therefore replaced by the default, while the source is
  // kept in m_source.
  m_principal = Data().GetDefaultPrincipal();
  SetText(1053, m_principal);
  SetText(1025, m_source);
  if (HWND h = Item(1025)) ::SetFocus(h);
  SetWizardButtons(PSWIZB_BACK | PSWIZB_FINISH);
  return 0;
}

int CRuleWzdPrincipalPage::OnWizardBack() {
  m_source = GetText(1025);
  // Returns to the page that made the rules: the templates' list or the single rule.
  return Data().useTemplates ? 5012 : 5010;
}

bool CRuleWzdPrincipalPage::OnControl(int id, int) {
  if (id == 1369) {
    OpenChooser();
    return true;
  }
  return id == 1025;
}

void CRuleWzdPrincipalPage::OpenChooser() {
  if (!m_wizard.Chooser()) return;
  // The chooser gets a copy of what is offered now, so cancelling changes nothing.
  PrincipalChoices choices = Data().GetPrincipals();
  PrincipalEntry chosen;
  bool added = false;
  if (m_wizard.Chooser()(::GetActiveWindow(), choices, chosen, added) != IDOK) return;
  // Only added principals have to be stored. Choosing one already on offer changes the text alone.
  if (added) {
    Data().principalsAdded = true;
    Data().SetPrincipals(choices);
  }
  // The display name must be the key of the entry in the list, because FinishRules looks the
  // principal up by this text.
  m_principal = chosen.displayName;
  SetText(1053, m_principal);
}

bool CRuleWzdPrincipalPage::OnWizardFinish() {
  m_principal = GetText(1053);
  m_source = GetText(1025);
  const FinishResult result = FinishRules(Data(), m_principal, m_source);
  // Control 0 means the rules are complete and the wizard may close; otherwise the message is
  // shown at the field and the wizard stays open.
  if (result.control == 0) return true;
  ReportFieldError(result.control, Ui(result.text));
  return false;
}

// ---- The sheet

CRuleWzd::CRuleWzd(std::wstring target, bool forcedSslDefault, PrincipalChoices principals,
                   std::set<std::wstring> takenNames, std::wstring defaultPrincipal, HINSTANCE resources,
                   PrincipalChooser chooser, TemplateSource templates)
    : ob_ctl::CWzdSheet(console::LoadUiText(resources, 268)),
      m_data([&] {
        // Built complete in one step, as pages read the default principal and the SSL default from
        // it in their constructors.
        CRuleWzdData d;
        d.target = std::move(target);
        d.forcedSslDefault = forcedSslDefault;
        d.principals = std::move(principals);
        d.takenNames = std::move(takenNames);
        d.defaultPrincipal = std::move(defaultPrincipal);
        // These two display texts also serve as keys: GetPrincipals adds and removes the special
        // principals under them.
        d.specials = {console::LoadUiText(resources, 411), console::LoadUiText(resources, 542)};
        return d;
      }()),
      m_resources(resources),
      m_chooser(chooser ? std::move(chooser) : DefaultPrincipalChooser(resources)),
      m_templates(std::move(templates)) {
  // The other pages take the flag in the CRuleWzdPage constructor; for this one it is done here.
  m_choice.ShareCentredFlag(&m_data.centred);
  AddPage(m_choice);
  AddPage(m_templatesPage);
  AddPage(m_rulesPage);
  AddPage(m_rulePage);
  AddPage(m_principalPage);
}

}  // namespace kelvo_rules
