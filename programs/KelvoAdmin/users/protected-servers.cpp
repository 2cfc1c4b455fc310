/*
 * Lets the user type in servers or pick them from those a host reports, has the daemon add or
 * remove them, and keeps the local list in step. The dialogs gather input in the window and hand
 * the daemon calls to RunRead or RunChange, whose second callback takes the answer and may end the
 * dialog. List rows carry raw record pointers as item data, so the chooser's m_held and the
 * model's m_targets must own the records for as long as rows point at them. Failures of single
 * additions are gathered as text and shown in one box after the chooser has closed.
 */
#include "protected-servers.h"

#include <algorithm>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/format.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"
#include "console-pages/console-util.h"
#include "controls/wizard.h"
#include "platform/base/errors.h"
#include "platform/ui/user/metrics.h"
#include "ui-console/list-paint.h"
#include "ui-console/column-layout.h"

namespace kelvo_users {

namespace {

std::wstring ErrorText(const std::exception& e) { return FromUtf8(ob::GetExceptionText(e)); }

// Details, when given, follow the resource text after a blank line.
void ShowBox(HWND parent, HINSTANCE resources, unsigned textId, UINT type, const std::wstring& details = {}) {
  const std::wstring text = UsersText(resources, textId);
  ob_ctl::ShowWzdMessage(parent, details.empty() ? text : text + L"\r\n\r\n" + details, UsersText(resources, 128), type);
}

}  // namespace

// ---- The type table

CTargetTypeTable::CTargetTypeTable() {
  // Each key leads to an image index and a name id: type 4 gives image 5 and text 10108. Keys
  // match whole, so a combined value such as 6 is not found and gets the fallbacks, image 2 and
  // text 10110.
  m_rows = {{2, {6, 10109}}, {4, {5, 10108}}, {8, {6, 10138}}, {16, {6, 10157}}, {128, {5, 10132}}};
}

const CTargetTypeTable& CTargetTypeTable::Instance() {
  // Built on the first call; the language makes that initialization happen once even when threads
  // race for it.
  static const CTargetTypeTable table;
  return table;
}

int CTargetTypeTable::GetImageIndex(std::uint32_t type) const {
  const auto found = m_rows.find(type);
  return found == m_rows.end() ? 2 : found->second.first;
}

unsigned CTargetTypeTable::GetNameId(std::uint32_t type) const {
  const auto found = m_rows.find(type);
  return found == m_rows.end() ? 10110 : found->second.second;
}

std::wstring CTargetTypeTable::GetName(std::uint32_t type, HINSTANCE resources) const {
  return UsersText(resources, GetNameId(type));
}

// ---- The server dialog

const wchar_t kForbiddenServerChars[] = L"`~!@#$ ^&*()=+[]{}\\|;:'\",<>/?";

// Space, colon and slash are in the set, while dot, hyphen and underscore are not: "srv-01.lan"
// passes, "srv 01" and "host:443" do not. An empty name passes too, so emptiness has to be caught
// by the OK rule.
bool HasForbiddenServerChar(const std::wstring& name) { return name.find_first_of(kForbiddenServerChars) != std::wstring::npos; }

// The name is compared trimmed but the description as typed: with "A" held, " A " leaves OK off,
// while one more space in the description turns it on. For a new server the held name is empty, so
// a name that is not blank is enough.
bool ServerDialogOkEnabled(const std::wstring& name, const std::wstring& description, const std::wstring& heldName,
                           const std::wstring& heldDescription) {
  const std::wstring trimmed = Trim(name);
  return !trimmed.empty() && (trimmed != heldName || description != heldDescription);
}

CAddServerDlg::CAddServerDlg(int templateId, std::wstring name, std::wstring description, HINSTANCE resources)
    : CUsersDialog(templateId, resources), m_name(std::move(name)), m_description(std::move(description)) {}

void CAddServerDlg::OnInit() {
  CentreOnOwner();
  // The edit control turns letters to upper case as they are typed.
  SetWindowLongW(Item(1046), GWL_STYLE, GetWindowLongW(Item(1046), GWL_STYLE) | ES_UPPERCASE);
  if (m_name.empty()) {
    SetWindowTextW(Hwnd(), Ui(1259).c_str());
  } else {
    SetText(1046, m_name);
    SetWindowTextW(Hwnd(), Ui(1260).c_str());
  }
  SetText(3002, Ui(1257));
  SetText(3003, Ui(1258));
  if (!m_description.empty()) SetText(1047, m_description);
  // Worked out after the fields are filled, because the rule compares them with the held values;
  // an empty new dialog starts with OK off.
  Enable(IDOK, ServerDialogOkEnabled(GetText(1046), GetText(1047), m_name, m_description));
}

// OK with a forbidden character keeps the dialog open and selects the name for retyping. Otherwise
// the dialog ends at once and the caller reads the values, or, with m_addOnOk, the server is added
// first. In that case it ends with IDOK even when the addition failed, and m_addFailure tells the
// two apart.
bool CAddServerDlg::OnCommand(int id, int code) {
  if ((id == 1046 || id == 1047) && code == EN_CHANGE) {
    Enable(IDOK, ServerDialogOkEnabled(GetText(1046), GetText(1047), m_name, m_description));
    return true;
  }
  if (id == IDOK) {
    const std::wstring name = Trim(GetText(1046));
    if (HasForbiddenServerChar(name)) {
      Message(Ui(10117), MB_ICONWARNING, {}, true);
      SendMessageW(Item(1046), EM_SETSEL, 0, -1);
      ::SetFocus(Item(1046));
      return true;
    }
    // The held values change only after the check, so a refused name leaves the comparison behind
    // the OK button as it was.
    m_name = name;
    m_description = GetText(1047);
    if (!m_addOnOk) {
      End(IDOK);
      return true;
    }
    m_addFailure.reset();
    const rarod::target_t record(m_name, rarod::TARGET_CUSTOM, L"", m_description, L"", 0, 0, L"", 0);
    RunChange([record] { cmidAddTarget(record); },
              [this, record](const console::CCallAnswer<void>& answer) {
                try {
                  // Called inside the try because a failure of the addition comes out here.
                  answer.Get();
                  ob_log::InfoFormat("Server '%1%' was been successfully added. type: '%2%', annotation '%3%'",
                                     ToUtf8(record.name), static_cast<int>(record.type), ToUtf8(record.description));
                } catch (const std::exception& e) {
                  m_addFailure = ErrorText(e);
                }
                End(IDOK);
              });
    return true;
  }
  return false;
}

// ---- The chooser

CServerChooserDlg::CServerChooserDlg(CredentialsSource credentials, HINSTANCE resources)
    : CUsersDialog(211, resources), m_credentials(std::move(credentials)) {}

// The scroll bar's width is taken off first, so the columns still fit when it appears. A client
// width of 417 with a bar of 17 leaves 400, split into 200, 100 and 100; odd widths round down.
std::array<int, 3> CServerChooserDlg::ColumnWidths() const {
  RECT r{};
  ::GetClientRect(Item(1022), &r);
  const int w = r.right - r.left - GetSystemMetrics(SM_CXVSCROLL);
  return {w >> 1, w >> 2, w >> 2};
}

void CServerChooserDlg::OnInit() {
  CentreOnOwner();
  HWND list = Item(1022);
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
               LVS_EX_DOUBLEBUFFER | LVS_EX_FLATSB | LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP);
  m_images.Attach(ob_console::LoadSquareImageList(121, Resources()));
  SetSharedSmallImages(list, m_images);
  const auto widths = ColumnWidths();
  const unsigned titles[] = {133, 137, 136};
  for (int i = 0; i < 3; ++i) {
    ob_console::InsertColumn(list, i, Ui(titles[i]), widths[static_cast<std::size_t>(i)]);
  }
  FillList();
  // OK is on only while a row is selected; OnNotify keeps it so afterwards.
  Enable(IDOK, SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0) > 0);
  // The cancel is posted rather than run here, so that initialization finishes before the dialog
  // ends.
  if (m_closeAtOnce) PostMessageW(Hwnd(), WM_COMMAND, IDCANCEL, 0);
}

