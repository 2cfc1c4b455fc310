#include "programs/KelvoAdmin/markers/policy-wizard.h"

#include <algorithm>
#include <exception>

#include "cmid/cmid.h"
#include "commonlib/utf8.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/user/metrics.h"
#include "programs/KelvoAdmin/markers/policy-params.h"
#include "programs/KelvoAdmin/markers/policy-sets-model.h"
#include "ui-console/list-paint.h"
#include "ui-console/column-layout.h"

namespace markers {
namespace {

constexpr unsigned kPlaceholderText = 16457;

void ShowError(HWND parent, unsigned id, const std::exception& error) {
  ob_ctl::ShowWzdMessage(parent, ob_ctl::LoadUiString(id) + L"\n\n" + ::FromUtf8(error.what()),
                         ob_ctl::LoadAppTitle(), MB_ICONERROR);
}

std::wstring ItemText(HWND dialog, int id) {
  const int length = GetWindowTextLengthW(GetDlgItem(dialog, id));
  std::wstring text(static_cast<std::size_t>(std::max(0, length)) + 1, L'\0');
  GetDlgItemTextW(dialog, id, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(std::max(0, length)));
  return text;
}

void AddColumns(HWND list, unsigned first, unsigned second, int firstThirds) {
  RECT client{};
  GetClientRect(list, &client);
  const int w = client.right - client.left - GetSystemMetrics(SM_CXVSCROLL);
  const std::pair<unsigned, int> columns[] = {{first, w * firstThirds / 3}, {second, w * (3 - firstThirds) / 3}};
  for (int i = 0; i < 2; ++i) {
    ob_console::InsertColumn(list, i, ob_ctl::LoadUiString(columns[i].first), columns[i].second);
  }
}

int AppendRow(HWND list, const std::wstring& text, const std::wstring& second, LPARAM data, int image = -1) {
  LVITEMW item{};
  item.mask = LVIF_TEXT | LVIF_PARAM | (image >= 0 ? LVIF_IMAGE : 0u);
  item.iItem = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  item.pszText = const_cast<wchar_t*>(text.c_str());
  item.lParam = data;
  item.iImage = image;
  const int row = static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
  LVITEMW sub{};
  sub.iSubItem = 1;
  sub.pszText = const_cast<wchar_t*>(second.c_str());
  ::SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&sub));
  return row;
}

bool RowChecked(HWND list, int row) {
  return ((SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_STATEIMAGEMASK) & LVIS_STATEIMAGEMASK) >>
          12) == 2;
}

}  // namespace

// ---- The page base

CPolicyWzdPage::CPolicyWzdPage(CPolicyWzd& wizard, UINT id, UINT title, UINT subtitle)
    : CWzdPage(id, title, subtitle), m_wizard(wizard) {
  ShareCentredFlag(&wizard.Data().centred);
}

CPolicyWzdData& CPolicyWzdPage::Data() { return m_wizard.Data(); }

LRESULT CPolicyWzdPage::OnCommandMessage(UINT, WPARAM wp, LPARAM, BOOL& handled) {
  handled = LOWORD(wp) != IDCANCEL && OnControl(LOWORD(wp), HIWORD(wp)) ? TRUE : FALSE;
  return 0;
}

LRESULT CPolicyWzdPage::OnNotifyMessage(UINT, WPARAM, LPARAM lp, BOOL& handled) {
  auto* header = reinterpret_cast<NMHDR*>(lp);
  LRESULT result = 0;
  handled = header->hwndFrom != GetSheet() && header->hwndFrom != m_hWnd && OnListNotify(header, result) ? TRUE : FALSE;
  return result;
}

LRESULT CPolicyWzdPage::OnButtonColour(UINT, WPARAM wp, LPARAM, BOOL&) {
  SetBkMode(reinterpret_cast<HDC>(wp), TRANSPARENT);
  return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
}

// ---- Name page

bool CPolicyWzdNamePage::OnInitPage() {
  m_calls.Attach(m_hWnd);
  m_calls.Run(
      [] {
        std::vector<rarod::policy_set_t> sets;
        cmidEnumPolicySets(&sets);
        return sets;
      },
      [this](const console::CCallAnswer<std::vector<rarod::policy_set_t>>& answer) {
        try {
          Data().existingSets = answer.Get();
        } catch (const std::exception& error) {
          Data().existingSets.clear();
          ShowError(m_hWnd, 347, error);  // the wizard goes on without the copy
        }
        if (Data().existingSets.empty()) Data().copyExisting = false;
        m_setsRead = true;
        UpdateButtons();
      },
      true);
  UpdateButtons();
  return true;
}

