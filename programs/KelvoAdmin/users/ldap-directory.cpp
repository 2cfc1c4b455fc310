/*
 * Reads an LDAP server for the domain, container and object pickers and turns its entries into
 * rows and records. CLdapDirectory queries over a new connection each time; its Browse methods
 * give CDirectoryListDlg a row source, and the dialog answers with indices into the vector behind
 * those rows, so rows and vector must keep the same order. CConfiguredDirectory stands in front:
 * it reads the registry, asks for a password when a bind account is set, keeps one CLdapDirectory
 * from first use and drops it when a browse throws.
 */
#include "ldap-directory.h"

#include <algorithm>
#include <cwctype>

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/registry.h"
#include "commonlib/shredder.h"
#include "commonlib/utf8.h"
#include "controls/wizard.h"
#include "platform/base/errors.h"
#include "platform/ui/user/metrics.h"

namespace kelvo_users {

namespace {

// The cast to unsigned char matters for UTF-8 text: std::tolower on a negative char is undefined.
std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// All or nothing: one part that is not "dc=" plus at least one character empties the whole result,
// so callers can use an empty string as "not a domain". The case of the values is kept and blanks
// after a comma are dropped: "DC=Ad, DC=Test" gives "Ad.Test".
std::wstring DomainOfDn(const std::string& dn) {
  std::wstring domain;
  std::size_t at = 0;
  while (at < dn.size()) {
    std::size_t comma = dn.find(',', at);
    if (comma == std::string::npos) comma = dn.size();
    std::string part = dn.substr(at, comma - at);
    while (!part.empty() && part.front() == ' ') part.erase(part.begin());
    if (part.size() < 4 || Lower(part.substr(0, 3)) != "dc=") return {};
    if (!domain.empty()) domain += L'.';
    domain += FromUtf8(part.substr(3));
    // After the last part comma equals dn.size(), so this steps past the end and stops the loop.
    at = comma + 1;
  }
  return domain;
}

std::string DnOfDomain(const std::wstring& domain) {
  std::string dn;
  const std::string text = ToUtf8(domain);
  std::size_t at = 0;
  // The last label sets at to text.size() + 1, which ends the loop. For "ad.test" at goes 0, 3, 8
  // and the result is "dc=ad,dc=test".
  while (at <= text.size()) {
    std::size_t dot = text.find('.', at);
    if (dot == std::string::npos) dot = text.size();
    if (!dn.empty()) dn += ',';
    dn += "dc=" + text.substr(at, dot - at);
    at = dot + 1;
  }
  return dn;
}

DirectoryObject ObjectFromEntry(const LdapEntry& entry, const std::string& server) {
  DirectoryObject o;
  o.adsPath = FromUtf8("LDAP://" + server + "/" + entry.dn);
  const auto classes = entry.Texts("objectClass");
  const auto has = [&](const char* c) {
    return std::any_of(classes.begin(), classes.end(), [&](const std::string& v) { return Lower(v) == Lower(c); });
  };
  // The order decides: a computer's entry usually lists "user" among its classes too, so testing
  // "user" first would turn computers into users. With none of the three, the last class listed is
  // taken.
  if (has("computer")) o.objectClass = L"computer";
  else if (has("user")) o.objectClass = L"user";
  else if (has("inetOrgPerson")) o.objectClass = L"inetOrgPerson";
  else if (!classes.empty()) o.objectClass = FromUtf8(classes.back());
  o.samAccountName = FromUtf8(entry.Text("sAMAccountName"));
  const std::string uac = entry.Text("userAccountControl");
  // Only one to ten digits are converted, so std::stoull can neither throw on odd text nor
  // overflow; anything else leaves the field as DirectoryObject initialises it.
  if (!uac.empty() && uac.find_first_not_of("0123456789") == std::string::npos && uac.size() <= 10)
    o.userAccountControl = static_cast<std::uint32_t>(std::stoull(uac));
  // The SID is binary and is taken as raw bytes; the text route of the other attributes would not
  // suit it.
  if (const LdapBytes* sid = entry.Get("objectSid")) o.objectSid = *sid;
  o.userPrincipalName = FromUtf8(entry.Text("userPrincipalName"));
  return o;
}

// For "iv" this is (kind) and (account, principal or common name starting with "iv"). An empty
// prefix returns the kinds alone, so an empty search field lists every object of the three
// classes.
LdapFilter PickerFilter(const std::string& prefix) {
  LdapFilter kinds = LdapFilter::Or({LdapFilter::Equals("objectClass", "user"),
                                     LdapFilter::Equals("objectClass", "inetOrgPerson"),
                                     LdapFilter::Equals("objectClass", "computer")});
  if (prefix.empty()) return kinds;
  return LdapFilter::And({kinds, LdapFilter::Or({LdapFilter::Prefix("sAMAccountName", prefix),
                                                 LdapFilter::Prefix("userPrincipalName", prefix),
                                                 LdapFilter::Prefix("cn", prefix)})});
}

// ---- The list dialog

CDirectoryListDlg::CDirectoryListDlg(std::wstring caption, Source source, bool several, HINSTANCE resources)
    : CUsersDialog(IDD, resources), m_caption(std::move(caption)), m_source(std::move(source)), m_several(several) {}

void CDirectoryListDlg::OnInit() {
  CentreOnOwner();
  SetWindowTextW(Hwnd(), m_caption.c_str());
  HWND list = Item(5063);
  // The style is added before Fill inserts rows, so a single-choice list never holds more than one
  // selected row.
  if (!m_several) SetWindowLongPtrW(list, GWL_STYLE, GetWindowLongPtrW(list, GWL_STYLE) | LVS_SINGLESEL);
  RECT r{};
  ::GetClientRect(list, &r);
  LVCOLUMNW column{};
  column.mask = LVCF_WIDTH;
  // Leaves room for the vertical scroll bar, so that its appearance on a long list does not force
  // a horizontal one: a client width of 300 with a bar of 17 gives a column of 283.
  column.cx = r.right - r.left - GetSystemMetrics(SM_CXVSCROLL);
  SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
  Fill();
}

// Replaces the rows with what the source gives for the current search text. A std::exception from
// the source is shown here and goes no further, so the dialog stays open with an empty list and
// another search can be tried.
void CDirectoryListDlg::Fill() {
  HWND list = Item(5063);
  SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
  std::vector<std::wstring> rows;
  try {
    rows = m_source(GetText(5061));
  } catch (const std::exception& e) {
    Message(Ui(567), MB_ICONERROR, FromUtf8(ob::GetExceptionText(e)), true);
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = static_cast<int>(i);
    item.pszText = const_cast<wchar_t*>(rows[i].c_str());
    // The row carries its index in the source's result; OnCommand reads this value back instead of
    // relying on the row's position.
    item.lParam = static_cast<LPARAM>(i);
    SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
  }
  // The new rows start unselected, so OK stays off until OnNotify sees a selection.
  Enable(IDOK, false);
}

bool CDirectoryListDlg::OnNotify(NMHDR* header, LRESULT&) {
  if (header->idFrom == 5063 && header->code == LVN_ITEMCHANGED) {
    // Counts the selection afresh, because a change notice may mean that a row was gained or lost,
    // or that something other than selection changed.
    Enable(IDOK, SendMessageW(Item(5063), LVM_GETSELECTEDCOUNT, 0, 0) > 0);
    return true;
  }
  return false;
}

bool CDirectoryListDlg::OnCommand(int id, int code) {
  if (id == 5062 && code == BN_CLICKED) {
    Fill();
    return true;
  }
  if (id == IDOK) {
    m_chosen.clear();
    HWND list = Item(5063);
    // Starting from -1 makes the search begin at the first row, and -1 also comes back when no
    // selected row is left. With rows 1 and 3 selected, row goes -1, 1, 3, -1.
    for (int row = -1; (row = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(row),
                                                              LVNI_SELECTED))) >= 0;) {
      LVITEMW item{};
      item.mask = LVIF_PARAM;
      item.iItem = row;
      SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
      m_chosen.push_back(static_cast<int>(item.lParam));
    }
    // OK without a selection is swallowed and the dialog stays open, so a dialog ended with IDOK
    // has at least one chosen index.
    if (!m_chosen.empty()) End(IDOK);
    return true;
  }
  return false;
}