// The row gets the bare pointer and m_held the owner. OnCommand turns the pointer back into a
// record, so m_held must not shrink while the rows exist.
void CServerChooserDlg::Append(std::shared_ptr<rarod::target_t> record, int image, const std::wstring& type,
                               const std::wstring& sockets) {
  HWND list = Item(1022);
  LVITEMW item{};
  item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
  item.iItem = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  item.pszText = const_cast<wchar_t*>(record->name.c_str());
  item.iImage = image;
  item.lParam = reinterpret_cast<LPARAM>(record.get());
  // The control returns the index it really used, and the other two columns must be set on that
  // row.
  const int row = static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
  for (int column : {1, 2}) {
    const std::wstring& text = column == 1 ? type : sockets;
    LVITEMW cell{};
    cell.iSubItem = column;
    cell.pszText = const_cast<wchar_t*>(text.c_str());
    SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&cell));
  }
  m_held.push_back(std::move(record));
}

// A source that throws gets an error box and marks the dialog for closing. A source that is empty
// or gives no credentials leaves an open dialog with an empty list. Only with credentials does the
// read start.
void CServerChooserDlg::FillList() {
  std::optional<console::SObtainedCreds> credentials;
  try {
    credentials = m_credentials ? m_credentials(Hwnd()) : std::nullopt;
  } catch (const std::exception& e) {
    ob_log::Error(ob::GetExceptionText(e));
    Message(Ui(162), MB_ICONERROR, ErrorText(e), true);
    m_closeAtOnce = true;
    return;
  }
  if (!credentials) return;
  // The hosts, and under a vCenter server its infrastructure servers, read on
  // the dialog's worker under the wait cursor; the rows come with the answer,
  // and a failed read with nothing listed closes the dialog after its box.
  struct SRead {
    std::vector<rarod::target_t> hosts;
    std::vector<rarod::target_t> servers;
    std::exception_ptr error;  // the hosts read before it stay listed
  };
  RunRead(
      [creds = credentials->creds, news = credentials->tell] {
        if (news) news();  // credentials just asked: the daemon hears of them first
        SRead read;
        try {
          const rarod::target_type_t kind = cmidEnumEsxes(creds, &read.hosts);
          // Asked only when the enumeration reports a vCenter server. The same catch covers both
          // calls, so a failure here still leaves the hosts in the result.
          if (kind == rarod::TARGET_VCENTER) cmidGetInfrastructureServers(creds, &read.servers);
        } catch (...) {
          read.error = std::current_exception();
        }
        return read;
      },
      [this](const console::CCallAnswer<SRead>& answer) {
        try {
          const SRead& read = answer.Get();
          for (const auto& host : read.hosts) {
            auto record = std::make_shared<rarod::target_t>(host);
            // Whatever type the host came with, the row's record says ESXi, and a copy of this
            // record is what AddChosen sends later.
            record->type = rarod::TARGET_ESXI;
            const std::wstring sockets = std::to_wstring(record->sockets);
            Append(record, 5, Ui(10108), sockets);
          }
          const auto& table = CTargetTypeTable::Instance();
          for (const auto& s : read.servers) {
            // Both the server's own name and its vCenter name go through GetHostFromUrl, so the
            // row and a later addition use the same converted name.
            auto record = std::make_shared<rarod::target_t>(console::GetHostFromUrl(s.name), s.type, s.text_b, L"",
                                                            console::GetHostFromUrl(s.vcenter_host), 0, s.ssl_port,
                                                            s.text_d, s.number_d);
            Append(record, table.GetImageIndex(static_cast<std::uint32_t>(s.type)),
                   table.GetName(static_cast<std::uint32_t>(s.type), Resources()), L"");
          }
          // Rethrown only once the rows are in, so the test of m_held below tells a partial read
          // from one that gave nothing.
          if (read.error) std::rethrow_exception(read.error);
        } catch (const std::exception& e) {
          ob_log::Error(ob::GetExceptionText(e));
          Message(Ui(162), MB_ICONERROR, ErrorText(e), true);
          if (m_held.empty()) End(IDCANCEL);
        }
      });
}