int CPolicyWzdNamePage::OnSetActive() {
  UpdateButtons();
  return 0;
}

bool CPolicyWzdNamePage::OnControl(int id, int code) {
  if ((id == 1171 || id == 1172) && code == EN_CHANGE) {
    UpdateButtons();
    return true;
  }
  return false;
}

void CPolicyWzdNamePage::UpdateButtons() {
  // Next waits for the sets too: they decide the page that follows.
  SetWizardButtons(m_setsRead && PolicyWzdNameAccepted(ItemText(m_hWnd, 1171)) ? PSWIZB_NEXT : 0);
}

int CPolicyWzdNamePage::OnWizardNext() {
  // Kept as typed: leading blanks are part of the name.
  Data().name = ItemText(m_hWnd, 1171);
  Data().description = ItemText(m_hWnd, 1172);
  return PolicyWzdNext(kWzdNamePage, Data());
}

// ---- Groups page

bool CPolicyWzdGroupsPage::OnInitPage() {
  HWND list = ::GetDlgItem(m_hWnd, 1170);
  ::SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT,
               LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
  AddColumns(list, 141, 140, 1);
  m_calls.Attach(m_hWnd);
  m_calls.Run(
      [] {
        std::vector<rarod::policy_group_info_t> groups;
        CPolicyProvider::Instance().EnumPolicyGroups(groups);
        return groups;
      },
      [this](const console::CCallAnswer<std::vector<rarod::policy_group_info_t>>& answer) {
        try {
          m_groups = answer.Get();
        } catch (const std::exception& error) {
          ob_ctl::ShowWzdMessage(m_hWnd, ::FromUtf8(error.what()), ob_ctl::LoadAppTitle(), MB_ICONERROR);
        }
        HWND list = ::GetDlgItem(m_hWnd, 1170);
        for (const auto& group : m_groups) AppendRow(list, group.name, group.text_b, group.id);
        UpdateButtons();
      },
      true);
  UpdateButtons();
  return true;
}

int CPolicyWzdGroupsPage::OnSetActive() {
  UpdateButtons();
  return 0;
}

void CPolicyWzdGroupsPage::UpdateButtons() {
  HWND list = ::GetDlgItem(m_hWnd, 1170);
  bool any = false;
  const int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  for (int row = 0; row < count && !any; ++row) any = RowChecked(list, row);
  SetWizardButtons(PSWIZB_BACK | (any ? PSWIZB_NEXT : 0));
}

bool CPolicyWzdGroupsPage::OnListNotify(NMHDR* header, LRESULT&) {
  if (header->idFrom != 1170 || header->code != static_cast<UINT>(LVN_ITEMCHANGED)) return false;
  const auto* change = reinterpret_cast<const NMLISTVIEW*>(header);
  if ((change->uChanged & LVIF_STATE) != 0 && ((change->uNewState ^ change->uOldState) & LVIS_STATEIMAGEMASK) != 0) {
    UpdateButtons();
  }
  return false;
}

int CPolicyWzdGroupsPage::OnWizardNext() {
  HWND list = ::GetDlgItem(m_hWnd, 1170);
  Data().selectedGroups.clear();
  const int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  for (int row = 0; row < count; ++row) {
    if (!RowChecked(list, row) || static_cast<std::size_t>(row) >= m_groups.size()) continue;
    Data().selectedGroups.insert(static_cast<std::uint32_t>(m_groups[static_cast<std::size_t>(row)].id));
  }
  return kWzdPoliciesPage;
}

int CPolicyWzdGroupsPage::OnWizardBack() { return PolicyWzdBack(kWzdGroupsPage, Data()); }

// ---- Source-set page

CPolicyWzdSourcePage::~CPolicyWzdSourcePage() = default;

