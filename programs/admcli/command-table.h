// The one preamble of a command: each command declares, in a table entry, its
// words, its caption, its own options, the options it cannot do without and how
// it connects; the preamble builds the option list (the command's options, then
// the connection options), parses it (answering -H), connects and checks the
// required options, and hands the command a parsed, connected context. The
// handler keeps only its own work.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "admcli/common-admcli.h"

namespace admcli {

// How the preamble connects the management connection.
enum class EConnect {
  kNow,       // before the required options are checked and the handler runs
  kWithTask,  // as kNow, keeping the daemon's task-status address in the context
  kLater,     // the handler calls Connect() itself, after its own earlier work
  kNever,     // the command works without the daemon
};

class CCommandContext {
 public:
  const po::variables_map& Map() const { return m_map; }
  bool Has(const std::string& name) const { return m_map.count(name) != 0; }
  // The option's value; a missing option throws "<name> required. ...".
  template <typename T>
  T Get(const std::string& name) const {
    T value{};
    ExtractArg(m_map, name, value);
    return value;
  }
  // The option's value, else the fallback.
  template <typename T, typename D>
  T Get(const std::string& name, const D& fallback) const {
    T value{};
    ExtractArg(m_map, name, value, fallback);
    return value;
  }
  // "<host>:<task-status port>" for EConnect::kWithTask.
  const std::string& TaskAddress() const { return m_taskAddress; }
  // Connects now (EConnect::kLater).
  void Connect();

 private:
  friend void RunCommand(const struct SCommandEntry& entry, int argc, wchar_t** argv);
  po::variables_map m_map;
  std::string m_taskAddress;
};

// One word a command is registered under.
struct SCommandWord {
  int slot;
  const char* word;
  const char* description;
};

struct SCommandEntry {
  std::vector<SCommandWord> words;
  const char* caption;
  // Adds the command's own options; null for none. The connection options follow.
  void (*addOptions)(po::options_description& options);
  // Checked in this order once the preamble has connected (or, for kLater, once
  // the arguments are parsed): "<name> required. Try -H flag for this command help".
  std::vector<std::string> required;
  EConnect connect;
  void (*run)(CCommandContext& context);
  // A few commands list the connection options before their own.
  bool authOptionsFirst = false;
};

// The preamble and the handler of one entry.
void RunCommand(const SCommandEntry& entry, int argc, wchar_t** argv);

// Registers every word of every entry; true so that a file can keep the result in
// a static.
bool RegisterCommands(std::span<const SCommandEntry> table);

}  // namespace admcli

// Registers a file's table from static initialisation.
#define ADMCLI_COMMAND_TABLE(table)                                                   \
  namespace {                                                                        \
  [[maybe_unused]] const bool ADMCLI_CONCAT(g_table_registered_, __LINE__) =          \
      ::admcli::RegisterCommands(std::span<const ::admcli::SCommandEntry>(table));   \
  }