bool CServerChooserDlg::OnNotify(NMHDR* header, LRESULT&) {
  if (header->idFrom == 1022 && header->code == LVN_ITEMCHANGED) {
    Enable(IDOK, SendMessageW(Item(1022), LVM_GETSELECTEDCOUNT, 0, 0) > 0);
    return true;
  }
  return false;
}

// Gathers the records of the selected rows, then adds them here or ends and leaves them to the
// caller. The pointers in m_chosen belong to m_held and are good only while the chooser lives.
bool CServerChooserDlg::OnCommand(int id, int) {
  if (id != IDOK) return false;
  HWND list = Item(1022);
  m_chosen.clear();
  // Starting from -1 makes the control search from the first row, and it answers -1 after the last
  // selected one.
  for (int row = -1;
       (row = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(row), LVNI_SELECTED))) >= 0;) {
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    m_chosen.push_back(reinterpret_cast<rarod::target_t*>(item.lParam));
  }
  if (m_addOnOk) AddChosen();
  else End(IDOK);
  return true;
}

// Works in two steps: credentials are asked for each chosen server while the window is at hand,
// then the additions go to one RunChange. If five servers are chosen and the user declines at the
// third, the first two are still added, the rest are not, and m_declined is set.
void CServerChooserDlg::AddChosen() {
  m_added = 0;
  m_failures.clear();
  m_declined = false;
  // The credentials are asked here, server by server as before; a failed
  // ask is that server's failure. The daemon hears the additions in order.
  std::vector<std::pair<rarod::creds_t, rarod::target_t>> additions;
  std::vector<std::function<void()>> news;  // of credentials asked meanwhile, made first
  for (const rarod::target_t* record : m_chosen) {
    try {
      auto creds = m_credentials ? m_credentials(Hwnd()) : std::nullopt;
      if (!creds) {
        m_declined = true;  // the rest are not added, nothing is shown
        break;
      }
      if (creds->tell) news.push_back(std::move(creds->tell));
      // The record is copied, so the work does not depend on the chooser's own records.
      additions.emplace_back(creds->creds, *record);
    } catch (const std::exception& e) {
      ob_log::Error(ob::GetExceptionText(e));
      m_failures += ErrorText(e) + L"\r\n";
    }
  }
  struct SAdded {
    unsigned added = 0;
    std::wstring failures;
  };
  RunChange(
      [news = std::move(news), additions = std::move(additions)] {
        for (const auto& tell : news) tell();
        SAdded out;
        for (const auto& [creds, record] : additions) {
          // The try sits inside the loop so that one refused server does not keep the later ones
          // from being added.
          try {
            ob_log::Info(ob_str::Format("Adding server '%s' to protected servers list.", ToUtf8(record.name)));
            cmidAddTargetEx(creds, record);
            ++out.added;
          } catch (const std::exception& e) {
            ob_log::Error(ob::GetExceptionText(e));
            out.failures += ErrorText(e) + L"\r\n";
          }
        }
        return out;
      },
      [this](const console::CCallAnswer<SAdded>& answer) {
        try {
          m_added = answer.Get().added;
          // Appended, because m_failures may already hold the servers whose credentials could not
          // be had.
          m_failures += answer.Get().failures;
        } catch (const std::exception& e) {
          m_failures += ErrorText(e) + L"\r\n";
        }
        // Ends with IDOK even if no server was added; the caller goes by the count and the failure
        // text.
        End(IDOK);
      });
}

