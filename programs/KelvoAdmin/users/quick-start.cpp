/*
 * Runs a four-page wizard that connects to a virtualisation server, registers what it finds there,
 * lets the administrator adjust the protected servers and the principals, and shows a summary. The
 * pages share one QuickStartWzdState, which they count into and the last page reads. Their own
 * calls to the server go through m_calls.Run: the first function runs on a worker and must not
 * touch the window, and the second takes the answer on the page. A Next that needs such a call
 * returns -1 to stay, and the answer presses Next again.
 */
#include "quick-start.h"

#include <algorithm>
#include <cwctype>
#include <strings.h>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/format.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"
#include "console-pages/console-util.h"
#include "console-pages/rule-templates.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/user/metrics.h"
#include "users-common.h"
#include "ui-console/list-paint.h"
#include "ui-console/column-layout.h"

namespace kelvo_users {

namespace {

std::wstring ErrorText(const std::exception& e) { return FromUtf8(ob::GetExceptionText(e)); }

// Details go below the text after a blank line; without them the text stands alone, so no empty
// lines are left at its end.
void ShowBox(HWND parent, HINSTANCE resources, unsigned textId, UINT type, const std::wstring& details = {}) {
  const std::wstring text = UsersText(resources, textId);
  ob_ctl::ShowWzdMessage(parent, details.empty() ? text : text + L"\r\n\r\n" + details, UsersText(resources, 128), type);
}

// For failures the wizard carries on after: they go to the log, led by the UI text that names the
// step, and no box comes up.
void LogOnly(HINSTANCE resources, unsigned textId, const std::exception& e) {
  ob_log::Error(ob_str::Format("%s %s", ToUtf8(UsersText(resources, textId)), ob::GetExceptionText(e)));
}

// Each column gets its share, in per cent, of the width left beside the vertical scroll bar. With
// 400 pixels left, shares of 60 and 40 give 240 and 160; fractions of a pixel are dropped.
void OneColumnList(HWND list, const std::vector<std::pair<unsigned, int>>& columns, HINSTANCE resources) {
  // A mask of 0 makes the control take the given styles as the full set, which also clears others
  // set before.
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
               LVS_EX_DOUBLEBUFFER | LVS_EX_FLATSB | LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP);
  RECT r{};
  ::GetClientRect(list, &r);
  // A list narrower than the scroll bar would give a negative width, so it is held at 0.
  const int w = std::max<int>(0, r.right - r.left - GetSystemMetrics(SM_CXVSCROLL));
  int i = 0;
  for (const auto& [title, share] : columns) {
    ob_console::InsertColumn(list, i++, UsersText(resources, title), w * share / 100);
  }
}

HIMAGELIST StripOf(HINSTANCE resources, WORD id) {
  return ob_console::LoadSquareImageList(id, resources);
}

// Adds at the end and returns the row's number, which the caller needs for further columns. The
// param is stored as it is: a record pointer put there is not owned by the list and must outlive
// the row.
int AppendRow(HWND list, const std::wstring& text, int image, LPARAM param) {
  LVITEMW item{};
  item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
  item.iItem = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  // The structure wants a writable pointer, but inserting a row just reads the text and copies it.
  item.pszText = const_cast<wchar_t*>(text.c_str());
  item.iImage = image;
  item.lParam = param;
  return static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

}  // namespace

// ---- Address helpers and the summary

std::wstring NormaliseVcHost(const std::wstring& text) {
  // Trimming and upper case make the same host compare and store alike however it was typed: "
  // vc.test " becomes "VC.TEST".
  std::wstring out = Trim(text);
  for (auto& c : out) c = static_cast<wchar_t>(std::towupper(c));
  return out;
}

std::wstring PortOfUrl(const std::wstring& url, const std::wstring& fallback) {
  std::wstring rest = url;
  const auto scheme = rest.find(L"://");
  if (scheme != std::wstring::npos) rest = rest.substr(scheme + 3);
  const auto colon = rest.find(L':');
  if (colon == std::wstring::npos) return fallback;
  const auto slash = rest.find(L'/', colon + 1);
  return rest.substr(colon + 1, slash == std::wstring::npos ? std::wstring::npos : slash - colon - 1);
}

std::wstring StoredVcHost(const std::wstring& reachedName, const std::wstring& enteredHost) {
  const std::wstring port = PortOfUrl(enteredHost, L"");
  return port.empty() ? reachedName : reachedName + L":" + port;
}

// Unlike StoredVcHost this puts in a port even when none was stored, so "vc.test" becomes
// "vc.test:443".
std::wstring NameWithPort(const std::wstring& reachedName, const std::wstring& storedHost) {
  return reachedName + L":" + PortOfUrl(storedHost, L"443");
}

// The networking line appears for mode 1 alone, so a caller that could not read the mode passes 0
// to leave it out. Without a web client server two line breaks stand in place of its text.
std::wstring QuickStartSummary(const QuickStartWzdState& s, unsigned networkingMode, HINSTANCE resources) {
  std::wstring text = UsersText(resources, 454);
  text += console::FormatUiText(UsersText(resources, 453), s.usersAdded, s.serversAdded, s.serversRemoved);
  if (networkingMode == 1) text += UsersText(resources, 590);
  text += s.webClientAdded ? UsersText(resources, 593) : std::wstring(L"\n\n");
  text += UsersText(resources, 591);
  return text;
}

// ---- The page base

CQsPage::CQsPage(CQuickStartWizard& wizard, UINT id, UINT title, UINT subtitle)
    : CWzdPage(id, title, subtitle), m_wizard(wizard) {
  ShareCentredFlag(&wizard.CentredFlag());
}

QuickStartWzdState& CQsPage::State() { return *m_wizard.GetState(); }
HINSTANCE CQsPage::Resources() const { return m_wizard.Resources(); }

std::wstring CQsPage::Text(int id) const {
  HWND item = Item(id);
  if (!item) return {};
  // GetWindowTextW also writes an ending null and counts it in the size it is given, hence the
  // extra place. The resize to the returned length drops it again.
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(item)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(item, text.data(), static_cast<int>(text.size()))));
  return text;
}

