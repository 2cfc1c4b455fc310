/*
 * Builds a tree of installed software and writes it as one XML document. BuildInventory creates
 * the groups and fills them from the machine's uninstall keys in both registry views, the users'
 * hives and installer data, and the dpkg status file. AddEntry hangs each registry entry under its
 * parent, using registry key names as map keys; RekeyByName then changes those keys for output
 * order, so it has to come after all collecting. CollectInformation turns the finished tree into
 * XML through WriteItemElement and registers the file once it is written.
 */
#include <boost/regex.hpp>
#include <cwctype>
#include <fstream>
#include <optional>
#include <sstream>
#include <pugixml.hpp>
#include <vector>

#include "commonlib/registry.h"
#include "logsnap/collector-base.h"
#include "logsnap/output-files.h"
#include "logsnap/software-records.h"
#include "logsnap/readers.h"
#include "logsnap/sysinfo-collectors.h"

namespace fs = std::filesystem;

namespace logsnap {
namespace {

constexpr DWORD kView32 = KEY_READ | KEY_WOW64_32KEY;
constexpr DWORD kView64 = KEY_READ | KEY_WOW64_64KEY;
const wchar_t* const kUninstall = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Depth-first search below item, which is not tested itself; a direct child wins over a deeper
// one. The pointer stays valid while entries are added, because std::map does not move its nodes.
SoftwareItem* FindDeep(SoftwareItem& item, const std::wstring& key) {
  if (auto found = item.Children.find(key); found != item.Children.end()) return &found->second;
  for (auto& [k, child] : item.Children)
    if (auto* hit = FindDeep(child, key)) return hit;
  return nullptr;
}

// For a key already present the four text fields are overwritten, even by empty ones, but Children
// is kept. That lets a parent read after its child fill in the placeholder AddEntry made, without
// losing the child.
SoftwareItem& InsertOrUpdate(std::map<std::wstring, SoftwareItem>& children, const std::wstring& key,
                             const SoftwareItem& item) {
  auto [at, inserted] = children.emplace(key, item);
  if (!inserted) {
    at->second.Name = item.Name;
    at->second.Version = item.Version;
    at->second.InstallDate = item.InstallDate;
    at->second.Publisher = item.Publisher;
  }
  return at->second;
}

void AddEntry(SoftwareItem& group, const std::wstring& key, ISoftwareEntryReader& reader) {
  const std::wstring parent = reader.GetParentKeyName();
  SoftwareItem item;
  item.Publisher = reader.GetPublisher();
  item.InstallDate = reader.GetInstallDate();
  item.Version = reader.GetVersion();
  item.Name = reader.GetName();
  if (parent.empty()) {
    InsertOrUpdate(group.Children, key, item);
  } else if (SoftwareItem* found = FindDeep(group, parent)) {
    InsertOrUpdate(found->Children, key, item);
  } else {
    // The parent may come later in the enumeration or not exist at all. Its key name serves as
    // display name until a real entry with that key reaches the same level; if none does, the
    // placeholder is listed as it is.
    SoftwareItem placeholder;
    placeholder.Name = parent;
    InsertOrUpdate(InsertOrUpdate(group.Children, parent, placeholder).Children, key, item);
  }
}

// Re-keys every level by name so the document lists entries by name. Entries
// whose names meet keep their place side by side: none is dropped.
void RekeyByName(SoftwareItem& item) {
  for (auto& [key, child] : item.Children) RekeyByName(child);
  std::map<std::wstring, SoftwareItem> rekeyed;
  for (auto& [key, child] : item.Children) {
    // The old key is appended to keep equal names apart: DupA and DupB, both named Same, become
    // SameDupA and SameDupB. An entry whose key is its name, such as a package or a group, keeps
    // its key. The loop below matters because emplace would silently drop an entry whose new key
    // is taken.
    std::wstring newKey = key == child.Name ? key : child.Name + key;
    while (rekeyed.count(newKey)) newKey += L"\x01";
    rekeyed.emplace(std::move(newKey), std::move(child));
  }
  item.Children = std::move(rekeyed);
}

// A group element gets no attributes here, only children. The software flag picks the children's
// element name and lasts one level past a group: under Common, entries and their direct children
// are Software, anything deeper is Update. With the flag false every level is Update.
void WriteItemElement(pugi::xml_node parent, const char* name, const SoftwareItem& item, bool group, bool software) {
  pugi::xml_node element = parent.append_child(name);
  if (!group) {
    // Name is written even when empty, the other attributes only when they have text. pugixml
    // copies the string, so the temporary may die at the end of the statement.
    element.append_attribute("Name") = ToUtf8(item.Name).c_str();
    if (!item.Version.empty()) element.append_attribute("Version") = ToUtf8(item.Version).c_str();
    if (!item.InstallDate.empty()) element.append_attribute("InstallDate") = ToUtf8(item.InstallDate).c_str();
    if (!item.Publisher.empty()) element.append_attribute("Publisher") = ToUtf8(item.Publisher).c_str();
  }
  for (const auto& [key, child] : item.Children)
    WriteItemElement(element, software ? "Software" : "Update", child, false, group && software);
}

}  // namespace

CSoftwareCollector::CSoftwareCollector() { LOGSNAP_TRACE("logsnap::CSoftwareCollector::CSoftwareCollector"); }

void CSoftwareCollector::Initialize() {
  LOGSNAP_TRACE("logsnap::CSoftwareCollector::Initialize");
  InitializeFrame(false);
}

// An absent uninstall key adds nothing. An error while opening one entry ends the listing for this
// view, and the entries added before it remain.
void CSoftwareCollector::CollectUninstallEntries(SoftwareItem& root, DWORD view) {
  SoftwareItem& common = root.Children[L"Common"];
  try {
    std::vector<std::wstring> names;
    CRegistryKey(kUninstall, HKEY_LOCAL_MACHINE, view, false).EnumKeys(names);
    for (const auto& n : names) {
      CRegistryKey entry((std::wstring(kUninstall) + L"\\" + n).c_str(), HKEY_LOCAL_MACHINE, view, false);
      std::optional<CRegistryKey> product;
      try {
        // Installer product keys are named by the packed form of the GUID and are looked up in the
        // 64-bit view whichever view the entry came from. Failing to open one is normal, and the
        // reader then gets a null product.
        product.emplace((L"Software\\Classes\\Installer\\Products\\" + PackProductCode(n)).c_str(), HKEY_LOCAL_MACHINE,
                        kView64, false);
      } catch (const CObError&) {
      }
      CUninstallEntryReader reader(entry, product ? &*product : nullptr, n);
      if (reader.IsListed()) AddEntry(common, n, reader);
    }
  } catch (const CObError&) {
  }
}

void CSoftwareCollector::CollectUsersSoftware(SoftwareItem& root) {
  std::vector<std::wstring> users;
  try {
    CRegistryKey(L"", HKEY_USERS, KEY_READ, false).EnumKeys(users);
  } catch (const CObError&) {
    return;
  }
  SoftwareItem& group = root.Children[L"Users"];
  // Creates the user's node on the first listed entry, so a user without any gets no element in
  // the document.
  auto user = [&](const std::wstring& sid) -> SoftwareItem& {
    SoftwareItem& u = group.Children[sid];
    u.Name = sid;
    return u;
  };
  for (const auto& sid : users) {
    if (sid == L"S-1-5-18") continue;
    // Each view has its own try block, as has the installer data below, so a source missing for
    // this user does not hide the others.
    for (const DWORD view : {kView32, kView64}) {
      try {
        const std::wstring base = sid + L"\\" + kUninstall;
        std::vector<std::wstring> names;
        CRegistryKey(base.c_str(), HKEY_USERS, view, false).EnumKeys(names);
        for (const auto& n : names) {
          CRegistryKey entry((base + L"\\" + n).c_str(), HKEY_USERS, view, false);
          std::optional<CRegistryKey> product;
          try {
            product.emplace((L"Software\\Classes\\Installer\\Products\\" + PackProductCode(n)).c_str(),
                            HKEY_LOCAL_MACHINE, kView64, false);
          } catch (const CObError&) {
          }
          CUninstallEntryReader reader(entry, product ? &*product : nullptr, n);
          if (reader.IsListed()) AddEntry(user(sid), n, reader);
        }
      } catch (const CObError&) {
      }
    }
    try {
      const std::wstring base = L"Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\" + sid + L"\\Products";
      std::vector<std::wstring> products;
      CRegistryKey(base.c_str(), HKEY_LOCAL_MACHINE, kView64, false).EnumKeys(products);
      for (const auto& p : products) {
        CRegistryKey properties((base + L"\\" + p + L"\\InstallProperties").c_str(), HKEY_LOCAL_MACHINE, kView64, false);
        CInstallPropertiesReader reader(properties, p);
        if (reader.IsListed()) AddEntry(user(sid), p, reader);
      }
    } catch (const CObError&) {
    }
  }
}

void CSoftwareCollector::CollectPackages(SoftwareItem& root) {
  // The system's own packages (dpkg's status database), installed ones only.
  SoftwareItem& common = root.Children[L"Common"];
  std::ifstream status(MachineSourcePath("/var/lib/dpkg/status"));
  for (const SPackage& package : InstalledPackages(status)) {
    SoftwareItem item;
    item.Name = FromUtf8(package.name);
    item.Version = FromUtf8(package.version);
    item.Publisher = FromUtf8(package.maintainer);
    // Keyed by package name: a later record of the same name, or an uninstall entry with that key,
    // shares one item and the last writer's fields stand.
    InsertOrUpdate(common.Children, item.Name, item);
  }
}

SoftwareItem CSoftwareCollector::BuildInventory() {
  SoftwareItem root;
  // All three groups must exist even when empty, because CollectInformation fetches them with
  // at(), which throws on a missing key.
  for (const wchar_t* group : {L"Common", L"Users", L"Windows Updates"}) root.Children[group].Name = group;
  CollectUninstallEntries(root, kView32);
  // Read second, so where both views hold the same key the 64-bit values replace the 32-bit ones.
  CollectUninstallEntries(root, kView64);
  CollectUsersSoftware(root);
  CollectPackages(root);
  // This system has no update agent: the updates group stays empty.
  RekeyByName(root);
  return root;
}

void CSoftwareCollector::CollectInformation() {
  LOGSNAP_TRACE("logsnap::CSoftwareCollector::CollectInformation");
  CLogMessage scope(boost::format("Collecting %s...") % "list of installed software", "Finished.");
  try {
    CreateFolders(m_outputFolder);
  } catch (const fs::filesystem_error& e) {
    ReportFilesystemError(e);
    throw output_folder_creation_error(e);
  }
  const std::string notProvided = "List of installed software will not be provided.";
  // The folder error above stays outside Guarded so that it reaches the caller; inventory and XML
  // errors are handled inside.
  Guarded(notProvided, [&] {
    const SoftwareItem root = BuildInventory();
    pugi::xml_document document;
    pugi::xml_node top = document.append_child("InstalledSoftware");
    WriteItemElement(top, "Common", root.Children.at(L"Common"), true, true);
    WriteItemElement(top, "WindowsUpdates", root.Children.at(L"Windows Updates"), true, false);
    for (const auto& [sid, user] : root.Children.at(L"Users").Children) {
      WriteItemElement(top, "User", user, true, true);
      top.last_child().append_attribute("ID") = ToUtf8(sid).c_str();
    }
    const fs::path path = m_outputFolder / "Software_Information_Dump.xml";
    std::ostringstream text;
    document.save(text);
    // The document is complete in memory before the file is touched, and the path becomes a result
    // only if the write succeeds.
    if (WriteOutputFile(path, text.str())) {
      m_configuration->AddResultPath(ToWide(path));
    } else {
      CLogMessage(CLogMessage::Error,
                  boost::format("Cannot create output file for the list of installed software.\n%s") % notProvided);
    }
  });
}

}  // namespace logsnap