// ---- The directory

std::unique_ptr<CLdapConnection> CLdapDirectory::Open() const {
  // The caller owns the connection, and it goes when the caller returns. Without a bind account no
  // bind is sent and the session is anonymous.
  auto c = std::make_unique<CLdapConnection>(m_settings.host, m_settings.port, m_settings.tls);
  if (!m_settings.bindDn.empty()) c->Bind(m_settings.bindDn, m_settings.password);
  return c;
}

std::vector<std::wstring> CLdapDirectory::Domains() {
  auto c = Open();
  // A base search at the empty name reads the server's root entry, which lists the naming
  // contexts. Contexts such as "cn=schema,dc=ad" are dropped by DomainOfDn.
  const auto root = c->Search("", LdapScope::kBase, LdapFilter::Present("objectClass"), {"namingContexts"}, 1);
  std::vector<std::wstring> out;
  for (const auto& e : root)
    for (const auto& context : e.Texts("namingContexts"))
      if (auto d = DomainOfDn(context); !d.empty()) out.push_back(d);
  // Sorting also settles which domain FindObjects takes as its default base.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::wstring> CLdapDirectory::Containers(const std::wstring& domain) {
  auto c = Open();
  // "1.1" is the LDAP way to ask for no attributes: only the names of the entries are used.
  const auto entries = c->Search(DnOfDomain(domain), LdapScope::kSubtree,
                                 LdapFilter::Or({LdapFilter::Equals("objectClass", "organizationalUnit"),
                                                 LdapFilter::Equals("objectClass", "container")}),
                                 {"1.1"});
  std::vector<std::wstring> out;
  for (const auto& e : entries) out.push_back(FromUtf8("LDAP://" + m_settings.host + "/" + e.dn));
  std::sort(out.begin(), out.end());
  return out;
}