LRESULT CQsPage::OnSkinControls(UINT, WPARAM, LPARAM, BOOL& handled) {
  // m_calls needs the page's window before the page can run a call and take its answer, so it is
  // attached while the controls are being set up.
  m_calls.Attach(m_hWnd);
  m_skin = ob_console::AttachIniSkin(m_hWnd, static_cast<int>(TemplateId()), Resources());
  // Leaves the message open to the page's other handlers.
  handled = FALSE;
  return 0;
}

LRESULT CQsPage::OnCommandMessage(UINT, WPARAM wp, LPARAM, BOOL& handled) {
  // Cancel is not offered to the page, so it stays with the sheet's own handling. Other commands
  // count as handled when OnControl says so.
  handled = LOWORD(wp) != IDCANCEL && OnControl(LOWORD(wp), HIWORD(wp)) ? TRUE : FALSE;
  return 0;
}

LRESULT CQsPage::OnNotifyMessage(UINT, WPARAM, LPARAM lp, BOOL& handled) {
  auto* header = reinterpret_cast<NMHDR*>(lp);
  // Notifications from the sheet or the page itself drive the wizard (Next, Back, activation) and
  // must reach the base class. Just those from the page's controls go to OnListNotify.
  handled = header->hwndFrom != GetSheet() && header->hwndFrom != m_hWnd && OnListNotify(header) ? TRUE : FALSE;
  return 0;
}

LRESULT CQsPage::OnButtonColour(UINT, WPARAM wp, LPARAM, BOOL&) {
  SetBkMode(reinterpret_cast<HDC>(wp), TRANSPARENT);
  // A stock brush belongs to the system, so handing it out on each paint leaves nothing to free.
  return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
}

// ---- Page 1: the virtualisation server

bool CQuickStartWzdVcPage::OnInitPage() {
  SetDlgItemTextW(m_hWnd, 1362, UsersText(Resources(), 539).c_str());
  UpdateButtons();
  return true;
}

int CQuickStartWzdVcPage::OnSetActive() {
  UpdateButtons();
  return 0;
}

void CQuickStartWzdVcPage::UpdateButtons() {
  // Host and user are needed for Next; an empty password is let through to the connection test.
  const bool filled = !NormaliseVcHost(Text(1046)).empty() && !Trim(Text(1053)).empty();
  SetWizardButtons(filled ? PSWIZB_NEXT : 0);
}

bool CQuickStartWzdVcPage::OnControl(int id, int code) {
  if ((id == 1046 || id == 1053 || id == 1054) && code == EN_CHANGE) {
    UpdateButtons();
    return true;
  }
  return false;
}

// Passes twice for one step forward. The first Next starts the test and returns -1, which keeps
// the page; a completed run sets m_passed and presses Next, and that second pass returns 0.
int CQuickStartWzdVcPage::OnWizardNext() {
  // Reading the flag also clears it, so coming back to this page and pressing Next runs the test
  // again.
  if (std::exchange(m_passed, false)) return 0;
  if (NormaliseVcHost(Text(1046)).empty() || Trim(Text(1053)).empty()) return 0;
  if (CallsOut()) return -1;  // the run under way decides
  TestAndAddServers([this](bool completed) {
    if (!completed) return;
    m_passed = true;
    PropSheet_PressButton(GetSheet(), PSBTN_NEXT);
  });
  return -1;
}

