// The command line of the synchronisation wizard.
//
// Long options take two dashes ("--silent-mode true" or "--silent-mode=true"),
// short ones one ("-s true", "-strue"); an unambiguous beginning of a long name
// stands for it. No positional words; an unknown option, one given twice or a
// missing value is an error. The bool options need a value (true/yes/on/1,
// false/no/off/0).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rarod/records.h"

namespace forest {

inline constexpr std::int32_t kCommandLineError = static_cast<std::int32_t>(0x8000FFFF);

struct CForestOptions {
  std::wstring instance;
  std::wstring user;
  bool userGiven = false;
  rarod::Password password;
  bool passwordGiven = false;
  bool overwrite = false;
  bool silent = false;
  std::wstring report;
  std::int32_t mask = 7;
  std::wstring proxiesList;
  std::optional<std::wstring> proxiesUser;
  rarod::Password proxiesPassword;
  bool proxiesPasswordGiven = false;
};

// Parses the words (the program's arguments, without its name). The password
// values are moved into wiping strings and overwritten in `words` and in the
// parser's copies. Throws what the parser throws (std::exception).
CForestOptions ParseForestOptions(std::vector<std::wstring>& words);

// The usage "--help" prints: the options with their short forms and defaults.
std::string ForestUsage();

// Whether the words ask for the silent mode; a line that does not parse counts
// as interactive.
bool AsksSilentMode(const std::vector<std::wstring>& words);

// The indexes of the words that carry a password value ("-p x", "-px",
// "--pwd=x", "--pwd x", and the same for "proxies-user-pwd"), and for each the
// offset where the value starts inside the word.
std::vector<std::pair<std::size_t, std::size_t>> PasswordWords(const std::vector<std::string>& words);

// Overwrites the password values in the program's own argument memory.
void WipePasswordArguments(int argc, char** argv);

// The exit code of a rejected command line: a CObError's code, else 0x8000FFFF.
std::int32_t CommandLineErrorCode(const std::exception& e);

}  // namespace forest