// Without a configured base the first domain in sorted order is searched, which costs a second
// connection through Domains. A server that names no domain is an error, not an empty result.
std::vector<DirectoryObject> CLdapDirectory::FindObjects(const std::wstring& prefix) {
  std::string base = m_settings.baseDn;
  if (base.empty()) {
    const auto domains = Domains();
    if (domains.empty()) ob::ThrowError(E_FAIL, "The directory names no domain.", OB_WHERE);
    base = DnOfDomain(domains.front());
  }
  auto c = Open();
  const auto entries = c->Search(base, LdapScope::kSubtree, PickerFilter(ToUtf8(prefix)),
                                 {"objectClass", "sAMAccountName", "userAccountControl", "objectSid", "userPrincipalName"});
  std::vector<DirectoryObject> out;
  for (const auto& e : entries) out.push_back(ObjectFromEntry(e, m_settings.host));
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.adsPath < b.adsPath; });
  return out;
}

std::optional<std::wstring> CLdapDirectory::BrowseDomain(HWND parent) {
  std::vector<std::wstring> domains;
  // The source refills domains on each search and returns a copy as rows, so the chosen index fits
  // the vector. The search text is not used.
  CDirectoryListDlg dialog(UsersText(m_resources, 141), [&](const std::wstring&) { return domains = Domains(); }, false,
                           m_resources);
  if (dialog.DoModal(parent) != IDOK || dialog.Chosen().empty()) return std::nullopt;
  return domains.at(static_cast<std::size_t>(dialog.Chosen().front()));
}

std::optional<std::wstring> CLdapDirectory::BrowseContainer(HWND parent, const std::wstring& domain) {
  std::vector<std::wstring> containers = Containers(domain);  // a failure reaches the caller (its message 567)
  CDirectoryListDlg dialog(UsersText(m_resources, 565), [&](const std::wstring&) { return containers; }, false,
                           m_resources);
  if (dialog.DoModal(parent) != IDOK || dialog.Chosen().empty()) return std::nullopt;
  return containers.at(static_cast<std::size_t>(dialog.Chosen().front()));
}

std::optional<std::vector<DirectoryObject>> CLdapDirectory::PickObjects(HWND parent) {
  std::vector<DirectoryObject> found;
  CDirectoryListDlg dialog(UsersText(m_resources, 568),
                           [&](const std::wstring& search) {
                             // found must be replaced by the same call that makes the rows, since
                             // the chosen indices refer to the latest search.
                             found = FindObjects(search);
                             std::vector<std::wstring> rows;
                             for (const auto& o : found)
                               rows.push_back(o.userPrincipalName.empty() ? o.samAccountName : o.userPrincipalName);
                             return rows;
                           },
                           true, m_resources);
  if (dialog.DoModal(parent) != IDOK) return std::nullopt;
  std::vector<DirectoryObject> picked;
  for (int i : dialog.Chosen()) picked.push_back(found.at(static_cast<std::size_t>(i)));
  return picked;
}

// ---- The directory the machine's settings name