// Starts a chain: the connection test on the worker, AfterTest on the page, the registrations on
// the worker and at times a perimeter check. Whichever way the chain ends, completed is called
// once, with false to stay on the page.
void CQuickStartWzdVcPage::TestAndAddServers(std::function<void(bool completed)> completed) {
  rarod::creds_t credentials;
  credentials.host = NormaliseVcHost(Text(1046));
  credentials.user = Trim(Text(1053));
  {
    // The password is read into a buffer of its own, which can be overwritten once the Password
    // object is made. explicit_bzero is used because a plain memset on a buffer no longer read may
    // be optimised away.
    HWND field = Item(1054);
    std::wstring typed(static_cast<std::size_t>(GetWindowTextLengthW(field)) + 1, L'\0');
    typed.resize(static_cast<std::size_t>(GetWindowTextW(field, typed.data(), static_cast<int>(typed.size()))));
    credentials.password = rarod::Password(typed);
    explicit_bzero(typed.data(), typed.size() * sizeof(wchar_t));
  }
  ob_log::Info(ob_str::Format("Testing connection to '%s'. User: '%s'", ToUtf8(credentials.host),
                              ToUtf8(credentials.user)));
  // The worker gets a copy of the credentials, so edits in the fields while the test runs do not
  // change what is being tested.
  m_calls.Run(
      [credentials] {
        rarod::vcenter_t reached;
        const rarod::target_type_t kind = cmidTestVcConnection(credentials, &reached);
        return std::make_pair(kind, reached);
      },
      [this, credentials, completed = std::move(completed)](const auto& answer) {
        AfterTest(credentials, answer, completed);
      },
      true);
}

