// The default password policy of the managed principals ("users get-pwd-pol",
// "users set-pwd-pol"): read as a whole, changed field by field, written back
// whole.
#include <cstdint>

#include "admcli/common-admcli.h"
#include "admcli/connect.h"
#include "admcli/console.h"
#include "admcli/registry.h"
#include "cmid/cmid.h"

namespace admcli {
namespace {

const char kGetDescription[] = "print default password policies";
const char kSetDescription[] = "set default password policy";

struct SPolicyField {
  const char* definition;
  const char* help;
  const wchar_t* label;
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

std::string LongName(const char* definition) {
  const std::string text = definition;
  return text.substr(0, text.find(','));
}

void GetPwdPoliciesCmd(int argc, wchar_t** argv) {
  po::options_description options = Options(kGetDescription);
  AddAuthOptions(options);
  po::variables_map map;
  if (!ParseCommandArgs(argc, argv, options, map)) return;
  ConnectToRarod(map);
  rarod::pwd_policies_t policies;
  cmidGetPwdPolicies(&policies);
  Out() << Endl;
  for (const SPolicyField& f : kFields) Out() << f.label << static_cast<std::uint32_t>(policies.*f.field) << Endl;
  Out() << L"Done." << Endl;
}

void SetPwdPoliciesCmd(int argc, wchar_t** argv) {
  po::options_description options = Options(kSetDescription);
  auto add = options.add_options();
  for (const SPolicyField& f : kFields) add(f.definition, po::value<std::uint32_t>(), f.help);
  AddAuthOptions(options);
  po::variables_map map;
  if (!ParseCommandArgs(argc, argv, options, map)) return;
  ConnectToRarod(map);
  rarod::pwd_policies_t policies;
  cmidGetPwdPolicies(&policies);
  for (const SPolicyField& f : kFields) {
    const std::string name = LongName(f.definition);
    if (map.count(name) != 0) policies.*f.field = static_cast<std::int32_t>(map[name].as<std::uint32_t>());
  }
  cmidSetPwdPolicies(policies);
}

}  // namespace
}  // namespace admcli

ADMCLI_COMMAND(admcli::kUsers, "get-pwd-pol", admcli::kGetDescription, admcli::GetPwdPoliciesCmd)
ADMCLI_COMMAND(admcli::kUsers, "set-pwd-pol", admcli::kSetDescription, admcli::SetPwdPoliciesCmd)
