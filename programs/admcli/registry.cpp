/*
 * Turns a command line into a call of a registered handler. The constructor creates one CMode per
 * row of kSlots; AddCommand then files a handler under its slot's mode, and Run finds the mode and
 * passes the rest to CMode::Run, which finds the command. Command words are lower-cased when
 * stored and both words when looked up, so the names in kSlots must be written in lower case. The
 * maps have no lock, so registration must be over before other threads use them.
 */
#include "admcli/registry.h"

#include "commonlib/singleton.h"

#include "admcli/console.h"
#include "commonlib/format.h"
#include "commonlib/log/logger.h"

namespace admcli {

std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

namespace {

// A null word becomes an empty string. Letters outside A to Z stay as typed, and the result is
// UTF-8, the form the map keys are compared in.
std::string LowerWord(const wchar_t* word) {
  std::wstring w = word == nullptr ? L"" : word;
  for (wchar_t& c : w) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return Utf8(w);
}

struct SSlot {
  int slot;
  const char* name;
  const char* description;
};

// A mode exists only if it has a row here, whatever ModeSlot lists. The numbers need not be
// consecutive: a command added for 12, which has no row, is refused and logged as "Mode '12' not
// found".
constexpr SSlot kSlots[] = {
    {kVpxDrv, "vpx-drv", "VPX agent driver's rules management"},
    {kDeploy, "deploy", "deployment"},
    {kRules, "rules", "rules management"},
    {kTargets, "targets", "targets management"},
    {kPartakers, "partakers", "partakers management"},
    {kSmarkers, "smarkers", "security markers management"},
    {kUsers, "users", "users management"},
    {kVagent, "vagent", "ESX's Kelvo agents management (\"integrity\" is deprecated now)"},
    {kAudit, "audit", "audit management"},
    {kPolicies, "policies", "policies management"},
    {kSubnets, "subnets", "protected subnets management"},
    {kOptions, "options", "options management"},
    {kCluster, "cluster", "cluster management"},
    {kCommon, "common", "common operations"},
    {kVlans, "vlans", "vlans management"},
};

}  // namespace

bool CMode::AddCommand(const std::string& word, const std::string& description, CommandHandler handler) {
  // An existing entry is left alone by emplace, so the first handler registered for a word stays
  // in force.
  return m_commands.emplace(LowerAscii(word), std::make_pair(description, std::move(handler))).second;
}

void CMode::Run(int argc, wchar_t** argv) const {
  if (argc <= 1) {
    CConsoleModeGuard mode(kTextMode);
    PrintCommands();
    return;
  }
  const std::string word = LowerWord(argv[1]);
  const auto found = m_commands.find(word);
  if (found == m_commands.end()) {
    CConsoleModeGuard mode(kTextMode);
    Err() << "Unknown command " << word << "\n";
    Err().Flush();
    PrintCommands();
    return;
  }
  CConsoleModeGuard mode(kWideTextMode);
  // Each level drops one word. For `admcli rules add -x` the mode gets three arguments starting at
  // "rules", and the handler two, starting at "add".
  found->second.second(argc - 1, argv + 1);
}

void CMode::PrintCommands() const {
  Out() << "Available commands:\n";
  for (const auto& [word, entry] : m_commands) Out() << "    " << word << "\t- " << entry.first << "\n";
  Out().Flush();
}

void CMode::SearchCommands(const std::regex& pattern) const {
  CConsoleModeGuard mode(kTextMode);
  for (const auto& [word, entry] : m_commands) {
    if (std::regex_search(word, pattern) || std::regex_search(entry.first, pattern)) {
      Out() << "  " << Name() << " " << word << "\t- " << entry.first << "\n";
    }
  }
  Out().Flush();
}

CModeRegistry::CModeRegistry() {
  // Names go in first, because AddMode refuses a slot it cannot find in m_slots.
  for (const SSlot& slot : kSlots) m_slots[slot.slot] = slot.name;
  for (const SSlot& slot : kSlots) AddMode(slot.slot, slot.description);
}

CModeRegistry& CModeRegistry::Instance() { return ob::TSingleton<CModeRegistry>::Instance(); }

bool CModeRegistry::AddMode(int slot, const std::string& description) {
  const auto name = m_slots.find(slot);
  if (name == m_slots.end()) return false;
  return m_modes.emplace(name->second, std::make_shared<CMode>(name->second, description)).second;
}

bool CModeRegistry::AddCommand(int slot, const std::string& word, const std::string& description,
                               CommandHandler handler) {
  const auto name = m_slots.find(slot);
  const std::string modeName = name == m_slots.end() ? std::to_string(slot) : name->second;
  const auto mode = m_modes.find(modeName);
  if (mode == m_modes.end()) {
    ob_log::Print(1, "%s", ob_str::Format("Mode '%1%' not found", modeName).c_str());
    return false;
  }
  return mode->second->AddCommand(word, description, std::move(handler));
}

const CMode* CModeRegistry::Find(const std::string& name) const {
  const auto mode = m_modes.find(name);
  return mode == m_modes.end() ? nullptr : mode->second.get();
}

bool CModeRegistry::Run(int argc, wchar_t** argv) const {
  if (argc < 2) return false;
  std::string name = LowerWord(argv[1]);
  if (name == "search") {
    // A missing pattern is an empty one: it matches every command.
    Search(argc > 2 ? Utf8(argv[2]) : std::string());
    return true;
  }
  // The old mode word is replaced before the lookup, so it reaches the commands of vagent without
  // a mode of its own.
  if (name == "integrity") name = "vagent";
  const CMode* mode = Find(name);
  if (mode == nullptr) return false;
  mode->Run(argc - 1, argv + 1);
  return true;
}

void CModeRegistry::PrintModes() const {
  Out() << "Available modes:\n";
  for (const auto& [name, mode] : m_modes) {
    Out() << "  " << name << "\t- " << mode->Description() << "\n    ";
    mode->PrintCommands();
  }
  Out() << "You can use admcli search <regexp> for search command\n";
  Out().Flush();
}

void CModeRegistry::Search(const std::string& pattern) const {
  // Compiled once for all modes; a malformed pattern throws std::regex_error out of Run. Matching
  // is case-sensitive and may hit any part of a word or description, so "Add" does not find a
  // stored word such as "add".
  const std::regex expression(pattern);
  for (const auto& [name, mode] : m_modes) mode->SearchCommands(expression);
}

}  // namespace admcli