// Decides what a test's outcome leads to. A failed test does not end the run by itself: the
// administrator may keep the credentials untested, and then nothing is registered but the
// networking mode is still read.
void CQuickStartWzdVcPage::AfterTest(const rarod::creds_t& typed,
                                     const console::CCallAnswer<std::pair<rarod::target_type_t, rarod::vcenter_t>>& answer,
                                     std::function<void(bool)> completed) {
  rarod::creds_t credentials = typed;
  rarod::vcenter_t reached;
  bool tested = false;
  std::function<void()> news;  // the server told of the kept credentials
  try {
    // Get throws here what the worker threw. m_kind is then left at its former value, so its uses
    // below go together with the tested flag.
    std::tie(m_kind, reached) = answer.Get();
    ob_log::Info(ToUtf8(UsersText(Resources(), 205)));
    tested = true;
  } catch (const std::exception& e) {
    ShowBox(m_hWnd, Resources(), 177, MB_ICONERROR, ErrorText(e));
  }
  try {
    const std::wstring entered = credentials.host;
    if (tested) {
      // After a good test the name the server gave is stored, with the entered port if there was
      // one; after a failed test the host stays as it was typed.
      credentials.host = StoredVcHost(reached.text_a, entered);
    } else if (ob_ctl::ShowWzdMessage(m_hWnd, UsersText(Resources(), 382), UsersText(Resources(), 128),
                                      MB_YESNO | MB_ICONQUESTION) != IDYES) {
      completed(false);
      return;
    }
    // The store keeps what was entered; the server hears of it only after a
    // good test, first on the worker below.
    news = m_wizard.Credentials().Set(credentials, IsDlgButtonChecked(m_hWnd, 1362) == BST_CHECKED, tested);
    // From here the reached name carries a port, which the worker splits off again. It has to
    // follow the change of credentials.host above, where that port comes from.
    reached.text_a = NameWithPort(reached.text_a, credentials.host);
  } catch (const std::exception& e) {
    ShowBox(m_hWnd, Resources(), 155, MB_ICONERROR, ErrorText(e));
    completed(false);
    return;
  }
  // What the server reached is registered on the worker with the stored
  // credentials (asked here: the store may ask over the page); a failed
  // registration is logged only. Then the networking mode.
  std::optional<rarod::creds_t> stored;
  std::function<void()> storedNews;
  if (tested) {
    try {
      // With no credentials given, stored stays empty: the vCenter or its hosts are not
      // registered, but the search for web client servers below still runs.
      if (auto obtained = m_wizard.Credentials().Obtain(m_hWnd)) {
        stored = obtained->creds;
        storedNews = std::move(obtained->tell);
      }
    } catch (const std::exception& e) {
      LogOnly(Resources(), 171, e);
    }
  }
  // Carries the worker's results to the page, as State() is changed on the page's thread. A failed
  // registration keeps what came before it: with three hosts and the second refused, servers is 1
  // and the third is not tried.
  struct SAdded {
    std::exception_ptr untold;  // the server refused the news: nothing else was sent
    int servers = 0;
    bool webClient = false;
    std::vector<std::string> logged;  // the failures, logged under UI 171 here
    unsigned networkingMode = 0;
  };
  // The kind and the error text are taken here, so the worker reads neither the page's members nor
  // its resources.
  const rarod::target_type_t kind = m_kind;
  const std::wstring failure = UsersText(Resources(), 171);
  m_calls.Run(
      [news, storedNews, tested, kind, reached, stored, credentials, failure] {
        SAdded out;
        // The news must go before the calls that rely on these credentials. Its failure is kept in
        // the result and not thrown, since the answer must tell it from a failed read of the
        // networking mode: the first stays on the page, the second goes on.
        if (news) {
          try {
            news();
          } catch (...) {
            out.untold = std::current_exception();
            return out;
          }
        }
        if (storedNews) storedNews();
        const auto logOnly = [&](const std::exception& e) {
          ob_log::Error(ob_str::Format("%s %s", ToUtf8(failure), ob::GetExceptionText(e)));
        };
        if (tested && stored) {
          try {
            // A vCenter is registered as one server that is its own vCenter. For an ESXi
            // connection the servers listed by the daemon are registered one by one.
            if (kind == rarod::TARGET_VCENTER) {
              ob_log::Info(
                  ob_str::Format("Adding vCenter server '%s' to protected servers list.", ToUtf8(reached.text_a)));
              // Undoes the joining done in AfterTest: "vc.test:8443" gives the host vc.test and
              // the port 8443 for the record's two fields.
              const std::wstring host = console::GetHostFromUrl(reached.text_a);
              const std::wstring port = PortOfUrl(reached.text_a, L"443");
              const rarod::target_t record(host, rarod::TARGET_VCENTER, reached.text_c, L"", host, 0,
                                           static_cast<std::uint32_t>(console::ParseInt(port)), reached.text_b,
                                           static_cast<std::uint32_t>(reached.number));
              cmidAddTargetEx(*stored, record);
              ++out.servers;
            } else if (kind == rarod::TARGET_ESXI) {
              std::vector<rarod::target_t> hosts;
              cmidEnumEsxes(*stored, &hosts);
              for (const auto& h : hosts) {
                ob_log::Info(ob_str::Format("Adding ESX server '%s' to protected servers list.", ToUtf8(h.name)));
                cmidAddTargetEx(*stored, h);
                ++out.servers;
              }
            }
          } catch (const std::exception& e) {
            logOnly(e);
          }
        }
        // In a try of its own, so that a vCenter whose registration was refused still gets its web
        // client servers looked for.
        if (tested && kind == rarod::TARGET_VCENTER) {
          try {
            std::vector<rarod::target_t> servers;
            cmidGetInfrastructureServers(credentials, &servers);
            for (const auto& s : servers) {
              // The answer may also hold infrastructure servers of other types; the wizard
              // registers web client servers without asking and leaves the rest to the next page.
              if (s.type != rarod::TARGET_WEB_CLIENT) continue;
              ob_log::Info(
                  ob_str::Format("Adding vSpere Web Client server '%s' to protected servers list.", ToUtf8(s.name)));
              // The names can be full URLs, so both are cut down to hosts, while the port is taken
              // from the record's own field.
              const rarod::target_t record(console::GetHostFromUrl(s.name), rarod::TARGET_WEB_CLIENT, L"", L"",
                                           console::GetHostFromUrl(s.vcenter_host), 0, s.ssl_port, L"", 0);
              cmidAddTarget(record);
              out.webClient = true;
              ++out.servers;
            }
          } catch (const std::exception& e) {
            logOnly(e);
          }
        }
        out.networkingMode = cmidGetNetworkingMode();  // its failure is the run's box
        return out;
      },
      [this, completed](const console::CCallAnswer<SAdded>& answer) {
        // The run has completed once the registrations are made, whatever the
        // networking mode's read says.
        unsigned mode = 1;
        try {
          const SAdded& added = answer.Get();
          if (added.untold) {
            try {
              // The text of a kept exception can be reached just by throwing it again.
              std::rethrow_exception(added.untold);
            } catch (const std::exception& e) {
              ShowBox(m_hWnd, Resources(), 155, MB_ICONERROR, ErrorText(e));
            }
            completed(false);
            return;
          }
          State().serversAdded += added.servers;
          if (added.webClient) State().webClientAdded = true;
          mode = added.networkingMode;
        } catch (const std::exception& e) {
          ShowBox(m_hWnd, Resources(), 155, MB_ICONERROR, ErrorText(e));
          completed(true);
          return;
        }
        // The perimeter check is for mode 0; with another mode the run is complete at this point.
        if (mode != 0) {
          completed(true);
          return;
        }
        std::optional<console::SObtainedCreds> perimeter;
        try {
          // The store is asked again and may put its question over the page. No credentials means
          // that the check is left out, not that the run has failed.
          perimeter = m_wizard.Credentials().Obtain(m_hWnd);
        } catch (const std::exception& e) {
          ob_ctl::ShowWzdMessage(m_hWnd, ErrorText(e), UsersText(Resources(), 128), MB_ICONWARNING);
          ob_log::Error(ob::GetExceptionText(e));
        }
        if (!perimeter) {
          completed(true);
          return;
        }
        // Host and news are copied into the call, because perimeter is gone by the time the worker
        // starts.
        m_calls.Run(
            [tell = perimeter->tell, host = perimeter->creds.host] {
              if (tell) tell();  // credentials just asked: the server hears of them first
              cmidCheckVcServerInsidePerimeter(host);
            },
                    [this, completed](const console::CCallAnswer<void>& checked) {
                      try {
                        checked.Get();
                      } catch (const std::exception& e) {
                        // A failed check is a warning and does not hold the administrator here:
                        // completed(true) follows either way.
                        ob_ctl::ShowWzdMessage(m_hWnd, ErrorText(e), UsersText(Resources(), 128), MB_ICONWARNING);
                        ob_log::Error(ob::GetExceptionText(e));
                      }
                      completed(true);
                    },
                    true);
      },
      true);
}