bool CPolicyWzdSourcePage::OnInitPage() {
  HWND list = ::GetDlgItem(m_hWnd, 1170);
  m_list.SubclassWindow(list);
  ::SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FLATSB | LVS_EX_FULLROWSELECT,
               LVS_EX_FLATSB | LVS_EX_FULLROWSELECT);
  AddColumns(list, 141, 140, 1);
  m_images.Attach(ob_console::LoadSquareImageList(403, m_wizard.Resources()));
  if (m_images) {
    m_list.SetImageList(m_images, LVSIL_SMALL);
  }
  m_list.SetDataSource(&m_rows);
  m_calls.Attach(m_hWnd);
  m_calls.Run(
      [] {
        std::vector<rarod::policy_group_info_t> groups;
        CPolicyProvider::Instance().EnumPolicyGroups(groups);
        return groups;
      },
      [this](const console::CCallAnswer<std::vector<rarod::policy_group_info_t>>& answer) {
        try {
          m_model.Assign(Data().existingSets, answer.Get());
        } catch (const std::exception& error) {
          ShowError(m_hWnd, 347, error);
          m_model.Assign(Data().existingSets, {});
        }
        m_model.Fill(m_rows, ob_ctl::LoadUiString(kPlaceholderText));
        m_list.UpdateItemCount();
        for (int row = m_rows.GetCount() - 1; row >= 0; --row) {
          if (m_rows.IsExpanded(row)) m_list.CollapseItem(row);
        }
        m_list.UpdateItemCount();
        UpdateButtons();
      },
      true);
  UpdateButtons();
  return true;
}

