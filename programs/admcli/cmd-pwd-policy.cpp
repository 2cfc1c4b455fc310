// The default password policy of the managed principals ("users get-pwd-pol",
// "users set-pwd-pol"): read as a whole, changed field by field, written back
// whole.
#include <cstdint>

#include "admcli/command-table.h"
#include "admcli/common-admcli.h"
#include "admcli/console.h"
#include "admcli/registry.h"
#include "cmid/cmid.h"

namespace admcli {
namespace {

const char kGetDescription[] = "print default password policies";
const char kSetDescription[] = "set default password policy";

// One row serves both commands: it supplies the option, the help text, the printed label and the
// member to read or write. A field added to the table is therefore printed and settable with no
// other change.
struct SPolicyField {
  // Long and short option name joined by a comma, the form boost program_options expects.
  const char* definition;
  const char* help;
  const wchar_t* label;
  // A pointer to member lets one loop reach a different field of the same record on each pass.
  std::int32_t rarod::pwd_policies_t::*field;
};

// In the order they are listed and printed; the record's leading word is none of them.
const SPolicyField kFields[] = {
    {"max-life,m", "max life (days)", L"Max life time: ", &rarod::pwd_policies_t::max_life},
    {"min-len,e", "min length (symbols)", L"Min length: ", &rarod::pwd_policies_t::min_length},
    {"min-classes,c", "min classes (symbols)", L"Min symbol class count: ", &rarod::pwd_policies_t::min_classes},
    {"hist-num,n", "hist num", L"History num: ", &rarod::pwd_policies_t::history},
    {"min-diff,d", "min differences (symbols)", L"Min difference: ", &rarod::pwd_policies_t::min_differences},
    {"max-inactivity,a", "inactivity disable age (days)", L"Inactivity disable age: ",
     &rarod::pwd_policies_t::max_inactivity},
    {"max-fail-logon,b", "max fail logon count", L"Max fail logon count: ",
     &rarod::pwd_policies_t::max_failed_logons},
};

// Parsed options are looked up by long name: "max-life,m" gives "max-life". Without a comma, find
// returns npos and substr keeps the whole text.
std::string LongName(const char* definition) {
  const std::string text = definition;
  return text.substr(0, text.find(','));
}

void GetPwdPolicies(CCommandContext&) {
  rarod::pwd_policies_t policies;
  cmidGetPwdPolicies(&policies);
  Out() << Endl;
  // The cast prints a stored -1 as 4294967295, the same number that the set command accepts for
  // it.
  for (const SPolicyField& f : kFields) Out() << f.label << static_cast<std::uint32_t>(policies.*f.field) << Endl;
  Out() << L"Done." << Endl;
}

void AddPolicyOptions(po::options_description& options) {
  auto add = options.add_options();
  // No option gets a default, because program_options stores a defaulted option as present and an
  // omitted field would then be overwritten.
  for (const SPolicyField& f : kFields) add(f.definition, po::value<std::uint32_t>(), f.help);
}

void SetPwdPolicies(CCommandContext& context) {
  rarod::pwd_policies_t policies;
  // The current record has to be read first: fields without an option, and the leading word that
  // has none, go back as they came. If this call fails, the write below is not reached.
  cmidGetPwdPolicies(&policies);
  for (const SPolicyField& f : kFields) {
    const std::string name = LongName(f.definition);
    // An argument of 4294967295 becomes -1 in the signed field.
    if (context.Has(name)) policies.*f.field = static_cast<std::int32_t>(context.Get<std::uint32_t>(name));
  }
  cmidSetPwdPolicies(policies);
}

// Both entries connect before the handler runs, so the handlers make their calls without
// connecting themselves.
const SCommandEntry kCommands[] = {
    {{{kUsers, "get-pwd-pol", kGetDescription}}, kGetDescription, nullptr, {}, EConnect::kNow, GetPwdPolicies},
    {{{kUsers, "set-pwd-pol", kSetDescription}}, kSetDescription, AddPolicyOptions, {}, EConnect::kNow, SetPwdPolicies},
};

}  // namespace
}  // namespace admcli

ADMCLI_COMMAND_TABLE(admcli::kCommands)