// ---- Page 2: the protected servers

bool CQuickStartWzdTargetsPage::OnInitPage() {
  HWND list = Item(1107);
  OneColumnList(list, {{141, 60}, {137, 40}}, Resources());
  if (HIMAGELIST images = StripOf(Resources(), 121))
    SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images));
  SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
  UpdateButtons();
  return true;
}

int CQuickStartWzdTargetsPage::OnSetActive() {
  SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
  // Read on each entry to the page, so servers registered by the first page, or after going back
  // to it, are shown.
  LoadTargets();
  UpdateButtons();
  return 0;
}

void CQuickStartWzdTargetsPage::LoadTargets() {
  ob_log::Info("Enumerating target servers.");
  // Read on the page's worker under the wait cursor; the list keeps its rows
  // (and the model the records they point to) until the answer replaces both.
  m_calls.Run([] { return CTargetsModel::Read(); },
              [this](const console::CCallAnswer<std::vector<rarod::target_t>>& answer) {
                FillTargets(answer);
                UpdateButtons();
              },
              true);
}

void CQuickStartWzdTargetsPage::FillTargets(const console::CCallAnswer<std::vector<rarod::target_t>>& answer) {
  HWND list = Item(1107);
  try {
    // Get comes before the list is touched, so a failed read leaves the old rows and their records
    // in place.
    const auto& all = answer.Get();
    SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    // The rows must go before Take, as their item data points to the records that Take drops.
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    m_model.Take(all);
    ob_log::Info(ob_str::Format("'%d' target servers retrieved.", static_cast<int>(m_model.Targets().size())));
    const auto& table = CTargetTypeTable::Instance();
    for (const auto& t : m_model.Targets()) {
      const auto type = static_cast<std::uint32_t>(t->type);
      const int row = AppendRow(list, t->name, table.GetImageIndex(type), reinterpret_cast<LPARAM>(t.get()));
      const std::wstring name = table.GetName(type, Resources());
      LVITEMW cell{};
      cell.iSubItem = 1;
      cell.pszText = const_cast<wchar_t*>(name.c_str());
      SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&cell));
    }
    if (!m_model.Targets().empty()) {
      // Selecting the first row gives the buttons that need a selection something to work on at
      // once.
      LVITEMW on{};
      on.stateMask = on.state = LVIS_SELECTED | LVIS_FOCUSED;
      SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&on));
    }
  } catch (const std::exception& e) {
    ShowBox(m_hWnd, Resources(), 157, MB_ICONERROR, ErrorText(e));
  }
  // Outside the try, so that a list whose filling failed halfway starts painting again as well.
  SendMessageW(list, WM_SETREDRAW, TRUE, 0);
}

void CQuickStartWzdTargetsPage::UpdateButtons() {
  const bool any = SendMessageW(Item(1107), LVM_GETSELECTEDCOUNT, 0, 0) > 0;
  Enable(1007, any);
  Enable(1015, any);
}

bool CQuickStartWzdTargetsPage::OnListNotify(NMHDR* header) {
  if (header->idFrom == 1107 && header->code == LVN_ITEMCHANGED) {
    // The notification also comes when a selection is lost, so the buttons are switched off by the
    // same way.
    UpdateButtons();
    return true;
  }
  return false;
}

bool CQuickStartWzdTargetsPage::OnControl(int id, int code) {
  if (code != BN_CLICKED) return false;
  if (id == 1010) {
    // True means that the daemon took the server, so it is counted here; the list is then read
    // afresh from the daemon.
    if (m_model.AddServer(m_hWnd, Resources())) {
      ++State().serversAdded;
      LoadTargets();
      UpdateButtons();
    }
    return true;
  }
  if (id == 1004) {
    unsigned added = 0;
    // The store asks over the window it is given, which during the choice is the chooser and not
    // this page.
    AddProtectedServers(m_hWnd, added, [this](HWND parent) { return m_wizard.Credentials().Obtain(parent); },
                        Resources());
    // Can be true after a partial failure as well: of three chosen servers with one refused, two
    // are counted and the list is read again.
    if (added > 0) {
      LoadTargets();
      UpdateButtons();
      State().serversAdded += static_cast<int>(added);
    }
    return true;
  }
  if (id == 1007) {
    // The removal is sent on the page's worker; the rows go with the answer.
    std::optional<CTargetsModel::SRemoval> removal;
    try {
      removal = m_model.ChooseRemoval(m_hWnd, Item(1107), true, Resources());
    } catch (const std::exception& e) {
      ShowBox(m_hWnd, Resources(), 170, MB_ICONERROR, ErrorText(e));
    }
    // Empty when nothing was selected, when the question was declined or after the box above;
    // nothing is sent then.
    if (!removal) return true;
    ob_log::Info(ob_str::Format("Servers to remove: '%u'.", static_cast<unsigned>(removal->names.size())));
    // The worker needs just the names. The answer keeps the whole removal, whose shared records
    // stay alive until their rows are gone.
    m_calls.Run([names = removal->names] { cmidRemoveTargets(names); },
                [this, removal = *removal](const console::CCallAnswer<void>& answer) {
                  try {
                    answer.Get();
                    // Reached after Get has passed, so a refusal leaves the rows, the model and
                    // the count unchanged.
                    m_model.ApplyRemoval(Item(1107), removal);
                    State().serversRemoved += static_cast<int>(removal.names.size());
                  } catch (const std::exception& e) {
                    ShowBox(m_hWnd, Resources(), 170, MB_ICONERROR, ErrorText(e));
                  }
                  UpdateButtons();
                },
                true);
    return true;
  }
  return false;
}