// ---- Adding and removing

void AddProtectedServers(HWND parent, unsigned& added, const CredentialsSource& credentials, HINSTANCE resources) {
  added = 0;
  try {
    CServerChooserDlg chooser(credentials, resources);
    chooser.AddChosenOnOk();
    if (chooser.DoModal(parent) != IDOK) return;
    // Taken before the test for a declined ask, so the caller still learns of the servers added
    // ahead of it.
    added = chooser.Added();
    if (chooser.Declined()) return;  // nothing is shown
    if (!chooser.Failures().empty()) ShowBox(parent, resources, 171, MB_ICONWARNING, chooser.Failures());
  } catch (const std::exception& e) {
    ShowBox(parent, resources, 171, MB_ICONERROR, ErrorText(e));
  }
}

// Read touches no member and Take replaces the list, so the slow part can be run apart from the
// change to the model.
void CTargetsModel::Load() { Take(Read()); }

std::vector<rarod::target_t> CTargetsModel::Read() {
  std::vector<rarod::target_t> all;
  cmidEnumTargets(31, &all);
  return all;
}

void CTargetsModel::Take(std::vector<rarod::target_t> all) {
  // This can free the old records, so list rows that still point at them must be refilled before
  // their item data is used.
  m_targets.clear();
  for (auto& t : all) m_targets.push_back(std::make_shared<rarod::target_t>(std::move(t)));
}

