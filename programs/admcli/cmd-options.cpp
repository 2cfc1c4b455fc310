// The mode "options": the server's options table and its operating mode.
#include <boost/locale.hpp>

#include <fstream>
#include <iterator>
#include <map>

#include "admcli/common-admcli.h"
#include "admcli/connect.h"
#include "admcli/console.h"
#include "admcli/registry.h"
#include "admcli/tables.h"
#include "cmid/cmid.h"
#include "commonlib/format.h"

namespace admcli {
namespace {

void GetOptionsCmd(int argc, wchar_t** argv) {
  po::options_description options = Options("gets options from configuration database");
  AddAuthOptions(options);
  po::options_description names = Options("Option names");
  names.add_options()("option-name",
                      po::wvalue<std::vector<std::wstring>>()->multitoken()->composing(), "option name");
  options.add(names);
  po::variables_map map;
  if (!ParseCommandArgs(argc, argv, options, map)) return;
  std::vector<std::wstring> wanted;
  ExtractArg(map, "option-name", wanted, std::vector<std::wstring>());
  ConnectToRarod(map);
  std::vector<rarod::option_t> answered;
  cmidGetOptions(wanted, &answered);
  Out() << L"Name \t\tValue" << Endl;
  for (const auto& option : answered) Out() << option.name << L"\t" << option.value << Endl;
  Out() << L"Done." << Endl;
}

void SetOptionsCmd(int argc, wchar_t** argv) {
  po::options_description options = Options("sets an option in configuration database");
  options.add_options()("option-name,n", po::wvalue<std::wstring>(), "option name")(
      "option-value,v", po::wvalue<std::wstring>(), "option value");
  AddAuthOptions(options);
  po::variables_map map;
  if (!ParseCommandArgs(argc, argv, options, map)) return;
  rarod::option_t option;
  ExtractArg(map, "option-name", option.name);
  ExtractArg(map, "option-value", option.value);
  if (!option.name.empty() && !option.value.empty()) {
    ConnectToRarod(map);
    cmidSetOptions({option});
  }
  Out() << L"Done." << Endl;
}

void DeleteOptionsCmd(int argc, wchar_t** argv) {
  po::options_description options = Options("deletes an option in configuration database");
  options.add_options()("option-name,n", po::wvalue<std::wstring>(), "option name");
  AddAuthOptions(options);
  po::variables_map map;
  if (!ParseCommandArgs(argc, argv, options, map)) return;
  std::wstring name;
  ExtractArg(map, "option-name", name);
  if (!name.empty()) {
    ConnectToRarod(map);
    cmidDeleteOptions({name});
  }
  Out() << L"Done." << Endl;
}

void GetModeCmd(int argc, wchar_t** argv) {
  po::options_description options = Options("print Kelvo mode (normal, soft or disaster mode)");
  AddAuthOptions(options);
  po::variables_map map;
  if (!ParseCommandArgs(argc, argv, options, map)) return;
  ConnectToRarod(map);
  const auto mode = static_cast<std::uint32_t>(cmidGetKelvoMode());
  static const wchar_t* const kNames[] = {L"Normal", L"Soft", L"Disaster"};
  // A number the list does not name is the daemon's answer, not a mode.
  if (mode >= std::size(kNames)) {
    throw CObError("Unknown mode number " + std::to_string(mode), OB_WHERE, ob::SystemCategory());
  }
  Out() << kNames[mode] << L" mode" << Endl;
}

void SetModeCmd(int argc, wchar_t** argv) {
  const TypeNames names = {{L'D', L"Disaster"}, {L'N', L"Normal"}, {L'S', L"Soft"}};
  const std::map<wchar_t, rarod::KelvoMode> values = {
      {L'D', static_cast<rarod::KelvoMode>(2)}, {L'N', static_cast<rarod::KelvoMode>(0)},
      {L'S', static_cast<rarod::KelvoMode>(1)}};
  po::options_description options = Options("turns on\\off modes (soft mode, disaster mode, etc.)");
  options.add_options()("vc,v", po::wvalue<std::wstring>()->default_value(L"", ""),
                        "vCenter host as <name|ip>[:port]")(
      "user,u", po::wvalue<std::wstring>()->default_value(L"", ""), "vCenter user")(
      "pwd,w", po::wvalue<Password>()->default_value(Password(), ""), "vCenter user password")(
      "mode,m", po::wvalue<std::wstring>(), JoinObjectTypes(names, "mode: ").c_str());
  AddAuthOptions(options);
  po::variables_map map;
  if (!ParseCommandArgs(argc, argv, options, map)) return;
  std::wstring mode;
  ExtractArg(map, "mode", mode);
  if (mode.empty()) throw std::out_of_range("invalid string position");
  const auto name = names.find(mode.at(0));
  if (name == names.end()) {
    throw CObError(ob_str::Format("Unknown mode - %s", Utf8(mode)), OB_WHERE,
                   ob::SystemCategory());
  }
  rarod::creds_t creds;
  ExtractArg(map, "vc", creds.host);
  ExtractArg(map, "user", creds.user);
  Password password;
  ExtractArg(map, "pwd", password);
  creds.password = password;
  ConnectToRarod(map);
  Out() << L"Turning " << name->second << L" mode on" << Endl;
  std::vector<rarod::host_error_t> errors;
  cmidSetKelvoMode(creds, values.at(mode.at(0)), &errors);
  for (const auto& error : errors) Out() << L"Error, server\t" << error.host << L"\t" << error.message << Endl;
  Out() << L"Done." << Endl;
}

void SetTrustLoadAttrFilterCmd(int argc, wchar_t** argv) {
  po::options_description options = Options("set \"Trust Loading\" policy attribute filters");
  options.add_options()("group-filters,g", po::wvalue<std::wstring>(), "full path to filters file");
  AddAuthOptions(options);
  po::variables_map map;
  if (!ParseCommandArgs(argc, argv, options, map)) return;
  ConnectToRarod(map);
  std::wstring path;
  ExtractArg(map, "group-filters", path);
  std::ifstream file(Utf8(path), std::ios::binary);
  if (!file) ob::ThrowCode(errno, OB_WHERE, ob::GenericCategory());
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  static const std::locale userLocale = boost::locale::generator()("");
  const std::wstring text = boost::locale::conv::to_utf<wchar_t>(bytes, userLocale);
  cmidSetTrustLoadingConfFilters(text);
  Out() << L"Done." << Endl;
}

}  // namespace
}  // namespace admcli

ADMCLI_COMMAND(admcli::kOptions, "get", "gets options from configuration database", admcli::GetOptionsCmd)
ADMCLI_COMMAND(admcli::kOptions, "set", "sets an option in configuration database", admcli::SetOptionsCmd)
ADMCLI_COMMAND(admcli::kOptions, "del", "deletes an option in configuration database", admcli::DeleteOptionsCmd)
ADMCLI_COMMAND(admcli::kOptions, "set-mode", "turns on\\off modes (soft mode, disaster mode, etc.)",
               admcli::SetModeCmd)
ADMCLI_COMMAND(admcli::kOptions, "get-mode", "print Kelvo mode (normal, soft or disaster mode)", admcli::GetModeCmd)
ADMCLI_COMMAND(admcli::kOptions, "set-trust-load-filters", "set \"Trust Loading\" policy attribute filters",
               admcli::SetTrustLoadAttrFilterCmd)