// ---- Page 3: the principals

bool CQuickStartWzdUsersPage::OnInitPage() {
  HWND list = Item(1000);
  OneColumnList(list, {{138, 100}}, Resources());
  m_images = LoadPrincipalImages(Resources());
  SetSharedSmallImages(list, m_images);
  // The domains and the principals are read on the page's worker under the
  // wait cursor: the page shows at once with an empty list, adding from the
  // directory off until the domains answer.
  Enable(1001, false);
  m_calls.Run(
      [] {
        SPrincipalsRead read;
        // The domains have a try of their own: when they cannot be read, the text is carried along
        // and logged, and the principals are still read.
        try {
          std::vector<rarod::domain_t> domains;
          cmidEnumDomains(&domains);
          // Adding from the directory is offered from two domains up; with one domain, or a failed
          // read, its buttons are hidden.
          read.several = domains.size() >= 2;
        } catch (const std::exception& e) {
          read.domainsError = ob::GetExceptionText(e);
        }
        cmidEnumPrincipals(L"", false, &read.principals);
        return read;
      },
      [this](const console::CCallAnswer<SPrincipalsRead>& answer) {
        bool several = false;
        // Looks before calling Get, which would throw here. The failure is left to FillPrincipals,
        // which gets the same answer and shows the box once.
        if (!answer.Failed()) {
          several = answer.Get().several;
          if (!answer.Get().domainsError.empty()) ob_log::Warning(answer.Get().domainsError);
        }
        PlaceAddButtons(several);
        FillPrincipals(answer);
        UpdateButtons();
      },
      true);
  SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
  UpdateButtons();
  return true;
}

// With several domains the directory button is switched on. Otherwise it and its companion 1008
// are hidden and the pairs below move up. This is meant for one run: a second would move the
// buttons up again.
void CQuickStartWzdUsersPage::PlaceAddButtons(bool several) {
  if (several) {
    Enable(1001, true);
  } else {
    // Each pair takes the place of the pair above it; the later pair moves first.
    const auto placeOf = [&](int id) {
      WINDOWPLACEMENT p{};
      // GetWindowPlacement fails unless the length is set first.
      p.length = sizeof p;
      GetWindowPlacement(Item(id), &p);
      return p;
    };
    // The order matters because places are read as they are now: 1011 takes the place of 1009
    // before 1009 itself moves. The other way round, 1011 would follow 1009 and both would end up
    // on 1008's place.
    for (const auto& [from, to] : std::vector<std::pair<int, int>>{{1011, 1009}, {1002, 1067}, {1009, 1008}, {1067, 1001}}) {
      WINDOWPLACEMENT p = placeOf(to);
      SetWindowPlacement(Item(from), &p);
    }
    ::ShowWindow(Item(1008), SW_HIDE);
    ::ShowWindow(Item(1001), SW_HIDE);
  }
}

int CQuickStartWzdUsersPage::OnSetActive() {
  SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
  return 0;
}

void CQuickStartWzdUsersPage::Append(const std::shared_ptr<rarod::user_info_t>& record) {
  // The row holds a plain pointer to the record, so somebody must keep the shared one as long as
  // the row stands.
  AppendRow(Item(1000), record->text_b, GetPrincipalImageIndex(*record), reinterpret_cast<LPARAM>(record.get()));
}

void CQuickStartWzdUsersPage::FillPrincipals(const console::CCallAnswer<SPrincipalsRead>& answer) {
  HWND list = Item(1000);
  try {
    const auto& all = answer.Get().principals;
    // Rows first, then the records they point to; and since Get has already passed, a failed read
    // clears neither.
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    m_common.Principals().clear();
    for (const auto& u : all) {
      auto record = std::make_shared<rarod::user_info_t>(u);
      m_common.Principals().push_back(record);
      Append(record);
    }
  } catch (const std::exception& e) {
    ShowBox(m_hWnd, Resources(), 172, MB_ICONERROR, ErrorText(e));
  }
  // The number that the users added are later counted against. It is set after a failed read too,
  // from the records still held.
  m_atLoad = m_common.Principals().size();
}

int CQuickStartWzdUsersPage::Count() const { return static_cast<int>(SendMessageW(Item(1000), LVM_GETITEMCOUNT, 0, 0)); }