std::optional<LdapSettings> CConfiguredDirectory::ReadSettings() {
  std::wstring host, baseDn, bindDn, caFile;
  DWORD tls = 1, port = 0;
  try {
    CRegistryKey key(L"SOFTWARE\\Orbeline\\Kelvo\\Directory", HKEY_LOCAL_MACHINE, KEY_READ, false);
    key.GetValue(std::wstring(L"Host"), host);
    key.GetValue(std::wstring(L"Tls"), tls);
    key.GetValue(std::wstring(L"Port"), port);
    key.GetValue(std::wstring(L"CaFile"), caFile);
    key.GetValue(std::wstring(L"BaseDn"), baseDn);
    key.GetValue(std::wstring(L"BindDn"), bindDn);
  } catch (const std::exception&) {
    return std::nullopt;  // no key: no directory
  }
  if (host.empty()) return std::nullopt;
  LdapSettings settings;
  settings.host = ToUtf8(host);
  settings.tls = {tls != 0, ToUtf8(caFile)};
  // Port 0 or one above 65535 counts as not set: 70000 with Tls 1 gives 636, and with Tls 0 gives
  // 389.
  settings.port = port != 0 && port <= 65535 ? static_cast<int>(port) : (tls != 0 ? 636 : 389);
  settings.baseDn = ToUtf8(baseDn);
  settings.bindDn = ToUtf8(bindDn);
  return settings;
}

// The pointer belongs to m_directory and lasts until Run resets it. Null means that the user
// declined or has already been shown why.
CLdapDirectory* CConfiguredDirectory::Get(HWND parent) {
  if (m_directory) return m_directory.get();
  const HINSTANCE resources = m_resources ? m_resources() : nullptr;
  std::optional<LdapSettings> settings = ReadSettings();
  if (!settings) {
    // A failure before the picker is only logged by the commands: say here why
    // nothing opens.
    ob_log::Warning("No directory is configured (SOFTWARE\\Orbeline\\Kelvo\\Directory, Host).");
    ob_ctl::ShowWzdMessage(parent, UsersText(resources, 567) + L"\r\n\r\nNo directory is configured.",
                           UsersText(resources, 128), MB_ICONERROR);
    return nullptr;
  }
  if (!settings->bindDn.empty()) {
    // No asker counts as declined. The account given replaces the one from the registry, which
    // only serves as the proposal.
    const auto given = m_ask ? m_ask(parent, FromUtf8(settings->host), FromUtf8(settings->bindDn)) : std::nullopt;
    if (!given) return nullptr;
    settings->bindDn = ToUtf8(given->first);
    std::wstring typed(given->second.begin(), given->second.end());
    settings->password = ToUtf8(typed);
    // Wipes the temporary wide copy; the UTF-8 password stays in the settings because each new
    // connection binds again.
    ob_str::Shred(typed);
  }
  // Taken before the settings are moved into the directory, after which they can no longer be
  // read.
  const bool bound = !settings->bindDn.empty();
  auto directory = std::make_unique<CLdapDirectory>(std::move(*settings), resources);
  if (bound) {
    // The bind tried at once: a mistyped password is said now and asked again
    // next time, rather than kept for the run behind every search.
    try {
      (void)directory->Domains();
    } catch (const std::exception& e) {
      ob_log::Error(ob::GetExceptionText(e));
      ob_ctl::ShowWzdMessage(parent, UsersText(resources, 567) + L"\r\n\r\n" + FromUtf8(ob::GetExceptionText(e)),
                             UsersText(resources, 128), MB_ICONERROR);
      return nullptr;
    }
  }
  // Stored only after the trial succeeded, so a failure above leaves nothing behind and the next
  // call starts over.
  m_directory = std::move(directory);
  return m_directory.get();
}

// The return type is the browser's own optional, so "no directory" reaches the caller as the same
// empty answer as a cancelled dialog. A cancel keeps the directory; only an exception drops it.
template <typename Browse>
auto CConfiguredDirectory::Run(HWND parent, Browse browse) -> decltype(browse(std::declval<CLdapDirectory&>())) {
  CLdapDirectory* d = Get(parent);
  if (!d) return std::nullopt;
  try {
    return browse(*d);
  } catch (...) {
    // A refused bind (a mistyped password) or a directory gone: the next use
    // reads the settings and asks again rather than keep what failed.
    m_directory.reset();
    throw;
  }
}

std::optional<std::wstring> CConfiguredDirectory::BrowseDomain(HWND parent) {
  return Run(parent, [parent](CLdapDirectory& d) { return d.BrowseDomain(parent); });
}

std::optional<std::wstring> CConfiguredDirectory::BrowseContainer(HWND parent, const std::wstring& domain) {
  // domain can be captured by reference because Run calls the lambda before it returns.
  return Run(parent, [parent, &domain](CLdapDirectory& d) { return d.BrowseContainer(parent, domain); });
}

std::optional<std::vector<DirectoryObject>> CConfiguredDirectory::PickObjects(HWND parent) {
  return Run(parent, [parent](CLdapDirectory& d) { return d.PickObjects(parent); });
}

}  // namespace kelvo_users
