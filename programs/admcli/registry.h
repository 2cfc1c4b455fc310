// The modes of the tool and the commands each holds: `admcli <mode> <command>
// [options]` and `admcli search <regexp>`. Command modules add their commands from
// their static initialisers (ADMCLI_COMMAND), so the registry is complete before
// main runs; it is created by the first registration and lives to process exit.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <utility>

namespace admcli {

// A handler gets the argument vector from its command word on.
using CommandHandler = std::function<void(int argc, wchar_t** argv)>;

// The registry's slot numbers.
enum ModeSlot : int {
  kVpxDrv = 0,
  kDeploy = 1,
  kRules = 2,
  kTargets = 3,
  kPartakers = 4,
  kSmarkers = 5,
  kUsers = 6,
  kVagent = 7,
  kAudit = 8,
  kPolicies = 9,
  kSubnets = 10,
  kOptions = 11,
  kCluster = 13,
  kCommon = 14,
  kVlans = 15,
};

class CMode {
 public:
  CMode(std::string name, std::string description) : m_name(std::move(name)), m_description(std::move(description)) {}
  virtual ~CMode() = default;
  virtual const std::string& Name() const { return m_name; }
  virtual const std::string& Description() const { return m_description; }

  // The word lower-cased (A to Z); false when the mode holds it already.
  bool AddCommand(const std::string& word, const std::string& description, CommandHandler handler);
  // argv[0] is the mode word.
  void Run(int argc, wchar_t** argv) const;
  void PrintCommands() const;
  void SearchCommands(const std::regex& pattern) const;
  // For the tests and the listings: word -> {description, handler}.
  const std::map<std::string, std::pair<std::string, CommandHandler>>& Commands() const { return m_commands; }

 private:
  std::string m_name;
  std::string m_description;
  std::map<std::string, std::pair<std::string, CommandHandler>> m_commands;
};

class CModeRegistry {
 public:
  // The process-wide registry; std::logic_error "Dead Reference Detected" after it
  // was destroyed at exit.
  static CModeRegistry& Instance();

  bool AddMode(int slot, const std::string& description);
  bool AddCommand(int slot, const std::string& word, const std::string& description, CommandHandler handler);
  // True when the command line was a mode's (or "search"); false otherwise.
  bool Run(int argc, wchar_t** argv) const;
  void PrintModes() const;
  void Search(const std::string& pattern) const;
  const CMode* Find(const std::string& name) const;

  CModeRegistry();

 private:
  std::map<int, std::string> m_slots;
  std::map<std::string, std::shared_ptr<CMode>> m_modes;
};

// ASCII lower case: only A to Z change.
std::string LowerAscii(std::string text);

}  // namespace admcli

#define ADMCLI_CONCAT_IMPL(a, b) a##b
#define ADMCLI_CONCAT(a, b) ADMCLI_CONCAT_IMPL(a, b)
// Registers a handler under a word of a mode from static initialisation.
#define ADMCLI_COMMAND(slot, word, description, handler)                                          \
  namespace {                                                                                    \
  [[maybe_unused]] const bool ADMCLI_CONCAT(g_registered_, __LINE__) =                            \
      ::admcli::CModeRegistry::Instance().AddCommand((slot), (word), (description), (handler)); \
  }