void CQuickStartWzdUsersPage::UpdateButtons() {
  const bool any = SendMessageW(Item(1000), LVM_GETSELECTEDCOUNT, 0, 0) > 0;
  Enable(1002, any);
  Enable(1011, any);
}

bool CQuickStartWzdUsersPage::OnListNotify(NMHDR* header) {
  if (header->idFrom == 1000 && header->code == LVN_ITEMCHANGED) {
    UpdateButtons();
    return true;
  }
  return false;
}

bool CQuickStartWzdUsersPage::OnControl(int id, int code) {
  if (code != BN_CLICKED) return false;
  if (id == 1001 || id == 1067) {
    // Common end of both ways to add. Besides making the rows it notes the records in m_added,
    // from which OnWizardNext takes those that still need default rules.
    const auto append = [this](const std::vector<std::shared_ptr<rarod::user_info_t>>& added) {
      for (const auto& record : added) {
        Append(record);
        m_added.push_back(record);
      }
      UpdateButtons();
    };
    if (id == 1067) {
      append(m_common.DoAddWithWizard(m_hWnd, Resources()));
      return true;
    }
    // Registered on the page's worker under the wait cursor; the rows come with the answer.
    m_common.DoAdd(
        m_hWnd, m_wizard.Directory(), Resources(),
        [this](auto call, auto apply) { m_calls.Run(std::move(call), std::move(apply), true); }, append);
    return true;
  }
  if (id == 1002) {
    HWND list = Item(1000);
    // Shared pointers, so the records stay alive for the worker whatever happens to the list
    // meanwhile.
    std::vector<std::shared_ptr<rarod::user_info_t>> selected;
    // Starting from -1 finds the first selected row, and each find is the start for the next; -1
    // comes back after the last and ends the loop.
    for (int row = -1;
         (row = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(row), LVNI_SELECTED))) >= 0;) {
      LVITEMW item{};
      item.mask = LVIF_PARAM;
      item.iItem = row;
      SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
      // The item data is a plain pointer, so the shared record is looked up by its address. A row
      // without a held record is passed over.
      for (const auto& p : m_common.Principals())
        if (reinterpret_cast<LPARAM>(p.get()) == item.lParam) selected.push_back(p);
    }
    if (selected.empty()) return true;
    if (ob_ctl::ShowWzdMessage(m_hWnd, UsersText(Resources(), 204), UsersText(Resources(), 128),
                               MB_YESNO | MB_ICONQUESTION) != IDYES)
      return true;
    // Sent on the page's worker (it reads the records only); the rows go with the answer.
    m_calls.Run([selected] { return RemovePrincipals(selected); },
                [this](const console::CCallAnswer<RemovalResult>& answer) {
                  try {
                    // The answer can hold removed records and failures side by side, so part of a
                    // selection may go while the rest stays.
                    ApplyRemoval(answer.Get());
                  } catch (const std::exception& e) {
                    ShowBox(m_hWnd, Resources(), 174, MB_ICONWARNING, ErrorText(e));
                  }
                  UpdateButtons();
                },
                true);
    return true;
  }
  return false;
}

// Takes each removed record out of the list, out of m_added and out of the principals, and then
// shows the failures in one box.
void CQuickStartWzdUsersPage::ApplyRemoval(const RemovalResult& result) {
  HWND list = Item(1000);
  for (const auto& record : result.removed) {
    LVFINDINFOW find{};
    find.flags = LVFI_PARAM;
    find.lParam = reinterpret_cast<LPARAM>(record.get());
    // Found by its record and not by a remembered number, as each deleted row moves those below it
    // up.
    const int row =
        static_cast<int>(SendMessageW(list, LVM_FINDITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)));
    if (row >= 0) SendMessageW(list, LVM_DELETEITEM, static_cast<WPARAM>(row), 0);
    // Matched by text_b and not by address. Left in m_added, a removed principal would still be
    // given default rules at the next Next.
    const auto added =
        std::find_if(m_added.begin(), m_added.end(), [&](const auto& a) { return a->text_b == record->text_b; });
    if (added != m_added.end()) m_added.erase(added);
    std::erase(m_common.Principals(), record);
  }
  if (!result.failures.empty())
    ShowBox(m_hWnd, Resources(), 174, MB_ICONWARNING, RemovalFailureDetails(result.failures));
}

