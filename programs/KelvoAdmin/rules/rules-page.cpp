/*
 * Runs the access rules page: a server list, the rules of the server that has the focus, and the
 * commands on both. Daemon calls go out on the loader's thread or on the m_calls worker, and their
 * answers are applied on the window thread, which alone changes the lists and the model. The
 * server list is owner data answered from m_rows, whose entries point into the model's records;
 * the rows of the rule list carry pointers into m_ruleRecords. Rows must therefore go, or be
 * pointed elsewhere, before the records behind them are freed. Moving the focus to another server
 * sets m_current and starts ReloadRules, and the m_filling flags keep the page from reacting to
 * rows it is changing itself.
 */
#include "rules-page.h"

#include <algorithm>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/format.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"
#include "console-pages/address.h"
#include "console-pages/export-writer.h"
#include "console-pages/rule-templates.h"
#include "console-pages/set-smarker-dlg.h"
#include "controls/wizard.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/user/metrics.h"
#include "rule-properties.h"
#include "rules-ops.h"
#include "ui-console/column-layout.h"
#include "ui-console/list-paint.h"
#include "ui-console/anchor.h"

namespace kelvo_rules {

namespace {

constexpr int kTargets = 1107;
constexpr int kRules = 1026;
// A placeholder control: it is hidden once m_search has been created, and the search box then
// takes its rectangle and its resize rule.
constexpr int kSearchPlace = 1188;

std::wstring ErrorText(const std::exception& e) { return FromUtf8(ob::GetExceptionText(e)); }

// The item starts zeroed, so a failed read gives 0, which RuleOf turns into a null pointer.
LPARAM ItemData(HWND list, int row) {
  LVITEMW item{};
  item.mask = LVIF_PARAM;
  item.iItem = row;
  ::SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
  return item.lParam;
}

void SetCell(HWND list, int row, int column, const std::wstring& text) {
  LVITEMW item{};
  item.iSubItem = column;
  // LVITEMW has a non-const text pointer for both reading and writing; setting a text only reads
  // through it.
  item.pszText = const_cast<wchar_t*>(text.c_str());
  ::SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

// Reads at most 511 characters and the terminator; a longer text comes back cut.
std::wstring Cell(HWND list, int row, int column) {
  wchar_t buffer[512] = {};
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = buffer;
  item.cchTextMax = 512;
  ::SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  return buffer;
}

// A null list counts as empty, so loops over the rows simply do nothing before InitLists has run.
int Rows(HWND list) { return list ? static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)) : 0; }

// Sets selection and focus together: a bit missing from `state` is cleared, not left as it was.
// Row -1 addresses all rows at once, so SetState(list, -1, 0) deselects everything.
void SetState(HWND list, int row, UINT state) {
  LVITEMW item{};
  item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  item.state = state;
  ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

// Resizing of the page's controls: 1 move right, 2 move down, 4 widen, 8 heighten.
int ResizeRule(int id) {
  switch (id) {
    case kTargets: case 1060: case 1023: return 4;
    // The one rule with 8 in it: the rule list alone takes up extra height, while 1012 and 1013
    // below get 1 | 2 = 3 and keep to the bottom right corner.
    case kRules: return 4 | 8;
    case 1071: case 1073: case kSearchPlace: return 1;
    case 1012: case 1013: return 1 | 2;
    case 1006: return 0;
    // Other controls follow the right edge from id 1000 up and stay put below it: 1161 gets 1, 999
    // gets 0.
    default: return id >= 1000 ? 1 : 0;
  }
}

}  // namespace

// Only the chooser and hostHasAddress get a default here and may be used without a test. The other
// seams stay empty when the host gives none, so a new use of one has to check it first, as the
// present ones do.
CRulesPage::CRulesPage(HINSTANCE resources, SRulesPageSeams seams) : m_resources(resources), m_seams(std::move(seams)) {
  m_specials = {Ui(411), Ui(542)};
  m_friendsYes = Ui(10106);
  m_friendsNo = Ui(10107);
  if (!m_seams.chooser) m_seams.chooser = DefaultPrincipalChooser(resources);
  if (!m_seams.hostHasAddress) {
    m_seams.hostHasAddress = [](const std::wstring& host, const std::wstring& address) {
      return ::HostHasAddress(ToUtf8(host), ToUtf8(address));
    };
  }
}

CRulesPage::~CRulesPage() = default;

// ---- Loading: the loader gathers, the window thread applies

CRulesPage::SGathered CRulesPage::Gather(const std::function<bool()>& stopping, const rarod::creds_t* credentials,
                                        bool servers) {
  // Runs on the loader's thread, so it touches no list and no member; what it finds travels in the
  // returned record. The stopping checks after the servers and after the markers let a closing
  // page go without waiting for the remaining reads. With `servers` false the record comes back
  // empty, and ApplyGathered then leaves the held servers alone.
  SGathered g;
  if (servers) {
    ob_log::Info("Enumerating target servers.");
    if (credentials) cmidEnumTargetsEx(*credentials, &g.targets);
    else cmidEnumTargets(0x1F, &g.targets);
    ob_log::Info(ob_str::Format("'%d' target servers retrieved.", static_cast<int>(g.targets.size())));
    if (stopping()) return g;
    g.cache = std::make_shared<console::CSmarkersCache>();
    g.cache->Load(rarod::partaker_type_t::Hypervisor);
    if (stopping()) return g;
    g.errorText = 172;
    ob_log::Info("Enumerating principals.");
    cmidEnumPrincipals(L"", false, &g.principals);
    // Set after the call has returned, so ApplyGathered can tell an empty answer from principals
    // that were never read.
    g.principalsRead = true;
    g.errorText = 157;
  }
  return g;
}

// Runs on the loader's thread in a fixed order: credentials if wanted, the gathering, the rows,
// the networking mode, then the message that ends the load. Whatever needs a window goes through
// context.Ask or the posted message. Stopping is checked again after each long step, so a closing
// page has nothing more applied to it.
void CRulesPage::Load(const console::CLoadContext& context) {
  SGathered gathered;
  try {
    std::optional<rarod::creds_t> credentials;
    bool servers = true;
    if (m_updateOnStart) {
      // The prompt is the window thread's; the load waits for its answer. Declined:
      // the servers are left unread, as a declined refresh leaves them.
      const auto asked =
          context.Ask<std::optional<console::SObtainedCreds>>([this]() -> std::optional<console::SObtainedCreds> {
            return m_seams.credentials ? m_seams.credentials(m_hWnd) : std::nullopt;
          });
      if (asked && *asked) {
        // Credentials just asked: the daemon hears of them from here, first.
        if ((*asked)->tell) (*asked)->tell();
        credentials = (*asked)->creds;
      }
      servers = credentials.has_value();
    }
    if (context.Stopping()) return;
    gathered = Gather([&context] { return context.Stopping(); }, credentials ? &*credentials : nullptr, servers);
  } catch (const std::exception& e) {
    // Only the text is kept; ApplyGathered wraps it in an exception again for ShowError.
    gathered.error = ob::GetExceptionText(e);
  }
  if (context.Stopping()) return;
  // The servers' rows are made on the window thread while the loader waits;
  // the first server's rules are read on the page's worker, and the networking
  // mode after them.
  if (!context.Ask<bool>([this, &gathered] {
        ApplyGathered(std::move(gathered));
        return true;
      }))
    return;
  // Both conditions are needed to give up here: a wait that answers false while the page is still
  // open goes on to read the networking mode.
  if (!m_calls.WaitQueuedMade(console::CPageCalls::kCloseBoundMs) && context.Stopping()) return;
  SGathered mode;
  try {
    mode.networkingMode = cmidGetNetworkingMode();
  } catch (const std::exception& e) {
    mode.error = ob::GetExceptionText(e);
  }
  if (context.Stopping()) return;
  {
    // m_pending is written on this thread and taken by OnLoaded on the window thread, hence the
    // lock. It has to be filled before the message is posted, as OnLoaded does nothing when it
    // finds it empty.
    std::lock_guard guard(m_pendingLock);
    m_pending = std::move(mode);
  }
  // Loaded once the window thread has taken the mode (OnLoaded): a host that
  // asks before then waits for the loader's word, which comes after this
  // message, rather than showing the page before it is complete.
  ::PostMessageW(GetHwnd(), kRulesLoadedMessage, 0, 0);
}

// Runs on the window thread. A null cache means the servers were not read, so the held ones stay.
// The principals are put in place before FillTargets, because the selection made there starts a
// rule read whose rows show user names through m_principals.
void CRulesPage::ApplyGathered(SGathered gathered) {
  if (gathered.cache) ApplyTargets(std::move(gathered.targets), gathered.cache);
  if (gathered.principalsRead) {
    m_principalRecords = std::move(gathered.principals);
    m_principals = BuildPrincipalChoices(m_principalRecords, m_specials);
  }
  if (!gathered.error.empty()) ShowError(gathered.errorText, std::runtime_error(gathered.error));
  FillTargets();
  UpdateTargetControls();
  UpdateAddServerControls();
}

LRESULT CRulesPage::OnLoaded(UINT, WPARAM, LPARAM, BOOL&) {
  std::optional<SGathered> pending;
  {
    std::lock_guard guard(m_pendingLock);
    // Swapped out under the lock and used after it is released, so an error box held open below
    // does not keep the lock. A message that finds nothing pending leaves m_loaded as it was.
    pending.swap(m_pending);
  }
  if (!pending) return 0;
  m_networkingMode = pending->networkingMode;
  // A failed read of the mode does not hold the page back: the error is shown, and the page still
  // counts as loaded with the record's initial mode.
  if (!pending->error.empty()) ShowError(pending->errorText, std::runtime_error(pending->error));
  m_loaded = true;
  return 0;
}

void CRulesPage::ApplyTargets(std::vector<rarod::target_t> targets, std::shared_ptr<console::CSmarkersCache> cache) {
  // The rows hold raw pointers into the model's records, so they are emptied before clear() frees
  // those records. The caller has to run FillTargets afterwards to list the new ones.
  if (m_targets) ShowTargetRows({}, {});
  m_model.Targets().clear();
  for (auto& t : targets) m_model.Targets().push_back(std::make_shared<rarod::target_t>(std::move(t)));
  if (cache) m_model.Cache() = std::move(*cache);
}

// `then` runs on every way out: after a declined prompt, after a failed read and after a good one.
// Callers can thus save the selections first and leave it to `then` to fill the list again from
// whatever servers are held by that time. After a declined prompt it runs before this method
// returns; otherwise it runs with the answer.
void CRulesPage::EnumTargets(bool withCredentials, std::function<void()> then) {
  std::optional<rarod::creds_t> creds;
  if (withCredentials) {
    auto obtained = m_seams.credentials ? m_seams.credentials(m_hWnd) : std::nullopt;
    if (!obtained) {
      if (then) then();
      return;
    }
    creds = console::QueueCredsNews(m_calls, std::move(*obtained));  // told first, on the worker
  }
  // The servers with their markers, then the principals, read on the page's
  // worker under the wait cursor; held and listed by `then` when they answer.
  struct SRead {
    std::vector<rarod::target_t> targets;
    std::shared_ptr<console::CSmarkersCache> cache;
    std::exception_ptr targetsError;
    std::vector<rarod::user_info_t> principals;
    std::exception_ptr principalsError;
  };
  m_calls.Run(
      [creds] {
        auto read = std::make_shared<SRead>();
        try {
          ob_log::Info("Enumerating target servers.");
          if (creds) cmidEnumTargetsEx(*creds, &read->targets);
          else cmidEnumTargets(0x1F, &read->targets);
          ob_log::Info(ob_str::Format("'%d' target servers retrieved.", static_cast<int>(read->targets.size())));
          read->cache = std::make_shared<console::CSmarkersCache>();
          read->cache->Load(rarod::partaker_type_t::Hypervisor);
        } catch (...) {
          // Without the servers the answer is an error as a whole, so the principals are not asked
          // for. A failure of the principals below is kept apart, and the servers already read are
          // still applied.
          read->targetsError = std::current_exception();
          return read;
        }
        try {
          ob_log::Info("Enumerating principals.");
          cmidEnumPrincipals(L"", false, &read->principals);
        } catch (...) {
          read->principalsError = std::current_exception();
        }
        return read;
      },
      [this, then](const console::CCallAnswer<std::shared_ptr<SRead>>& answer) {
        try {
          SRead& read = *answer.Get();
          // Rethrown here so that a failed server read and a failed call end in the same handler;
          // the old servers and rows stay, as ApplyTargets has not run yet.
          if (read.targetsError) std::rethrow_exception(read.targetsError);
          ApplyTargets(std::move(read.targets), read.cache);
          if (read.principalsError) {
            try {
              std::rethrow_exception(read.principalsError);
            } catch (const std::exception& e) {
              ShowError(172, e);
            }
          } else {
            m_principalRecords = std::move(read.principals);
            m_principals = BuildPrincipalChoices(m_principalRecords, m_specials);
          }
        } catch (const std::exception& e) {
          ShowError(157, e);
        }
        if (then) then();
      },
      true);
}

// Ends in `then` or in `failed`, so a caller can rely on one of them to update its buttons.
// Without a query only the principals are read, and `then` gets empty choices and an empty text.
// mayReconnect is true on the first try and false on the repeat, which limits a broken connection
// to one reconnection.
void CRulesPage::ReadRuleChoices(bool mayReconnect, std::optional<PrincipalQuery> query, unsigned errorText,
                                 std::function<void(PrincipalChoices, std::wstring)> then, std::function<void()> failed) {
  // The principals, then what a rule dialog offers from them (which may ask the
  // daemon about the server and resolve its name), read on the page's worker
  // under the wait cursor; the dialog opens with the answer.
  struct SRead {
    std::vector<rarod::user_info_t> principals;
    std::exception_ptr principalsError;
    PrincipalChoices choices;
    std::wstring defaultText;
    std::exception_ptr choicesError;
  };
  // The specials are copied into the work, since it runs on the worker and must not read page
  // members there.
  m_calls.Run(
      [query, specials = m_specials] {
        auto read = std::make_shared<SRead>();
        try {
          ob_log::Info("Enumerating principals.");
          cmidEnumPrincipals(L"", false, &read->principals);
        } catch (...) {
          read->principalsError = std::current_exception();
          return read;
        }
        if (query) {
          try {
            FillRulePrincipals(BuildPrincipalChoices(read->principals, specials), *query, specials, read->choices,
                               read->defaultText);
          } catch (...) {
            read->choicesError = std::current_exception();
          }
        }
        return read;
      },
      [this, mayReconnect, query, errorText, then, failed](const console::CCallAnswer<std::shared_ptr<SRead>>& answer) {
        std::shared_ptr<SRead> read;
        try {
          read = answer.Get();
        } catch (const std::exception& e) {
          ShowError(172, e);
        }
        if (read && read->principalsError) {
          try {
            std::rethrow_exception(read->principalsError);
          } catch (const std::exception& e) {
            // A lost connection: one reconnection, then the read once more.
            if (mayReconnect && m_seams.reconnect && m_seams.reconnect(m_hWnd, e)) {
              if (m_seams.sendToPage) m_seams.sendToPage(172, 0, L"");
              // The repeated read takes over both callbacks, so this answer has to return at once;
              // going on would call `failed` while the new read is still out.
              ReadRuleChoices(false, query, errorText, then, failed);
              return;
            }
            ShowError(172, e);
          } catch (...) {
          }
          read.reset();
        }
        if (!read) {
          if (failed) failed();
          return;
        }
        // Held before the choices' own error is looked at: the principals are good even when the
        // dialog cannot be offered, and user names shown later draw on them.
        m_principalRecords = std::move(read->principals);
        m_principals = BuildPrincipalChoices(m_principalRecords, m_specials);
        if (read->choicesError) {
          try {
            std::rethrow_exception(read->choicesError);
          } catch (const std::exception& e) {
            ShowError(errorText, e);
          } catch (...) {
          }
          if (failed) failed();
          return;
        }
        then(std::move(read->choices), std::move(read->defaultText));
      },
      true);
}

// ---- The lists

void CRulesPage::InitLists() {
  m_targets = GetDlgItem(kTargets);
  m_rules = GetDlgItem(kRules);
  for (HWND list : {m_targets, m_rules})
    ::SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_DOUBLEBUFFER, LVS_EX_DOUBLEBUFFER);
  // The server list: level icons and category swatches in columns 4 and 5.
  m_targetList.SubclassWindowKeepStyles(m_targets);
  m_targetList.SetDefaultExtendedStyle();
  m_targetList.SetColumnSource(this);
  m_targetList.SetMarkerColumns(4, 5);
  // Eight titles in the order of the cells built by MakeTargetRow. The marker columns 4 and 5 and
  // the limit of 8 in SortTargets and OrderTargetRows rest on this order, so a new column has to
  // be entered in all of these places.
  const std::vector<std::wstring> targetTitles{Ui(141), Ui(137), Ui(32789), Ui(144), Ui(248), Ui(249), Ui(10102), Ui(154)};
  ob_console::ApplyColumnsLayout(m_settings ? m_settings->GetRulesTargetsList()
                                            : ob_console::DefaultLayout({23, 10, 20, 5, 15, 10, 10, 10}),
                                 m_targets, targetTitles);
  m_images.Reset(ob_console::LoadSquareImageList(121, m_resources));
  if (m_images) {
    m_targetList.SetImageList(m_images, LVSIL_SMALL);
  }
  // The rule list: the server list's images, the state images, the ports sorted as numbers.
  m_ruleList.SubclassWindowKeepStyles(m_rules);
  m_ruleList.SetDefaultExtendedStyle();
  // Seven titles in the order SetRuleRow writes its cells. Column 1 is the one CRuleListCtrl draws
  // its state image in, and 5 and 6 are the ports.
  const std::vector<std::wstring> ruleTitles{Ui(140), Ui(391), Ui(129), Ui(146), Ui(116), Ui(185), Ui(186)};
  ob_console::ApplyColumnsLayout(m_settings ? m_settings->GetRulesList()
                                            : ob_console::DefaultLayout({30, 10, 15, 15, 10, 10, 10}),
                                 m_rules, ruleTitles);
  if (m_images) m_ruleList.SetImageList(m_images, LVSIL_SMALL);
  // As text 3389 would come before 443; as numbers 443 comes first.
  for (int column : {5, 6}) m_ruleList.SetColumnSortType(column, LVCOLSORT_DECIMAL);
}

