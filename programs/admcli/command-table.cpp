/*
 * Runs a command from its table entry: the options are built and parsed, the daemon is connected
 * if the entry asks for it, required options are checked, and the handler gets the filled context;
 * registration binds each word to that path.
 */
#include "admcli/command-table.h"

#include "admcli/connect.h"
#include "admcli/registry.h"

namespace admcli {

void CCommandContext::Connect() { ConnectToRarod(m_map); }

void RunCommand(const SCommandEntry& entry, int argc, wchar_t** argv) {
  po::options_description options = Options(entry.caption);
  if (entry.authOptionsFirst) AddAuthOptions(options);
  if (entry.addOptions != nullptr) entry.addOptions(options);
  if (!entry.authOptionsFirst) AddAuthOptions(options);
  CCommandContext context;
  // False means that -H was answered, so the command ends without connecting.
  if (!ParseCommandArgs(argc, argv, options, context.m_map)) return;
  switch (entry.connect) {
    case EConnect::kNow:
      ConnectToRarod(context.m_map);
      break;
    case EConnect::kWithTask:
      ConnectToRarod(context.m_map, &context.m_taskAddress);
      break;
    case EConnect::kLater:
    case EConnect::kNever:
      break;
  }
  for (const std::string& name : entry.required) {
    if (context.m_map.count(name) == 0) ThrowRequired(name);
  }
  entry.run(context);
}

bool RegisterCommands(std::span<const SCommandEntry> table) {
  bool all = true;
  for (const SCommandEntry& entry : table) {
    for (const SCommandWord& word : entry.words) {
      // The table lives for the whole process (a static of its file).
      const SCommandEntry* const kept = &entry;
      // AddCommand stands left of && so that a word that fails does not keep later ones from being
      // registered.
      all = CModeRegistry::Instance().AddCommand(
                word.slot, word.word, word.description,
                [kept](int argc, wchar_t** argv) { RunCommand(*kept, argc, argv); }) &&
            all;
    }
  }
  return all;
}

}  // namespace admcli