// Has three stages: wait while calls are out, send the default rules of newly added principals,
// then count and go on. With one new principal the first Next sends its rules and returns -1; the
// Next pressed by the answer finds nothing fresh and passes.
int CQuickStartWzdUsersPage::OnWizardNext() {
  // A Next given while an addition or a removal is out goes on once its answer
  // is in: the count and the rules need the rows it leaves.
  if (CallsOut()) {
    // One Next waits, however often it is given; it goes on from this page only.
    if (!std::exchange(m_nextWaits, true))
      m_calls.WhenIdle([this] {
        // Cleared before Next is pressed, so that this Next can wait again should another call be
        // out.
        m_nextWaits = false;
        // The administrator may have gone back meanwhile; without this check the Next would be
        // pressed on whichever page is showing.
        if (PropSheet_GetCurrentPageHwnd(GetSheet()) == m_hWnd) PropSheet_PressButton(GetSheet(), PSBTN_NEXT);
      });
    return -1;
  }
  // Each added principal gets its default rules once, however often Next is pressed.
  // Their calls go on the page's worker; the wizard goes on once they have answered.
  std::vector<std::shared_ptr<rarod::user_info_t>> fresh;
  // The set remembers records by address, and insert reports true the first time alone, which
  // keeps a second Next from sending the same rules again.
  for (const auto& a : m_added)
    if (m_ruled.insert(a.get()).second) fresh.push_back(a);
  if (AddDefaultRulesForPrincipals(
          fresh, false, m_hWnd, [this](auto call, auto apply) { m_calls.Run(std::move(call), std::move(apply), true); },
          [this] {
            if (PropSheet_GetCurrentPageHwnd(GetSheet()) == m_hWnd) PropSheet_PressButton(GetSheet(), PSBTN_NEXT);
          }))
    return -1;
  // Set and not added to, so passing this page twice does not count twice. With 5 at load, 2 added
  // and 1 removed it gives 1; with more removed than added it stays at 0.
  State().usersAdded = std::max(0, Count() - static_cast<int>(m_atLoad));
  return 0;
}

// ---- Page 4: the summary

bool CQuickStartWzdFinishPage::OnInitPage() {
  SetWizardButtons(PSWIZB_BACK | PSWIZB_FINISH);
  return true;
}

// Runs on each entry, so counts changed after a Back are in the new text.
int CQuickStartWzdFinishPage::OnSetActive() {
  // The networking mode is read on the page's worker under the wait cursor;
  // the summary comes with it (without the mode's line when the read fails).
  m_calls.Run([] { return cmidGetNetworkingMode(); },
              [this](const console::CCallAnswer<std::uint32_t>& answer) {
                // Mode 0 adds no line to the summary, so it also serves when the read fails.
                unsigned mode = 0;
                try {
                  mode = answer.Get();
                } catch (const std::exception& e) {
                  ob_log::Error(ob::GetExceptionText(e));
                }
                const std::wstring text = QuickStartSummary(State(), mode, Resources());
                SetDlgItemTextW(m_hWnd, 1051, text.c_str());
              },
              true);
  SetWizardButtons(PSWIZB_BACK | PSWIZB_FINISH);
  return 0;
}

bool CQuickStartWzdFinishPage::OnWizardFinish() {
  // Set nowhere else here, so a wizard closed by Cancel reports as not finished even if servers
  // were already registered.
  State().finished = true;
  return true;
}

// ---- The wizard

CQuickStartWizard::CQuickStartWizard(IVcCredentialsStore& credentials, IDirectoryBrowser* directory, HINSTANCE resources)
    : CWzdSheet(console::LoadUiText(resources, 452)), m_credentials(credentials), m_directory(directory),
      m_resources(resources) {
  // The order of these calls is the order of the pages, and later pages rely on it: the summary
  // reads what the earlier ones counted.
  AddPage(m_vc);
  AddPage(m_targets);
  AddPage(m_users);
  AddPage(m_finish);
}

void RegisterQuickStart(ob_console::CDialogHost& host, IVcCredentialsStore& credentials, IDirectoryBrowser* directory,
                        HINSTANCE resources) {
  // The store is captured by reference and the directory as a plain pointer, so both must live as
  // long as the dialog stays registered. Each opening makes a new wizard, and so begins with a new
  // state.
  host.RegisterDialog(L"quick-start", [&credentials, directory, resources](HWND parent) -> INT_PTR {
    CQuickStartWizard wizard(credentials, directory, resources);
    wizard.DoModal(parent);
    return wizard.GetState()->finished ? 1 : 0;
  });
}

namespace {

// Plain pointers that are not owned; the caller of SetQuickStartServices keeps both objects alive.
struct SQuickStartServices {
  IVcCredentialsStore* credentials = nullptr;
  IDirectoryBrowser* directory = nullptr;
};

SQuickStartServices& Services() {
  // Made at the first call, so it can be used whatever the order in which other static objects
  // start.
  static SQuickStartServices services;
  return services;
}

}  // namespace

// Has to come before RunQuickStart, which takes the pair as it then is. A later call replaces
// both.
void SetQuickStartServices(IVcCredentialsStore* credentials, IDirectoryBrowser* directory) {
  Services() = {credentials, directory};
}

QuickStartWzdState RunQuickStart(HWND parent, HINSTANCE resources) {
  const SQuickStartServices services = Services();
  // A missing store ends in a log line and an untouched state. The directory is not checked here
  // and goes to the wizard even when it is null.
  if (!services.credentials) {
    ob_log::Error("The quick start wizard has no credentials store.");
    return {};
  }
  CQuickStartWizard wizard(*services.credentials, services.directory, resources);
  wizard.DoModal(parent);
  // Returned as a copy, since the wizard that holds the state ends with this function.
  return *wizard.GetState();
}

}  // namespace kelvo_users