// The dialog has the daemon add the server; the record built here from the same values spares a
// reload of the whole list. Returns true only when the server was added. A cancel returns false
// with no box, a failure returns false after one.
bool CTargetsModel::AddServer(HWND parent, HINSTANCE resources) {
  CAddServerDlg dialog(1430, L"", L"", resources);
  dialog.AddOnOk();
  if (dialog.DoModal(parent) != IDOK) return false;
  if (dialog.AddFailure()) {
    ShowBox(parent, resources, 171, MB_ICONERROR, *dialog.AddFailure());
    return false;
  }
  const rarod::target_t record(dialog.GetServerName(), rarod::TARGET_CUSTOM, L"", dialog.GetAnnotation(), L"", 0, 0,
                               L"", 0);
  m_targets.push_back(std::make_shared<rarod::target_t>(record));
  return true;
}

// Gives nothing when no row is selected, when the question is not answered with yes, or when no
// selected row carries a record. The names are for the daemon, the records for ApplyRemoval.
std::optional<CTargetsModel::SRemoval> CTargetsModel::ChooseRemoval(HWND parent, HWND list, bool confirm,
                                                                      HINSTANCE resources) {
  if (SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0) <= 0) return std::nullopt;
  if (confirm && ob_ctl::ShowWzdMessage(parent, UsersText(resources, 204), UsersText(resources, 128),
                                        MB_YESNO | MB_ICONQUESTION) != IDYES)
    return std::nullopt;
  SRemoval removal;
  for (int row = -1;
       (row = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(row), LVNI_SELECTED))) >= 0;) {
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    auto* record = reinterpret_cast<rarod::target_t*>(item.lParam);
    if (!record) continue;
    // The model's own owner of the record: it stays until the removal is applied.
    for (const auto& t : m_targets)
      if (t.get() == record) removal.records.push_back(t);
    // Added whether or not the model owns the record, so there can be more names than records.
    removal.names.push_back(record->name);
  }
  if (removal.names.empty()) return std::nullopt;
  return removal;
}

// To be called once the daemon has removed the servers. Rows are found by record pointer, not by
// an index noted earlier, since each deletion moves the rows below it up: once row 1 is gone, the
// old row 2 is row 1.
void CTargetsModel::ApplyRemoval(HWND list, const SRemoval& removal) {
  for (const auto& n : removal.names) m_cache.RemoveObject(n);
  // Painting is off during the loop, so the list is not redrawn for each deleted row.
  SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  for (const auto& record : removal.records) {
    LVFINDINFOW find{};
    find.flags = LVFI_PARAM;
    find.lParam = reinterpret_cast<LPARAM>(record.get());
    const int row =
        static_cast<int>(SendMessageW(list, LVM_FINDITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)));
    // The row goes before the model lets go of its record, and a record that has no row any more
    // is still dropped from the model.
    if (row >= 0) SendMessageW(list, LVM_DELETEITEM, static_cast<WPARAM>(row), 0);
    std::erase(m_targets, record);
  }
  SendMessageW(list, WM_SETREDRAW, TRUE, 0);
}

// False means that nothing was chosen or confirmed. True also follows a failure, after its box, so
// callers must look at the removed count to learn whether servers went.
bool CTargetsModel::RemoveProtectedServers(HWND parent, HWND list, unsigned& removed, bool confirm,
                                           HINSTANCE resources) {
  removed = 0;
  std::optional<SRemoval> removal;
  try {
    removal = ChooseRemoval(parent, list, confirm, resources);
    if (!removal) return false;
    ob_log::Info(ob_str::Format("Servers to remove: '%u'.", static_cast<unsigned>(removal->names.size())));
    // The daemon goes first: if this throws, the model and the list stay untouched and the count
    // stays 0.
    cmidRemoveTargets(removal->names);
    removed = static_cast<unsigned>(removal->names.size());
    ApplyRemoval(list, *removal);
  } catch (const std::exception& e) {
    ShowBox(parent, resources, 170, MB_ICONERROR, ErrorText(e));
  }
  return true;
}

}  // namespace kelvo_users