// ---- The rule list's drawing

CRuleListCtrl::~CRuleListCtrl() = default;

BOOL CRuleListCtrl::SubclassWindowKeepStyles(HWND list) {
  const BOOL attached = CSkinListViewCtrl::SubclassWindowKeepStyles(list);
  // These images are not handed to the list as an image list: DrawItemImage draws them itself, in
  // column 1 only.
  m_states.Reset(ob_console::LoadSquareImageList(548));
  return attached;
}

// The pointer comes from the row's item data and belongs to the page's m_ruleRecords, so the
// drawing relies on a record staying held for as long as its row exists. Null when there is no
// window or no such row.
const rarod::rule_t* CRuleListCtrl::RuleAt(int item) const {
  LVITEMW lvi{};
  lvi.mask = LVIF_PARAM;
  lvi.iItem = item;
  if (!m_hWnd || !::SendMessageW(m_hWnd, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&lvi))) return nullptr;
  return reinterpret_cast<const rarod::rule_t*>(lvi.lParam);
}

int CRuleListCtrl::StateImage(int item) const {
  const rarod::rule_t* rule = RuleAt(item);
  // -1 stands for a row without a record; DrawItemImage then draws nothing.
  if (!rule) return -1;
  return rule->enabled ? kRuleEnabledImage : kRuleDisabledImage;
}

bool CRuleListCtrl::DrawItemImage(HDC dc, int item, int subItem, RECT& icon, RECT& label) {
  if (subItem != 1) return CSkinListViewCtrl::DrawItemImage(dc, item, subItem, icon, label);
  const int image = StateImage(item);
  if (!m_states || image < 0) return false;
  // One pixel right of and below the cell's corner; the text follows it.
  const int x = icon.left + 1;
  ImageList_Draw(m_states, image, dc, x, icon.top + 1, ILD_TRANSPARENT);
  int cx = 0, cy = 0;
  ImageList_GetIconSize(m_states, &cx, &cy);
  // With the cell's corner at 100 and an image 16 wide, the image is drawn at 101, the text starts
  // at 117 and icon.left ends at 116.
  label.left = x + cx;
  icon.left += cx;
  return true;
}

bool CRuleListCtrl::DrawSubItemText(HDC dc, int item, int subItem, const RECT& rect) {
  // Inherited rules are greyed. The colour is set on the device context before the base class
  // draws the text, so the order of the two calls matters.
  if (const rarod::rule_t* rule = RuleAt(item); rule && !IsExplicit(*rule))
    ::SetTextColor(dc, ::GetSysColor(COLOR_GRAYTEXT));
  return CSkinListViewCtrl::DrawSubItemText(dc, item, subItem, rect);
}

// ---- The server list's marker columns

std::vector<COLORREF> CRulesPage::GetCategoryColors(HWND list, int row) {
  const rarod::target_t* target = list == m_targets ? TargetOf(row) : nullptr;
  // No swatches for another list, for a row out of range or for a server type that carries no
  // markers; the cache is asked only about marked types.
  if (!target || !HasMarker(static_cast<std::uint32_t>(target->type))) return {};
  const auto colours = m_model.Cache().GetObjectSmarkerCategoryColors(target->name);
  return {colours.begin(), colours.end()};
}