const rarod::policy_set_t* CPolicyWzdSourcePage::SelectedSet() const {
  const int row = static_cast<int>(SendMessageW(m_list.m_hWnd, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  return row < 0 ? nullptr : CPolicySetsModel::SetOfRow(m_rows, row);
}

void CPolicyWzdSourcePage::UpdateButtons() { SetWizardButtons(PSWIZB_BACK | (SelectedSet() ? PSWIZB_NEXT : 0)); }

int CPolicyWzdSourcePage::OnSetActive() {
  UpdateButtons();
  return 0;
}

bool CPolicyWzdSourcePage::OnListNotify(NMHDR* header, LRESULT& result) {
  if (header->hwndFrom != m_list.m_hWnd) return false;
  if (header->code == static_cast<UINT>(NM_CUSTOMDRAW)) {
    return m_list.ProcessWindowMessage(m_hWnd, WM_NOTIFY, header->idFrom, reinterpret_cast<LPARAM>(header), result);
  }
  if (header->code == static_cast<UINT>(LVN_ITEMCHANGED)) UpdateButtons();
  result = ::SendMessageW(header->hwndFrom, OCM__BASE + WM_NOTIFY, header->idFrom, reinterpret_cast<LPARAM>(header));
  return true;
}

int CPolicyWzdSourcePage::OnWizardNext() {
  const rarod::policy_set_t* set = SelectedSet();
  if (set == nullptr) return -1;
  Data().sourceSetId = static_cast<std::uint32_t>(set->id);
  return kWzdPoliciesPage;
}

// ---- Policies page

CPolicyWzdPoliciesPage::CPolicyWzdPoliciesPage(CPolicyWzd& wizard)
    : CPolicyWzdPage(wizard, kWzdPoliciesPage, 370, 371), m_view(wizard.List()) {}

bool CPolicyWzdPoliciesPage::OnInitPage() {
  m_calls.Attach(m_hWnd);
  m_view.Attach(::GetDlgItem(m_hWnd, 1136));
  m_view.SetResources(m_wizard.Resources());
  return true;
}

int CPolicyWzdPoliciesPage::OnSetActive() {
  const std::uint32_t source = Data().copyExisting ? Data().sourceSetId : 0;
  const unsigned read = ++m_reads;
  m_loaded = false;
  m_wizard.List().Clear();
  m_view.Fill({1});
  m_calls.Run([source] { return CPolicyListController::Read(source); },
              [this, source, read](const console::CCallAnswer<CPolicyListController::SRead>& answer) {
                if (read != m_reads) return;  // the page was entered again: the later read's answer counts
                try {
                  m_wizard.List().LoadForWizard(source != 0, answer.Get(), Data().selectedGroups);
                } catch (const std::exception& error) {
                  m_wizard.List().Clear();
                  ob_ctl::ShowWzdMessage(m_hWnd, ::FromUtf8(error.what()), ob_ctl::LoadAppTitle(), MB_ICONERROR);
                }
                m_loaded = true;
                m_view.Fill({1});
                UpdateButtons();
              },
              true);
  UpdateButtons();
  return 0;
}

void CPolicyWzdPoliciesPage::UpdateButtons() {
  const bool any = m_loaded && !m_view.SelectedRows().empty();
  ::EnableWindow(::GetDlgItem(m_hWnd, 1161), any);
  ::EnableWindow(::GetDlgItem(m_hWnd, 1162), any);
  ::EnableWindow(::GetDlgItem(m_hWnd, 1163), m_loaded && m_view.SelectedPolicy().has_value());
  SetWizardButtons(PSWIZB_BACK | (m_loaded && m_wizard.List().AllEnabledValid() ? PSWIZB_FINISH : 0));
}

bool CPolicyWzdPoliciesPage::OnControl(int id, int) {
  if (id == 1163) {
    m_view.EditSelected(m_hWnd, m_wizard.Resources());
    UpdateButtons();
    return true;
  }
  if (id != 1161 && id != 1162) return false;
  m_view.Switch(id == 1161);
  UpdateButtons();
  return true;
}

bool CPolicyWzdPoliciesPage::OnListNotify(NMHDR* header, LRESULT& result) {
  if (header->hwndFrom != m_view.Hwnd()) return false;
  if (m_view.OnNotify(header)) UpdateButtons();
  result = 0;  // no change is refused
  return true;
}

int CPolicyWzdPoliciesPage::OnWizardBack() { return PolicyWzdBack(kWzdPoliciesPage, Data()); }

bool CPolicyWzdPoliciesPage::OnWizardFinish() {
  if (m_committed) return true;
  if (m_calls.Busy()) return false;  // the commit's answer decides
  std::optional<rarod::creds_t> creds;
  try {
    if (auto obtained = m_wizard.CredentialsSource() ? m_wizard.CredentialsSource()() : std::nullopt)
      creds = console::QueueCredsNews(m_calls, std::move(*obtained));  // told first, on the worker
  } catch (const std::exception& error) {
    ShowError(m_hWnd, 316, error);
    return false;
  }
  if (!creds) return false;  // declined: the wizard stays
  CPolicyWzdData& data = Data();
  m_calls.Run([creds = *creds, createdId = data.createdId, name = data.name, description = data.description,
               policies = m_wizard.List().Data().policies] {
                return SendPolicySet(creds, createdId, name, description, policies);
              },
              [this](const console::CCallAnswer<SPolicySetSent>& answer) {
                try {
                  const SPolicySetSent& sent = answer.Get();
                  Data().createdId = sent.createdId;
                  if (sent.error) std::rethrow_exception(sent.error);
                } catch (const std::exception& error) {
                  ShowError(m_hWnd, 316, error);
                  return;
                }
                Data().groupSummary = m_wizard.List().GroupSummary();
                Data().sourceSetId = Data().createdId;
                m_committed = true;
                PropSheet_PressButton(GetSheet(), PSBTN_FINISH);
              },
              true);
  return false;
}

bool CPolicyWzdPoliciesPage::OnQueryCancel() {
  if (m_calls.Busy()) {
    // The commit is out: Cancel comes again once its answer is in.
    m_calls.WhenIdle([this] {
      if (!m_committed) PropSheet_PressButton(GetSheet(), PSBTN_CANCEL);
    });
    return false;
  }
  return CPolicyWzdPage::OnQueryCancel();
}

// ---- The wizard

CPolicyWzd::CPolicyWzd(HINSTANCE resources, Credentials credentials)
    : CWzdSheet(ob_ctl::LoadUiString(190)), m_resources(resources), m_credentials(std::move(credentials)),
      m_list([](unsigned id) { return ob_ctl::LoadUiString(id); }),
      m_choice(std::make_unique<ob_panels::CPolicyWzdChoicePage>(&m_data)) {
  // Every page is there from the start; the name page's Next skips the choice
  // and the source pages while no set exists (its read of the sets decides).
  AddPage(m_name);
  AddPage(*m_choice);
  AddPage(m_source);
  AddPage(m_groups);
  AddPage(m_policies);
}

}  // namespace markers