int CRulesPage::GetLevelId(HWND list, int row) {
  const rarod::target_t* target = list == m_targets ? TargetOf(row) : nullptr;
  // -1 stands for no level, in the same cases in which GetCategoryColors answers with no colours.
  if (!target || !HasMarker(static_cast<std::uint32_t>(target->type))) return -1;
  return static_cast<int>(m_model.Cache().GetObjectSmarkerLevelId(target->name));
}

int CRulesPage::TargetImage(int row) const {
  LVITEMW item{};
  item.mask = LVIF_IMAGE;
  item.iItem = row;
  // Stays -1 when the list cannot answer. As owner data, the server list stores no image, so the
  // question comes back to the page through OnGetDispInfo.
  item.iImage = -1;
  ::SendMessageW(m_targets, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
  return item.iImage;
}

int CRulesPage::RuleImage(int row) const {
  LVITEMW item{};
  item.mask = LVIF_IMAGE;
  item.iItem = row;
  item.iImage = -1;
  ::SendMessageW(m_rules, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
  return item.iImage;
}

// Puts all eight texts together once, so that painting and sorting read finished strings instead
// of asking the cache again. The row keeps the raw pointer it is given, so the record must stay in
// the model for as long as the row is shown. After a change to the record or its markers, the row
// has to be made anew, as SetTargetRow does.
CRulesPage::STargetRow CRulesPage::MakeTargetRow(rarod::target_t* t) const {
  STargetRow row;
  row.record = t;
  const std::uint32_t type = static_cast<std::uint32_t>(t->type);
  const auto& table = kelvo_users::CTargetTypeTable::Instance();
  row.image = table.GetImageIndex(type);
  const bool marked = HasMarker(type);
  std::wstring level, categories, friends;
  if (marked) {
    auto& cache = const_cast<CRulesPage*>(this)->m_model.Cache();
    // A level name that cannot be had costs only its cell: the failure is logged, and the row is
    // still listed.
    try {
      level = cache.GetObjectSmarkerLevelName(t->name);
    } catch (const std::exception& e) {
      ob_log::Warning(ob::GetExceptionText(e));
    }
    categories = cache.GetObjectSmarkerCategoriesText(t->name);
    // Only bit 0x10 decides: 0x13 gives the yes text, 0x03 the no text.
    friends = (cache.GetObjectFriends(t->name) & 0x10) ? m_friendsYes : m_friendsNo;
  }
  auto name = m_typeNames.find(type);  // string loads are the dearest part of a row
  if (name == m_typeNames.end()) name = m_typeNames.emplace(type, table.GetName(type, m_resources)).first;
  // For a type without markers the sockets, level, categories and friends cells stay empty; the
  // cells are kept all the same, so that the columns do not shift.
  row.cells = {t->name, name->second, t->text_b, marked ? std::to_wstring(t->sockets) : L"",
               level,   categories,                       friends,   t->description};
  return row;
}

void CRulesPage::SetTargetRow(int row, const rarod::target_t& t) {
  // A row number may be out of date by the time it is used, so one beyond the present rows is
  // ignored.
  if (row < 0 || row >= static_cast<int>(m_rows.size())) return;
  m_rows[static_cast<std::size_t>(row)] = MakeTargetRow(const_cast<rarod::target_t*>(&t));
  ::SendMessageW(m_targets, LVM_REDRAWITEMS, static_cast<WPARAM>(row), row);
}

// The list asks here for what it is about to show, and the answer comes from m_rows alone. Only
// the parts named in the mask are filled in, and a row or column out of range leaves the request
// as it came.
void CRulesPage::OnGetDispInfo(NMLVDISPINFOW* info) const {
  const int row = info->item.iItem;
  if (row < 0 || row >= static_cast<int>(m_rows.size())) return;
  const STargetRow& r = m_rows[static_cast<std::size_t>(row)];
  if ((info->item.mask & LVIF_TEXT) && info->item.pszText && info->item.cchTextMax > 0 && info->item.iSubItem >= 0 &&
      info->item.iSubItem < static_cast<int>(r.cells.size())) {
    const std::wstring& text = r.cells[static_cast<std::size_t>(info->item.iSubItem)];
    // One place is kept for the terminator: with room for 10 characters, at most 9 are copied.
    const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(info->item.cchTextMax - 1));
    std::copy_n(text.begin(), n, info->item.pszText);
    info->item.pszText[n] = L'\0';
  }
  if (info->item.mask & LVIF_IMAGE) info->item.iImage = r.image;
  if (info->item.mask & LVIF_PARAM) info->item.lParam = reinterpret_cast<LPARAM>(r.record);
}

void CRulesPage::ShowTargetRows(std::vector<STargetRow> rows, const std::map<int, UINT>& states) {
  m_fillingTargets = true;
  // An owner data list keeps selection and focus by row number, so old states would pass to
  // whichever server lands on that row next. They are cleared while the flag is up, which keeps
  // the page from taking it for the user's doing.
  SetState(m_targets, -1, 0);
  m_rows = std::move(rows);
  ::SendMessageW(m_targets, LVM_SETITEMCOUNT, m_rows.size(), 0);
  m_fillingTargets = false;
  for (const auto& [row, state] : states) SetState(m_targets, row, state);  // the list reports the focus
  ::InvalidateRect(m_targets, nullptr, TRUE);
}

// Leaves the rows as they are while no column has been chosen. The sort is stable, so rows with
// equal texts keep the order they came in: sorted by name and then by type, the servers of one
// type stay in name order.
void CRulesPage::OrderTargetRows(std::vector<STargetRow>& rows) const {
  if (m_targetSortColumn < 0 || m_targetSortColumn >= 8) return;
  const auto column = static_cast<std::size_t>(m_targetSortColumn);
  const bool descending = m_targetSortDescending;
  std::stable_sort(rows.begin(), rows.end(), [column, descending](const STargetRow& a, const STargetRow& b) {
    // The texts compare as the other lists' text columns do.
    LVCompareParam x{}, y{};
    x.pszValue = column < a.cells.size() ? a.cells[column].c_str() : L"";
    y.pszValue = column < b.cells.size() ? b.cells[column].c_str() : L"";
    const int order = platform::ui::atl::CompareSortValues(LVCOLSORT_TEXT, x, y);
    // Descending turns the comparison round rather than the result: equal rows answer false both
    // ways, which std::stable_sort requires, and keep their order in this direction too.
    return descending ? order > 0 : order < 0;
  });
}

void CRulesPage::SortTargets(int column, bool descending) {
  if (column < 0 || column >= 8) return;
  m_targetSortColumn = column;
  m_targetSortDescending = descending;
  // Row numbers change with the sort, so the states are kept by record: a selected server that
  // moves from row 4 to row 0 is found again by its pointer, and its state is set on row 0.
  std::map<const rarod::target_t*, UINT> states;
  for (int row : Selected(m_targets))
    states[TargetOf(row)] = static_cast<UINT>(::SendMessageW(m_targets, LVM_GETITEMSTATE, row, LVIS_SELECTED | LVIS_FOCUSED));
  const int focused = static_cast<int>(::SendMessageW(m_targets, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
  // The row with the focus need not be selected, so the loop above may have missed it. A focus of
  // -1 gives a null record and adds nothing.
  if (const rarod::target_t* t = TargetOf(focused)) states[t] |= LVIS_FOCUSED;
  // m_rows is empty from here until ShowTargetRows puts the sorted rows in, so nothing in between
  // may go through TargetOf.
  std::vector<STargetRow> rows = std::move(m_rows);
  OrderTargetRows(rows);
  std::map<int, UINT> restore;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (const auto found = states.find(rows[i].record); found != states.end())
      restore[static_cast<int>(i)] = found->second;
  // The same servers in another order: no row's change is the page's news.
  m_fillingTargets = true;
  ShowTargetRows(std::move(rows), {});
  for (const auto& [row, state] : restore) SetState(m_targets, row, state);
  m_fillingTargets = false;
  if (ob_console::CSkinHeaderCtrl* header = m_targetList.Header(); header && header->m_hWnd)
    header->SetSortColumn(column, descending);
}

// Lists the model's servers that match the search text, in the chosen order, and starts the rules
// afresh. It reads no servers itself: a caller that wants new ones runs EnumTargets first, and one
// that wants the selection back fills m_savedTargets first.
void CRulesPage::FillTargets() {
  if (!m_targets) return;
  m_fillingRules = true;
  ::SendMessageW(m_rules, LVM_DELETEALLITEMS, 0, 0);
  m_fillingRules = false;
  // The records go after the rows that point to them, never before.
  m_ruleRecords.clear();
  // Emptied so that the focus set further down counts as a change in OnTargetsItemChanged even
  // when it lands on the same server; without this the rule list would stay empty.
  m_current.clear();
  const ob_console::CLiteralMatcher search(m_searchText);
  std::vector<STargetRow> rows;
  std::map<int, UINT> restore;
  for (const auto& record : m_model.Targets()) {
    // Shortened in the record itself and before the match, so the search looks at the same text
    // the list shows.
    record->text_b = WithoutVendor(record->text_b);
    if (!MatchesSearchText(search, *record)) continue;
    const auto saved = m_savedTargets.find(record->name);
    // The key is the row the server is about to get: rows.size() before push_back, counting only
    // servers that passed the search.
    if (saved != m_savedTargets.end()) restore[static_cast<int>(rows.size())] = saved->second;
    rows.push_back(MakeTargetRow(record.get()));
  }
  m_dirty = false;
  if (m_targetSortColumn >= 0) {
    // Sorted again: the saved states go with their servers.
    std::map<const rarod::target_t*, UINT> byRecord;
    for (const auto& [row, state] : restore) byRecord[rows[static_cast<std::size_t>(row)].record] = state;
    OrderTargetRows(rows);
    restore.clear();
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (const auto found = byRecord.find(rows[i].record); found != byRecord.end())
        restore[static_cast<int>(i)] = found->second;
  }
  // The first row is chosen only when no selection was saved; otherwise the restored states
  // decide. Worked out before the rows are moved away.
  const bool selectFirst = !rows.empty() && m_savedTargets.empty();
  ShowTargetRows(std::move(rows), restore);
  if (selectFirst) SelectOnly(m_targets, 0);
  m_savedTargets.clear();
}

void CRulesPage::OnTargetsItemChanged(const NMLISTVIEW& change) {
  // A row that loses its states reports 0 as its new state, and only the buttons follow. Moving
  // the focus from row 2 to row 5 thus reports a loss for 2 and a gain for 5, and the gain is what
  // may load other rules.
  if (m_fillingTargets || !(change.uChanged & LVIF_STATE) || change.uNewState == 0) {
    if (!m_fillingTargets && (change.uChanged & LVIF_STATE)) UpdateTargetControls();
    return;
  }
  const int focused =
      static_cast<int>(::SendMessageW(m_targets, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
  const rarod::target_t* target = TargetOf(focused);
  const std::wstring name = target ? target->name : std::wstring();
  // The rules follow the focus, not the selection: adding further servers to the selection while
  // the focus stays on the same one reads nothing again.
  if (name != m_current) {
    m_current = name;
    ReloadRules();
  }
  UpdateTargetControls();
}

void CRulesPage::ReloadRules() {
  // The list empties at once under its caption; the server's rules (and the
  // ones its vCenter passes on) are read on the page's worker and listed when
  // they answer. A read overtaken by a later one lists nothing.
  const std::wstring caption = m_current.empty() ? Ui(182) : console::FormatUiText(Ui(181), m_current);
  ::SetDlgItemTextW(m_hWnd, 1023, caption.c_str());
  m_fillingRules = true;
  ::SendMessageW(m_rules, LVM_DELETEALLITEMS, 0, 0);
  m_fillingRules = false;
  m_ruleRecords.clear();
  // Counted up before the test for an empty server, so clearing the list also overtakes a read
  // still out. If server A went out as read 7 and the focus then moves to B, read 8, the answer
  // for A finds 7 against 8 and is dropped.
  const unsigned read = ++m_rulesRead;
  if (m_current.empty()) {
    m_savedRules.clear();
    UpdateRuleControls();
    return;
  }
  std::vector<const rarod::target_t*> shown;
  // Handed to InheritingVcenter next to the full set, because the rows on show can be fewer than
  // the held servers while a search text is set.
  for (int row = 0; row < Rows(m_targets); ++row) shown.push_back(TargetOf(row));
  const auto vcenter = InheritingVcenter(m_current, shown, m_model.Targets());
  // The server's name is copied into the work: m_current may change on the window thread while the
  // worker reads.
  m_calls.Run([server = m_current, vcenter] { return ReadServerRules(server, vcenter); },
              [this, read](const console::CCallAnswer<SServerRules>& answer) {
                if (read != m_rulesRead) return;
                ::SendMessageW(m_rules, WM_SETREDRAW, FALSE, 0);
                try {
                  const SServerRules& rules = answer.Get();
                  // Each rule gets a heap record of its own, so the pointer in its row stays good
                  // while m_ruleRecords grows.
                  for (const auto& r : rules.own) AddRuleRow(std::make_shared<rarod::rule_t>(r));
                  for (auto& r : InheritedRules(rules.vcenter)) AddRuleRow(std::make_shared<rarod::rule_t>(std::move(r)));
                  // Looked at after the rows are in: when one of the two reads failed, the rules
                  // of the other are listed and the error is shown as well.
                  for (const auto& error : {rules.ownError, rules.vcenterError}) {
                    if (!error) continue;
                    try {
                      std::rethrow_exception(error);
                    } catch (const std::exception& e) {
                      ShowError(158, e);
                    }
                  }
                } catch (const std::exception& e) {
                  ShowError(158, e);
                }
                ::SendMessageW(m_rules, WM_SETREDRAW, TRUE, 0);
                ::InvalidateRect(m_rules, nullptr, TRUE);
                m_ruleList.Resort();  // by the column the administrator chose, if any
                // AddRuleRow has used the saved states by now; kept longer, they would be applied
                // to a later read that did not ask for them.
                m_savedRules.clear();
                UpdateRuleControls();
              });
}

// An inherited rule shows only its state and its user, with a fixed text for its description and
// the other cells blank. The row's image and item data are not touched here, so a caller that
// swaps the record has to set the item data itself.
void CRulesPage::SetRuleRow(int row, const rarod::rule_t& r) {
  const bool own = IsExplicit(r);
  // Port 0 is shown as a text from the resources, other ports as their number: 443 gives "443".
  const auto port = [this](std::uint32_t n) { return n == 0 ? Ui(543) : std::to_wstring(n); };
  SetCell(m_rules, row, 0, own ? r.description : Ui(299));
  SetCell(m_rules, row, 1, Ui(r.enabled ? 416 : 417));
  SetCell(m_rules, row, 2, UserDisplayText(m_principals, r.user));
  SetCell(m_rules, row, 3, own ? r.source : L"");
  SetCell(m_rules, row, 4,
          own ? console::CAccessRuleHelperImpl::Instance().GetProtocolName(static_cast<std::int32_t>(r.protocol)) : L"");
  SetCell(m_rules, row, 5, own ? port(r.source_port) : L"");
  SetCell(m_rules, row, 6, own ? port(r.target_port) : L"");
}

int CRulesPage::AddRuleRow(const std::shared_ptr<rarod::rule_t>& rule) {
  // Held before the row exists, since the row gets only the raw pointer and may be drawn from it
  // at once.
  m_ruleRecords.push_back(rule);
  m_fillingRules = true;
  LVITEMW item{};
  item.mask = LVIF_TEXT | LVIF_PARAM | LVIF_IMAGE;
  item.iItem = Rows(m_rules);
  item.pszText = const_cast<wchar_t*>(L"");
  item.iImage = IsExplicit(*rule) ? kRuleImage : kInheritedRuleImage;
  item.lParam = reinterpret_cast<LPARAM>(rule.get());
  // The row number is taken from the list's answer, and the cells and the state below go to that
  // row.
  const int row = static_cast<int>(::SendMessageW(m_rules, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
  SetRuleRow(row, *rule);
  const auto saved = m_savedRules.find(rule->id);
  if (saved != m_savedRules.end()) SetState(m_rules, row, saved->second);
  // The flag is down on return whatever it was before, so a caller that adds several rows cannot
  // rely on having raised it. The state set above told the page nothing; the caller updates the
  // buttons when it is done.
  m_fillingRules = false;
  return row;
}

// ---- Enabling

void CRulesPage::ApplyControls(const ControlsState& s) {
  for (const auto& [id, on] : s.enabled) {
    HWND h = GetDlgItem(id);
    // Controls already in the wanted state are left alone, which spares them a repaint each time
    // the selection moves.
    if (!h || (::IsWindowEnabled(h) != FALSE) == on) continue;
    ::EnableWindow(h, on ? TRUE : FALSE);
    ::InvalidateRect(h, nullptr, TRUE);
  }
  const auto show = [this](std::initializer_list<int> ids, bool on) {
    for (int id : ids)
      if (HWND h = GetDlgItem(id)) ::ShowWindow(h, on ? SW_SHOW : SW_HIDE);
  };
  // An unset choice leaves the two controls as they are, shown or hidden; only a given value
  // changes them.
  if (s.showEnable) show({1161, 1011}, *s.showEnable);
  if (s.showDisable) show({1162, 1025}, *s.showDisable);
}

void CRulesPage::UpdateTargetControls() {
  std::vector<std::uint32_t> types;
  for (int row : Selected(m_targets))
    if (const auto* t = TargetOf(row)) types.push_back(static_cast<std::uint32_t>(t->type));
  const int rows = Rows(m_targets);
  // A server counts as current when m_current is set, whether or not its row is selected; the
  // types are those of the selected rows.
  const ControlsState s = TargetControls(!m_current.empty(), types, rows);
  ApplyControls(s);
  const std::wstring count = s.countWithSelection
                                 ? console::FormatUiText(Ui(2525), static_cast<int>(types.size()), rows)
                                 : console::FormatUiText(Ui(2523), rows);
  ::SetDlgItemTextW(m_hWnd, 1071, count.c_str());
  // The rule buttons are brought up to date from here too, so a caller that has run this method
  // need not call both.
  UpdateRuleControls();
}

void CRulesPage::UpdateRuleControls() {
  std::vector<const rarod::rule_t*> selected;
  for (int row : Selected(m_rules))
    if (const auto* r = RuleOf(row)) selected.push_back(r);
  const int rows = Rows(m_rules);
  const ControlsState s = RuleControls(selected, rows, m_fillingRules);
  ApplyControls(s);
  const std::wstring count = s.countWithSelection
                                 ? console::FormatUiText(Ui(2525), static_cast<int>(selected.size()), rows)
                                 : console::FormatUiText(Ui(2524), rows);
  ::SetDlgItemTextW(m_hWnd, 1073, count.c_str());
}

void CRulesPage::UpdateAddServerControls() {
  // Without the seam the two controls stay disabled, as they do when it answers false.
  const bool on = m_seams.credentialsHaveHost && m_seams.credentialsHaveHost();
  for (int id : {1004, 1019})
    if (HWND h = GetDlgItem(id)) ::EnableWindow(h, on ? TRUE : FALSE);
}

// ---- Selections

std::vector<int> CRulesPage::Selected(HWND list) const {
  std::vector<int> rows;
  if (!list) return rows;
  // The list searches after the row it is given, so the walk starts from -1 and ends when -1 comes
  // back. The rows come out from top to bottom, and callers that act on one row take front(), the
  // topmost.
  for (int row = -1;
       (row = static_cast<int>(::SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(row), LVNI_SELECTED))) >= 0;)
    rows.push_back(row);
  return rows;
}

rarod::target_t* CRulesPage::TargetOf(int row) const {
  // Covers -1 as well, so the result of a search for the focused row can be passed in unchecked.
  if (row < 0 || row >= static_cast<int>(m_rows.size())) return nullptr;
  return m_rows[static_cast<std::size_t>(row)].record;
}

rarod::rule_t* CRulesPage::RuleOf(int row) const {
  // The item data is trusted to be a record held in m_ruleRecords, so only the row number is
  // checked here.
  if (row < 0 || row >= Rows(m_rules)) return nullptr;
  return reinterpret_cast<rarod::rule_t*>(ItemData(m_rules, row));
}

// Finds the row by its item data, starting before the first row. -1 means that the record is no
// longer listed, which an answer has to expect, since the list may have been filled again while
// its call was out.
int CRulesPage::RowOfRule(const rarod::rule_t* rule) const {
  LVFINDINFOW find{};
  find.flags = LVFI_PARAM;
  find.lParam = reinterpret_cast<LPARAM>(rule);
  return static_cast<int>(::SendMessageW(m_rules, LVM_FINDITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)));
}

void CRulesPage::SelectOnly(HWND list, int row) {
  SetState(list, -1, 0);
  // A row of -1 clears the selection and selects nothing.
  if (row >= 0) {
    SetState(list, row, LVIS_SELECTED | LVIS_FOCUSED);
    ::SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
  }
}

void CRulesPage::SelectTargets(const std::vector<int>& rows) {
  SetState(m_targets, -1, 0);
  // The focus goes to the first row given, and the rule list follows it through
  // OnTargetsItemChanged.
  for (int row : rows) SetState(m_targets, row, LVIS_SELECTED | (row == rows.front() ? LVIS_FOCUSED : 0u));
}

void CRulesPage::SelectRules(const std::vector<int>& rows) {
  SetState(m_rules, -1, 0);
  for (int row : rows) SetState(m_rules, row, LVIS_SELECTED | (row == rows.front() ? LVIS_FOCUSED : 0u));
  UpdateRuleControls();
}

// Keeps the states by server name and rule id, because a refresh replaces the records and pointers
// to them would lead nowhere. FillTargets and ReloadRules use them up and clear them, so this has
// to run before the lists are emptied. Each list has its own try block: a failure on the servers
// does not cost the rules their selection.
void CRulesPage::SaveSelections() {
  try {
    m_savedTargets.clear();
    for (int row : Selected(m_targets))
      if (const auto* t = TargetOf(row))
        m_savedTargets[t->name] = static_cast<UINT>(::SendMessageW(m_targets, LVM_GETITEMSTATE, row, LVIS_SELECTED | LVIS_FOCUSED));
  } catch (const std::exception& e) {
    ob_log::Warning(ob_str::Format("CServerAccessRulesPage::SaveTargetsSelection error. [FAILED: %d] %s",
                                   static_cast<int>(ob::GetExceptionCode(e)), ob::GetExceptionText(e)));
  }
  try {
    m_savedRules.clear();
    for (int row : Selected(m_rules))
      if (const auto* r = RuleOf(row))
        m_savedRules[r->id] = static_cast<UINT>(::SendMessageW(m_rules, LVM_GETITEMSTATE, row, LVIS_SELECTED | LVIS_FOCUSED));
  } catch (const std::exception& e) {
    ob_log::Warning(ob_str::Format("CServerAccessRulesPage::SaveRulesSelection error. [FAILED: %d] %s",
                                   static_cast<int>(ob::GetExceptionCode(e)), ob::GetExceptionText(e)));
  }
}

std::uint32_t CRulesPage::TargetType(const std::wstring& name) const {
  for (const auto& t : const_cast<CRulesPage*>(this)->m_model.Targets())
    if (t->name == name) return static_cast<std::uint32_t>(t->type);
  // A name that no held server has counts as type 1; the comparison minds upper and lower case.
  return 1;
}

// ---- Commands on rules

PrincipalQuery CRulesPage::Query() const {
  PrincipalQuery q;
  q.selectedServers = static_cast<int>(Selected(m_targets).size());
  q.networkingMode = m_networkingMode;
  q.server = m_current;
  // The questions to the daemon go along as functions, so the query can be made on the window
  // thread without a call. ReadRuleChoices passes it to the worker; for that reason these
  // functions capture nothing of the page, and the selection, mode and server are copied as they
  // stand now.
  q.insidePerimeter = [](const std::wstring& server) { return cmidIsServerInsidePerimeter(server); };
  q.reservationAddresses = [] {
    std::wstring first, second;
    cmidGetReservationIPs(&first, &second);
    return std::pair{first, second};
  };
  q.internalInterface = [] {
    std::wstring text;
    cmidGetGreltInternalInterface(&text);
    return text;
  };
  q.externalInterface = [] {
    std::wstring text;
    cmidGetGreltExternalInterface(&text);
    return text;
  };
  q.hostHasAddress = m_seams.hostHasAddress;
  return q;
}

void CRulesPage::DoAddRules() {
  ReadRuleChoices(
      true, Query(), 159,
      [this](PrincipalChoices choices, std::wstring defaultText) { OpenAddRuleWizard(std::move(choices), defaultText); },
      [this] { UpdateTargetControls(); });
}

void CRulesPage::OpenAddRuleWizard(PrincipalChoices choices, const std::wstring& defaultText) {
  try {
    std::set<std::wstring> names;
    for (const auto& r : m_ruleRecords)
      if (IsExplicit(*r)) names.insert(r->name);
    const std::uint32_t type = TargetType(m_current);
    // True for exactly one selected server whose type has no bit outside 0xE: 2, 4 and 8 pass,
    // while 1 gives 0 and 3 gives 2, neither equal to the type.
    const bool infrastructure = Selected(m_targets).size() == 1 && (type & 0xE) == type;
    CRuleWzd wizard(m_current, infrastructure, choices, names, defaultText, m_resources, m_seams.chooser);
    wizard.SetSettings(m_settings);
    if (wizard.DoModal(m_hWnd) != IDOK) return UpdateTargetControls();
    AddRulesRequest request;
    request.rules = wizard.GetRules();
    request.fromTemplates = wizard.UsesTemplates();
    for (int row : Selected(m_targets))
      if (const auto* t = TargetOf(row)) request.servers.push_back(t->name);
    // With no row selected, the rules go to the server whose rules are on show.
    if (request.servers.empty()) request.servers.push_back(m_current);
    std::map<std::wstring, std::uint32_t> types;
    // Looked up now, on the window thread: AddRulesToServers asks for the types on the worker,
    // which must not walk the model's servers.
    for (const auto& server : request.servers) types[server] = TargetType(server);
    request.targetType = [types](const std::wstring& server) {
      const auto it = types.find(server);
      return it == types.end() ? 1u : it->second;
    };
    if (wizard.PrincipalsAdded()) {
      // The users page hears of them, and the principals are read again before the rules go.
      if (m_seams.sendToPage) m_seams.sendToPage(171, 0, L"");
      // Asked without a query, since only the principals are wanted: the new users then show by
      // name in the added rows. The request is copied into the callback, as this method has
      // returned by the time it runs.
      ReadRuleChoices(
          true, std::nullopt, 159, [this, request](PrincipalChoices, std::wstring) { SendRules(request); },
          [this] { UpdateTargetControls(); });
      return;
    }
    SendRules(std::move(request));
    return;
  } catch (const std::exception& e) {
    ShowError(159, e);
  }
  UpdateTargetControls();
}

void CRulesPage::SendRules(AddRulesRequest request) {
  try {
    // One rule to one server shows its refusal in a box. Two rules to three servers could bring
    // six boxes, so there each refusal is only logged and a single summary follows.
    const bool showErrors = request.rules.size() <= 1 && request.servers.size() <= 1;
    // The rules go out on the page's worker under the wait cursor; each
    // refusal's box, the added rows and the summary follow the answer.
    struct SAdded {
      AddRulesResult result;
      std::vector<std::exception_ptr> refusals;
    };
    m_calls.Run(
        [request]() mutable {
          auto added = std::make_shared<SAdded>();
          // The callback runs inside the catch block of AddRulesToServers, so the exception can be
          // kept whole and rethrown on the window thread, where boxes may be shown.
          request.refused = [added](const rarod::rule_t&, const std::exception&) {
            added->refusals.push_back(std::current_exception());
          };
          added->result = AddRulesToServers(request);
          return added;
        },
        [this, showErrors](const console::CCallAnswer<std::shared_ptr<SAdded>>& answer) {
          try {
            const SAdded& added = *answer.Get();
            for (const auto& refusal : added.refusals) {
              try {
                std::rethrow_exception(refusal);
              } catch (const std::exception& e) {
                ShowError(159, e, showErrors);
              }
            }
            for (const auto& rule : added.result.added) {
              auto record = std::make_shared<rarod::rule_t>(rule);
              // Server names are compared without regard to case. Only rules for the server on
              // show get a row.
              if (UpperText(rule.target) == UpperText(m_current)) {
                const int row = AddRuleRow(record);
                SetState(m_rules, row, LVIS_SELECTED | LVIS_FOCUSED);
              } else {
                // Held without a row: its name counts among the names given to the next dialog
                // until the records are cleared by a new fill.
                m_ruleRecords.push_back(record);
              }
            }
            if (added.result.failures > 0 && !showErrors)
              ob_ctl::ShowWzdMessage(m_hWnd, Ui(213), ob_ctl::LoadAppTitle(), MB_ICONWARNING);
          } catch (const std::exception& e) {
            ShowError(159, e);
          }
          UpdateTargetControls();
        },
        true);
    return;
  } catch (const std::exception& e) {
    ShowError(159, e);
  }
  UpdateTargetControls();
}

void CRulesPage::DoChangeRule() {
  const auto rows = Selected(m_rules);
  // One inherited rule in the selection stops the command. Of several own rules, the topmost is
  // the one edited.
  for (int row : rows)
    if (const auto* r = RuleOf(row); r && !IsExplicit(*r)) return;
  // The rule is the one selected now; the dialog opens once the principals are read.
  std::shared_ptr<rarod::rule_t> old = rows.empty() ? nullptr : RecordOf(RuleOf(rows.front()));
  // `old` travels as a shared pointer through the read, the dialog and the sending, so filling the
  // list again meanwhile cannot free the record.
  ReadRuleChoices(
      true, Query(), 161,
      [this, old](PrincipalChoices choices, std::wstring) {
        if (old) OpenRuleDialog(old, std::move(choices));
        else UpdateRuleControls();
      },
      [this] { UpdateRuleControls(); });
}

void CRulesPage::OpenRuleDialog(const std::shared_ptr<rarod::rule_t>& old, PrincipalChoices choices) {
  try {
    std::set<std::wstring> names;
    for (const auto& r : m_ruleRecords)
      if (IsExplicit(*r)) names.insert(r->name);
    CRulePropertiesDlg dialog(*old, choices, names, m_resources, m_seams.chooser);
    if (dialog.DoModal(::GetActiveWindow()) != IDOK) return UpdateRuleControls();
    // A copy, because the change may be sent from a later answer, when the dialog is gone.
    const rarod::rule_t edited = dialog.GetRule();
    if (dialog.WerePrincipalsAdded()) {
      // The users page hears of them, and the principals are read again before the change goes.
      if (m_seams.sendToPage) m_seams.sendToPage(171, 0, L"");
      ReadRuleChoices(
          true, std::nullopt, 161, [this, old, edited](PrincipalChoices, std::wstring) { SendRuleChange(old, edited); },
          [this] { UpdateRuleControls(); });
      return;
    }
    SendRuleChange(old, edited);
    return;
  } catch (const std::exception& e) {
    ShowError(161, e);
  }
  UpdateRuleControls();
}

void CRulesPage::SendRuleChange(const std::shared_ptr<rarod::rule_t>& old, const rarod::rule_t& edited) {
  try {
    // The change goes out on the page's worker under the wait cursor; the row
    // takes the changed rule when it answers. `old` stays held until then, so
    // the row is found by its record even when the list was filled again.
    m_calls.Run([before = *old, edited] { return ChangeRule(before, edited); },
                [this, old](const console::CCallAnswer<rarod::rule_t>& answer) {
                  std::shared_ptr<rarod::rule_t> changedRecord;
                  try {
                    const rarod::rule_t& changed = answer.Get();
                    auto record = std::make_shared<rarod::rule_t>(changed);
                    changedRecord = record;
                    // -1 when the list was filled again while the change was out; there is then no
                    // row to change.
                    const int row = RowOfRule(old.get());
                    if (row >= 0) {
                      LVITEMW item{};
                      item.mask = LVIF_PARAM;
                      item.iItem = row;
                      item.lParam = reinterpret_cast<LPARAM>(record.get());
                      ::SendMessageW(m_rules, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
                      SetRuleRow(row, changed);
                    }
                    // The old record goes only after the row points to the new one, since the row
                    // is drawn through that pointer. If the list was filled again, the old record
                    // is not among those held, and the changed one is not added either: the rows
                    // on show have records of their own.
                    const bool held = std::erase_if(m_ruleRecords, [&old](const auto& r) { return r == old; }) > 0;
                    if (held) m_ruleRecords.push_back(record);
                  } catch (const std::exception& e) {
                    ShowError(161, e);
                  }
                  // Back to the list, as after any dialog of a list: the
                  // changed row (or, refused, the row as it was) focused and
                  // selected alone. Set here, with the answer, the keyboard's
                  // place does not depend on when the frame took it back.
                  const int row = RowOfRule(changedRecord ? changedRecord.get() : old.get());
                  if (row >= 0) SelectOnly(m_rules, row);
                  UpdateRuleControls();
                  ::SetFocus(m_rules);
                },
                true);
    return;
  } catch (const std::exception& e) {
    ShowError(161, e);
  }
  UpdateRuleControls();
}

void CRulesPage::EnableSelectedRules(bool enable) {
  auto steps = std::make_shared<EnableSteps>();
  // The records are taken along with the rows, so the steps still find their rules when the list
  // changes between two answers. The row number only serves the log.
  for (int row : Selected(m_rules)) steps->emplace_back(row, RecordOf(RuleOf(row)));
  EnableStep(steps, 0, enable);
}

// One rule at a time, each call after the answer of the one before: a refused
// rule is logged and the next one goes on; after the last the buttons follow
// and the focus goes to the button that undoes it.
void CRulesPage::EnableStep(const std::shared_ptr<EnableSteps>& steps, std::size_t next, bool enable) {
  for (; next < steps->size(); ++next) {
    const auto& [row, rule] = (*steps)[next];
    // Rules already in the wanted state cost no call.
    if (!rule || rule->enabled == enable) continue;
    try {
      ob_log::Debug(ob_str::Format("Item: %d, rule: %s, rule user: %s", row, IsExplicit(*rule) ? "explicit" : "implicit",
                                   ToUtf8(rule->user)));
      // An inherited rule is turned down before any call goes out. It is thrown and caught on the
      // spot so that it is logged as a refusal by the daemon would be.
      if (!IsExplicit(*rule)) throw std::runtime_error(ToUtf8(console::FormatUiText(Ui(227), rule->user)));
    } catch (const std::exception& e) {
      ShowError(234, e, false);
      continue;
    }
    m_calls.Run([id = rule->id, enable] { cmidEnableRule(id, enable); },
                [this, steps, next, enable](const console::CCallAnswer<void>& answer) {
                  const auto& record = (*steps)[next].second;
                  try {
                    answer.Get();
                    // The record changes only once the daemon has agreed. The state image is drawn
                    // from the record and the text from the cell, so both are set.
                    record->enabled = enable;
                    const int at = RowOfRule(record.get());
                    m_fillingRules = true;
                    if (at >= 0) SetCell(m_rules, at, 1, Ui(enable ? 416 : 417));
                    m_fillingRules = false;
                  } catch (const std::exception& e) {
                    ShowError(234, e, false);
                  }
                  // Takes up the loop where it left off. With three rules, the second already
                  // enabled: rule 0 is sent, its answer starts at 1, skips it and sends rule 2,
                  // and that answer starts at 3 and runs to the end.
                  EnableStep(steps, next + 1, enable);
                });
    // Leaves after a single call; the rest waits for its answer.
    return;
  }
  // Before the focus moves, because this is what shows and enables the opposite button.
  UpdateRuleControls();
  if (HWND h = GetDlgItem(enable ? 1162 : 1161)) ::SetFocus(h);
}

void CRulesPage::DoDeleteRules() {
  const auto rows = Selected(m_rules);
  if (rows.empty()) return;
  // A single inherited rule in the selection stops the whole command, before the question is
  // asked.
  for (int row : rows)
    if (const auto* r = RuleOf(row); !r || !IsExplicit(*r)) return;
  if (!Ask(204)) return;
  std::vector<unsigned> ids;
  std::vector<std::shared_ptr<rarod::rule_t>> records;
  for (int row : rows) {
    const rarod::rule_t* r = RuleOf(row);
    ob_log::Info(ob_str::Format(
        "Access rule with source: '%s', target: '%s', user: '%s', protocol: '%s', source port: '%d', target port "
        "'%d' has been marked for remove.",
        ToUtf8(r->source), ToUtf8(r->target), ToUtf8(r->user),
        ToUtf8(console::CAccessRuleHelperImpl::Instance().GetProtocolName(static_cast<std::int32_t>(r->protocol))),
        r->source_port, r->target_port));
    ids.push_back(r->id);
    // Kept so that the answer can find the rows by record; the row numbers may have changed by
    // then.
    records.push_back(RecordOf(r));
  }
  // The list is frozen only while its rows go, after the answer: while the
  // call is out it paints as usual.
  m_calls.Run([ids] { cmidDeleteRules(ids); },
              [this, records](const console::CCallAnswer<void>& answer) {
                ::SendMessageW(m_rules, WM_SETREDRAW, FALSE, 0);
                try {
                  // The ids go out in one call, so a refusal throws here and leaves the rows as
                  // they are.
                  answer.Get();
                  m_fillingRules = true;
                  for (const auto& record : records) {
                    const int row = RowOfRule(record.get());
                    // The row goes first, then its record, as the row is drawn from the record.
                    if (row >= 0) ::SendMessageW(m_rules, LVM_DELETEITEM, static_cast<WPARAM>(row), 0);
                    std::erase_if(m_ruleRecords, [&record](const auto& r) { return r == record; });
                  }
                  m_fillingRules = false;
                } catch (const std::exception& e) {
                  m_fillingRules = false;
                  ShowError(160, e);
                }
                ::SendMessageW(m_rules, WM_SETREDRAW, TRUE, 0);
                ::InvalidateRect(m_rules, nullptr, TRUE);
                UpdateTargetControls();
                ::SetFocus(m_rules);
              });
}

// Turns a row's raw pointer into shared ownership for use across a call. Only addresses are
// compared, and null comes back when the record is not held.
std::shared_ptr<rarod::rule_t> CRulesPage::RecordOf(const rarod::rule_t* rule) const {
  if (!rule) return nullptr;
  for (const auto& r : m_ruleRecords)
    if (r.get() == rule) return r;
  return nullptr;
}

// ---- Commands on servers

void CRulesPage::NotifyTargetsChanged() {
  if (!m_seams.sendToPage) return;
  for (int page : {1271, 172, 173, 250}) m_seams.sendToPage(page, 0, L"");
}

void CRulesPage::OnAddServer() {
  if (!m_model.AddServer(m_hWnd, m_resources)) return;
  // A server just added is the last of the model's records. Saving its name as the selection makes
  // FillTargets select it alone, and its focus loads its rules; if the search text hides it,
  // nothing is selected.
  const std::wstring added = m_model.Targets().back()->name;
  m_savedTargets = {{added, LVIS_SELECTED | LVIS_FOCUSED}};
  FillTargets();
  NotifyTargetsChanged();
  UpdateTargetControls();
}

// Gives shared ownership of the record behind a row, so that an answer can still write to it after
// the servers have been read again.
std::shared_ptr<rarod::target_t> CRulesPage::HeldTarget(const rarod::target_t* target) {
  if (!target) return nullptr;
  for (const auto& t : m_model.Targets())
    if (t.get() == target) return t;
  return nullptr;
}

// The counterpart of RowOfRule for the server list: it searches m_rows, since the owner data list
// itself knows no records. -1 when the record has no row, for instance under a search text that
// hides it.
int CRulesPage::RowOfTarget(const rarod::target_t* target) const {
  for (std::size_t row = 0; row < m_rows.size(); ++row)
    if (m_rows[row].record == target) return static_cast<int>(row);
  return -1;
}

void CRulesPage::DoEditServer() {
  const auto rows = Selected(m_targets);
  rarod::target_t* target = rows.empty() ? nullptr : TargetOf(rows.front());
  if (target) {
    const std::uint32_t type = static_cast<std::uint32_t>(target->type);
    // Servers with markers have no name or description dialog; the command opens the marker dialog
    // for them instead.
    if (HasMarker(type)) return DoSetMarkers();
    if (type == 2) return;
    kelvo_users::CAddServerDlg dialog(210, target->name, target->description, m_resources);
    if (dialog.DoModal(m_hWnd) == IDOK) {
      ob_log::Info(ob_str::Format("Updating '%s' server name (description).", ToUtf8(target->name)));
      // A changed name sets 1 and a changed description 2: both changed give 3, and an OK with
      // nothing changed still goes out with 0.
      const unsigned flags = (dialog.GetServerName() != target->name ? 0x1u : 0u) |
                             (dialog.GetAnnotation() != target->description ? 0x2u : 0u);
      // The change goes out on the page's worker; the row takes the new name
      // and annotation when it answers, found by its record (held till then).
      std::shared_ptr<rarod::target_t> record = HeldTarget(target);
      m_calls.Run(
          [flags, name = target->name, newName = dialog.GetServerName(), annotation = dialog.GetAnnotation()] {
            cmidChangeTargetName(flags, name, newName, annotation);
          },
          [this, record, newName = dialog.GetServerName(), annotation = dialog.GetAnnotation()](
              const console::CCallAnswer<void>& answer) {
            try {
              answer.Get();
              if (record) {
                // Written only after the daemon has agreed, and also when the record has no row at
                // the moment.
                record->name = newName;
                record->description = annotation;
                if (const int row = RowOfTarget(record.get()); row >= 0) {
                  SetTargetRow(row, *record);
                  // Selecting the row anew reports its focus, and a changed name then differs from
                  // m_current, so the rules are read under the new name.
                  SelectOnly(m_targets, row);
                }
              }
              ob_log::Info("Server information has been successfully updated.");
              NotifyTargetsChanged();
            } catch (const std::exception& e) {
              ShowError(233, e);
            }
            UpdateTargetControls();
          });
      return;
    }
  }
  UpdateTargetControls();
}

void CRulesPage::OnRemoveServers() {
  std::vector<std::wstring> names;
  for (int row : Selected(m_targets))
    if (const auto* t = TargetOf(row)) names.push_back(t->name);
  if (names.empty() || !Ask(204)) {
    ::SetFocus(m_targets);
    return;
  }
  ob_log::Info(ob_str::Format("Servers to remove: '%u'.", static_cast<unsigned>(names.size())));
  // The removal goes out on the page's worker; the servers leave the list, the
  // others are told and the list is filled again when it answers.
  m_calls.Run([names] { cmidRemoveTargets(names); },
              [this, names](const console::CCallAnswer<void>& answer) {
                try {
                  answer.Get();
                  for (const auto& name : names) m_model.Cache().RemoveObject(name);
                  std::erase_if(m_model.Targets(), [&](const auto& t) {
                    return std::find(names.begin(), names.end(), t->name) != names.end();
                  });
                  NotifyTargetsChanged();
                } catch (const std::exception& e) {
                  ShowError(170, e);
                }
                // The rows point into the held records: list them again at once.
                FillTargets();
                // With no server listed, no row takes the focus and nothing would start a read;
                // this call puts up the caption for the empty rule list.
                if (m_rows.empty()) ReloadRules();
                UpdateTargetControls();
                ::SetFocus(m_targets);
              });
}

void CRulesPage::OnAddInfrastructureServers() {
  unsigned added = 0;
  kelvo_users::CredentialsSource credentials = [this](HWND parent) {
    return m_seams.credentials ? m_seams.credentials(parent) : std::nullopt;
  };
  kelvo_users::AddProtectedServers(m_hWnd, added, credentials, m_resources);
  if (added == 0) return UpdateTargetControls();
  // Saved by name before the read, because EnumTargets replaces the records the present rows point
  // to.
  SaveSelections();
  EnumTargets(false, [this] {
    FillTargets();
    NotifyTargetsChanged();
    UpdateTargetControls();
  });
}

void CRulesPage::DoSetMarkers() {
  std::vector<int> rows;
  std::vector<std::wstring> names;
  for (int row : Selected(m_targets))
    if (const auto* t = TargetOf(row); t && HasMarker(static_cast<std::uint32_t>(t->type))) {
      // The two lists run side by side: names[i] is the server in rows[i]. Selected servers whose
      // type has no markers are left out of both.
      rows.push_back(row);
      names.push_back(t->name);
    }
  if (!names.empty()) {
    try {
      console::CSetSmarkerDlg dialog(rarod::partaker_type_t::Hypervisor, names, m_resources);
      if (dialog.DoModal(::GetActiveWindow()) == IDOK) {
        const rarod::smarker_t marker = dialog.GetSelectedSmarker();
        for (std::size_t i = 0; i < rows.size(); ++i) {
          // The cache first, then the row: MakeTargetRow takes the level, categories and friends
          // from the cache, so the other order would show the old ones.
          m_model.Cache().UpdateObjectSmarker(names[i], marker.level, marker.friends, marker.categories);
          SetTargetRow(rows[i], *TargetOf(rows[i]));
        }
        if (m_seams.sendToPage) m_seams.sendToPage(250, 0, L"");
      }
    } catch (const std::exception& e) {
      ShowError(1220, e);
    }
  }
  UpdateTargetControls();
}

void CRulesPage::OnShowAudit() {
  const auto rows = Selected(m_targets);
  const rarod::target_t* target = rows.empty() ? nullptr : TargetOf(rows.front());
  if (!target) return;
  if (m_seams.sendToPage) m_seams.sendToPage(175, 2, target->name);
  ::PostMessageW(GetParent(), WM_USER + 1, 175, 0);
}

void CRulesPage::WriteExport(const std::vector<console::ExportRow>& rows, const std::wstring& path, unsigned filterIndex) {
  try {
    console::WriteExportFile(rows, path, console::GetExportSeparator(filterIndex));
  } catch (const std::exception& e) {
    ShowError(263, e);  // a file that could not be written is never reported as written
  }
}

void CRulesPage::DoExportTargets() {
  if (!m_seams.chooseExportFile) return;
  const auto choice = m_seams.chooseExportFile(m_hWnd);
  if (!choice) return;
  const auto& [path, selectedOnly, filterIndex] = *choice;
  std::vector<console::ExportRow> rows{{Ui(141), Ui(137), Ui(144), Ui(154), Ui(592)}};
  std::vector<int> listed;
  // Without the choice of selected rows, the rows on show are exported, so servers hidden by the
  // search text are not in the file.
  if (selectedOnly) listed = Selected(m_targets);
  else for (int row = 0; row < Rows(m_targets); ++row) listed.push_back(row);
  for (int row : listed)
    if (const auto* t = TargetOf(row)) rows.push_back(TargetExportRow(*t));
  WriteExport(rows, path, filterIndex);
}

void CRulesPage::DoExportRules() {
  if (!m_seams.chooseExportFile) return;
  const auto choice = m_seams.chooseExportFile(m_hWnd);
  if (!choice) return;
  const auto& [path, selectedOnly, filterIndex] = *choice;
  std::vector<int> listed;
  if (selectedOnly) listed = Selected(m_rules);
  else for (int row = 0; row < Rows(m_rules); ++row) listed.push_back(row);
  std::vector<const rarod::rule_t*> rules;
  for (int row : listed) rules.push_back(RuleOf(row));
  WriteExport(RulesExport({Ui(228), Ui(141), Ui(140), Ui(129), Ui(146), Ui(229), Ui(230), Ui(231), Ui(116), Ui(185),
                           Ui(186), Ui(232), Ui(236)},
                          rules),
              path, filterIndex);
}

void CRulesPage::ExportFocusedList() {
  // With the focus on anything but the server list, the rules are exported.
  if (::GetFocus() == m_targets) DoExportTargets();
  else DoExportRules();
}

void CRulesPage::RefreshAll() {
  // Saved before the prompt. Should it be declined, `then` still runs and fills the list from the
  // held servers with the same selection.
  SaveSelections();
  EnumTargets(true, [this] {
    FillTargets();
    UpdateTargetControls();
    UpdateAddServerControls();
  });
}

void CRulesPage::OnTextChanged(std::wstring text) {
  const std::wstring before = ob_console::FoldCase(m_searchText);
  m_searchText = std::move(text);
  const std::wstring now = ob_console::FoldCase(m_searchText);
  // Going from "esx" to "esx1" narrows the rows on show, as does any new text that contains the
  // old one. From "esx1" back to "esx", or from an empty text, the servers are listed anew. Both
  // texts are folded first, so a change of case alone also counts as containing.
  if (!before.empty() && now.find(before) != std::wstring::npos) {
    // A longer text lets through only rows the shorter one did: drop the rest
    // rather than listing every server again.
    NarrowTargets();
  } else {
    m_current.clear();
    FillTargets();  // the first row it selects loads that server's rules
  }
  if (m_current.empty()) ReloadRules();  // none listed: the empty list and its caption
  UpdateTargetControls();
}

void CRulesPage::NarrowTargets() {
  const ob_console::CLiteralMatcher search(m_searchText);
  // Cleared so that selecting the first row loads its rules even when that server was the current
  // one.
  m_current.clear();
  std::vector<STargetRow> rows;
  // The finished rows are moved over, which saves making their cells again and keeps their order,
  // so no new sort is needed. The moved entries stay hollow until ShowTargetRows replaces them.
  for (auto& row : m_rows)
    if (MatchesSearchText(search, *row.record)) rows.push_back(std::move(row));
  ShowTargetRows(std::move(rows), {});
  if (!m_rows.empty()) SelectOnly(m_targets, 0);
}

void CRulesPage::RunQuickStartWizard() {
  if (m_quickStartOffered) return;
  // Set before the question goes out: the page can be shown again while the answer is pending, and
  // the wizard must come up once at most.
  m_quickStartOffered = true;
  // Whether to offer it is read on the page's worker; the wizard, the servers
  // read again and the offer switched off follow the answer.
  m_calls.Run([] { return static_cast<bool>(cmidRunQuickStartWizard()); },
              [this](const console::CCallAnswer<bool>& answer) {
                try {
                  if (!answer.Get() || !m_seams.quickStart) return;
                  if (!m_seams.quickStart(m_hWnd)) return;
                  ::PostMessageW(GetParent(), WM_USER + 1, 173, 0);
                  RefreshAll();
                  // Reached only when the wizard answered true; after a refusal or an error the
                  // daemon's offer is left on.
                  m_calls.Run([] { cmidTurnOnQuickStartWizard(false); },
                              [this](const console::CCallAnswer<void>& off) {
                                try {
                                  off.Get();
                                } catch (const std::exception& e) {
                                  ShowError(125, e);
                                }
                              });
                } catch (const std::exception& e) {
                  ShowError(125, e);
                }
              });
}

void CRulesPage::OnPageShown() {
  const auto rest = [this] {
    RunQuickStartWizard();
    UpdateAddServerControls();
  };
  if (!m_dirty) return rest();
  // Marked stale by another page: the servers read again, then their rules,
  // then the rest, each after the one before has answered.
  m_dirty = false;
  SaveSelections();
  EnumTargets(false, [this, rest] {
    FillTargets();
    ReloadRules();
    UpdateTargetControls();
    // FillTargets and ReloadRules have only started their reads at this point, so the rest waits
    // until no call is out.
    m_calls.WhenIdle(rest);
  });
}

bool CRulesPage::Receive(const console::ConsoleMessage& message) {
  if (message.type == 0) {
    // Only noted: the servers are read again when the page is next shown, so several such messages
    // cost one read.
    m_dirty = true;
    return true;
  }
  if (message.type == 1) {
    UpdateAddServerControls();
    return true;
  }
  ShowError(0, std::runtime_error("Not implemented."));
  return false;
}

bool CRulesPage::PreTranslateMessage(MSG* message) {
  if (!message) return false;
  // The search box is asked first, so its own dialog keys work while it has the focus; the
  // shortcuts of the page come after it.
  if (m_search.m_hWnd && ::IsDialogMessageW(m_search.m_hWnd, message)) return true;
  // The high bit of GetKeyState tells that Ctrl is down. The window test limits the shortcut to
  // messages for this page and its children.
  if (message->message == WM_KEYDOWN && message->wParam == 'E' && (::GetKeyState(VK_CONTROL) & 0x8000) &&
      (message->hwnd == m_hWnd || ::IsChild(m_hWnd, message->hwnd))) {
    ExportFocusedList();
    return true;
  }
  return console::PreTranslatePageMessage(*message, m_hWnd);
}

// ---- Messages

void CRulesPage::ShowError(unsigned textId, const std::exception& error, bool shown) {
  const std::wstring text = textId ? Ui(textId) : std::wstring();
  ob_log::Error(ob_str::Format("%s: %s", ToUtf8(text), ob::GetExceptionText(error)));
  if (!shown) return;
  ob_ctl::ShowWzdMessage(m_hWnd, text.empty() ? ErrorText(error) : text + L"\r\n\r\n" + ErrorText(error),
                         ob_ctl::LoadAppTitle(), MB_ICONERROR);
}

bool CRulesPage::Ask(unsigned textId) {
  return ob_ctl::ShowWzdMessage(m_hWnd, Ui(textId), ob_ctl::LoadAppTitle(), MB_YESNO | MB_ICONQUESTION) == IDYES;
}

std::wstring CRulesPage::Text(int id) const {
  wchar_t buffer[512] = {};
  ::GetDlgItemTextW(m_hWnd, id, buffer, 512);
  return buffer;
}

std::vector<std::vector<std::wstring>> CRulesPage::TargetRows() const {
  std::vector<std::vector<std::wstring>> out;
  for (const auto& row : m_rows) out.push_back(row.cells);
  return out;
}

std::vector<std::vector<std::wstring>> CRulesPage::RuleRows() const {
  std::vector<std::vector<std::wstring>> out;
  for (int row = 0; row < Rows(m_rules); ++row) {
    std::vector<std::wstring> cells;
    // Reads what the list shows, for the seven columns set up in InitLists.
    for (int c = 0; c < 7; ++c) cells.push_back(Cell(m_rules, row, c));
    out.push_back(cells);
  }
  return out;
}

LRESULT CRulesPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  // Before anything that may start a call, since the answers come back through this window.
  m_calls.Attach(m_hWnd);
  RECT client{};
  GetClientRect(&client);
  m_initialSize = {client.right, client.bottom};
  for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    RECT r{};
    ::GetWindowRect(child, &r);
    ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&r), 2);
    // The rectangles come from the window in screen coordinates and are mapped to the page's own.
    // They are taken before the search box is created, so the walk meets only the controls of the
    // dialog itself, and OnSize works from these for as long as the page lives.
    m_initialRects[::GetDlgCtrlID(child)] = r;
  }
  InitLists();
  // If the search box cannot be created, its placeholder stays visible and is resized like the
  // other controls.
  if (m_search.Create(m_hWnd)) {
    const RECT place = m_initialRects[kSearchPlace];
    ::ShowWindow(GetDlgItem(kSearchPlace), SW_HIDE);
    m_search.MoveWindow(place.left, place.top, place.right - place.left, place.bottom - place.top, TRUE);
    m_search.ShowWindow(SW_SHOW);
  }
  ::SetDlgItemTextW(m_hWnd, 1023, Ui(182).c_str());
  UpdateTargetControls();
  UpdateAddServerControls();
  // Read before the loader starts, because Load looks at it from its own thread.
  m_updateOnStart = m_settings && m_settings->UpdateEsxDetailsOnStart();
  // Last of all: from here on the loader may ask the window thread to fill the lists, which have
  // to be set up by then.
  m_loader.Start(this);
  return TRUE;
}

LRESULT CRulesPage::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  // The column widths are taken here because the lists still exist while their parent handles
  // WM_DESTROY. A layout is stored only when CaptureColumnsLayout answers true.
  if (m_settings) {
    ob_console::ListColumnsLayout layout = m_settings->GetRulesTargetsList();
    if (m_targets && ob_console::CaptureColumnsLayout(layout, m_targets)) m_settings->UseRulesTargetsList(layout);
    layout = m_settings->GetRulesList();
    if (m_rules && ob_console::CaptureColumnsLayout(layout, m_rules)) m_settings->UseRulesList(layout);
  }
  m_calls.Close();  // an answer still out applies nothing
  m_loader.Stop();
  // Left unhandled so that the base class still gets the message.
  handled = FALSE;
  return 0;
}

LRESULT CRulesPage::OnSize(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  handled = FALSE;
  // A size message that comes before OnInitDialog has taken the rectangles has nothing to work
  // from.
  if (m_initialRects.empty()) return 0;
  const SIZE growth = ob_console::GrowthBeyond(m_initialSize, SIZE{LOWORD(lParam), HIWORD(lParam)});
  for (const auto& [id, r] : m_initialRects) {
    const int rule = ResizeRule(id);
    if (rule == 0) continue;
    // Reckoned from the first rectangle and not from the present one, so repeated resizing adds up
    // no errors, and going back to the first size brings back the first layout.
    const RECT to = ob_console::AnchoredRect(r, rule, growth);
    if (id == kSearchPlace && m_search.m_hWnd) {
      m_search.MoveWindow(to.left, to.top, to.right - to.left, to.bottom - to.top, TRUE);
      continue;
    }
    if (HWND child = GetDlgItem(id)) ::MoveWindow(child, to.left, to.top, to.right - to.left, to.bottom - to.top, TRUE);
  }
  return 0;
}

LRESULT CRulesPage::OnShown(UINT, WPARAM, LPARAM, BOOL&) {
  OnPageShown();
  return 0;
}

LRESULT CRulesPage::OnCallAnswered(UINT, WPARAM, LPARAM, BOOL&) {
  // The answers passed to m_calls.Run are carried out from here, on the window thread, which is
  // why they change lists and records without a lock.
  m_calls.Deliver();
  return 0;
}

LRESULT CRulesPage::OnSetCursor(UINT, WPARAM, LPARAM, BOOL& handled) {
  // While no call asks for the wait cursor the message stays unhandled, so the usual cursor is
  // set.
  handled = m_calls.SetCursorWhileBusy() ? TRUE : FALSE;
  return handled;
}

LRESULT CRulesPage::OnCommandMessage(UINT, WPARAM wp, LPARAM, BOOL& handled) {
  // Has to name the same ids as the switch in RunCommand: one missing here never reaches it, and
  // one missing there is swallowed without effect.
  static constexpr int kCommands[] = {1010, 1005, 1007, 1004, 1115, 1116, 1108, 1012,
                                      1013, 1001, 1002, 1003, 1161, 1162, 1446};
  const int id = LOWORD(wp), code = HIWORD(wp);
  // A button click carries code 0: 0x03E9 gives id 1001 and code 0. Other notifications with the
  // same id, such as a focus change, are passed on.
  handled = code == console::kRefreshCommand ||
            (code == 0 && std::find(std::begin(kCommands), std::end(kCommands), id) != std::end(kCommands));
  // Held back until no call is out, so a command does not work on lists that a pending answer is
  // about to change. By then the message is over, hence the copy of wp.
  if (handled) m_calls.WhenIdle([this, wp] { RunCommand(wp); });
  return 0;
}

void CRulesPage::RunCommand(WPARAM wp) {
  const int id = LOWORD(wp), code = HIWORD(wp);
  if (code == console::kRefreshCommand) {
    // Refreshing with the focus on the rules reads only the current server's rules; from anywhere
    // else the servers are read again as well.
    if (::GetFocus() == m_rules) {
      SaveSelections();
      ReloadRules();
      UpdateTargetControls();
    } else {
      RefreshAll();
    }
    return;
  }
  switch (id) {
    case 1010: OnAddServer(); break;
    case 1005: DoEditServer(); break;
    case 1007: OnRemoveServers(); break;
    case 1004: OnAddInfrastructureServers(); break;
    case 1115: DoExportTargets(); break;
    case 1116: DoExportRules(); break;
    case 1108: DoSetMarkers(); break;
    case 1012: RefreshAll(); break;
    case 1013:
      // Saved first, because ReloadRules empties the list at once and restores the selection only
      // with the answer.
      SaveSelections();
      ReloadRules();
      UpdateRuleControls();
      break;
    case 1001:
      DoAddRules();
      UpdateTargetControls();
      break;
    case 1002: DoDeleteRules(); break;
    case 1003:
      DoChangeRule();
      UpdateRuleControls();
      break;
    case 1161: EnableSelectedRules(true); break;
    case 1162: EnableSelectedRules(false); break;
    case 1446: OnShowAudit(); break;
    default: break;
  }
}

LRESULT CRulesPage::OnNotifyMessage(UINT, WPARAM, LPARAM lp, BOOL& handled) {
  const auto* header = reinterpret_cast<const NMHDR*>(lp);
  // Assumed handled, so that each branch can simply return; a notification that no branch takes
  // reaches the end, where this is undone.
  handled = TRUE;
  if (header->hwndFrom == m_targets) {
    if (header->code == LVN_GETDISPINFOW) {
      OnGetDispInfo(reinterpret_cast<NMLVDISPINFOW*>(lp));
      return 0;
    }
    if (header->code == LVN_ODSTATECHANGED) {
      // An owner data list reports a whole range of rows in one notification, as when a selection
      // is extended with Shift. No single row is named, so only the buttons and the count follow.
      if (!m_fillingTargets) UpdateTargetControls();
      return 0;
    }
    if (header->code == LVN_ITEMCHANGED) {
      OnTargetsItemChanged(*reinterpret_cast<const NMLISTVIEW*>(lp));
      return 0;
    }
    if (header->code == LVN_ITEMACTIVATE) {
      DoEditServer();
      return 0;
    }
    if (header->code == LVN_COLUMNCLICK) {
      // The list holds no rows of its own (owner data): the page sorts them.
      const int column = reinterpret_cast<const NMLISTVIEW*>(lp)->iSubItem;
      // A new column starts ascending. A second click on it finds the column the same and not
      // descending, so it sorts descending; a third turns it back to ascending.
      SortTargets(column, column == m_targetSortColumn && !m_targetSortDescending);
      return 0;
    }
    if (header->code == LVN_KEYDOWN && reinterpret_cast<const NMLVKEYDOWN*>(lp)->wVKey == VK_DELETE) {
      OnRemoveServers();
      return 0;
    }
    if (header->code == NM_CUSTOMDRAW) {
      LRESULT result = CDRF_DODEFAULT;
      // The list sends its custom draw questions to the parent. They are passed on to the
      // control's own handler, and its result has to be returned, as it tells the list how to go
      // on painting.
      m_targetList.ProcessWindowMessage(m_hWnd, WM_NOTIFY, header->idFrom, lp, result);
      return result;
    }
  } else if (header->hwndFrom == m_rules) {
    if (header->code == LVN_ITEMCHANGED) {
      const auto* change = reinterpret_cast<const NMLISTVIEW*>(lp);
      // Changes that leave the state as it was, and those the page causes itself while filling, do
      // not touch the buttons.
      if (!m_fillingRules && (change->uChanged & LVIF_STATE) && change->uNewState != change->uOldState)
        UpdateRuleControls();
      return 0;
    }
    if (header->code == LVN_ITEMACTIVATE) {
      // Held back like the commands in OnCommandMessage, so that a double click while a call is
      // out opens the dialog only after the answer has been applied.
      m_calls.WhenIdle([this] {
        DoChangeRule();
        UpdateRuleControls();
      });
      return 0;
    }
    if (header->code == LVN_KEYDOWN && reinterpret_cast<const NMLVKEYDOWN*>(lp)->wVKey == VK_DELETE) {
      m_calls.WhenIdle([this] { DoDeleteRules(); });
      return 0;
    }
    if (header->code == NM_CUSTOMDRAW) {
      LRESULT result = CDRF_DODEFAULT;
      m_ruleList.ProcessWindowMessage(m_hWnd, WM_NOTIFY, header->idFrom, lp, result);
      return result;
    }
  }
  handled = FALSE;
  return 0;
}

}  // namespace kelvo_rules
