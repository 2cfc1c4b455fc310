// The mode "options": the server's options table and its operating mode.
#include <boost/locale.hpp>

#include <fstream>
#include <iterator>
#include <map>

#include "admcli/command-table.h"
#include "admcli/common-admcli.h"
#include "admcli/console.h"
#include "admcli/registry.h"
#include "admcli/tables.h"
#include "cmid/cmid.h"
#include "commonlib/format.h"

namespace admcli {
namespace {

// Implements the commands that read, set and delete server options, show or switch the operating
// mode, and load the attribute filters. The table at the end ties each command to a function that
// declares its options, the names of its required options, the moment of connecting and a handler.
// Handlers entered with kLater read their arguments first and then call Connect themselves, while
// those entered with kNow send requests without calling it. The mode numbers appear both in
// GetMode and in SetMode and must agree.
void AddNameGroup(po::options_description& options) {
  po::options_description names = Options("Option names");
  names.add_options()("option-name",
                      po::wvalue<std::vector<std::wstring>>()->multitoken()->composing(), "option name");
  options.add(names);
}

void GetOptions(CCommandContext& context) {
  // Without any names the list is empty, and the request is still sent with that empty list.
  const auto wanted = context.Get<std::vector<std::wstring>>("option-name", std::vector<std::wstring>());
  context.Connect();
  std::vector<rarod::option_t> answered;
  cmidGetOptions(wanted, &answered);
  Out() << L"Name \t\tValue" << Endl;
  for (const auto& option : answered) Out() << option.name << L"\t" << option.value << Endl;
  Out() << L"Done." << Endl;
}

void SetOptions(CCommandContext& context) {
  rarod::option_t option;
  option.name = context.Get<std::wstring>("option-name");
  option.value = context.Get<std::wstring>("option-value");
  // An empty name or value skips both the connection and the request, and the command still ends
  // with Done.
  if (!option.name.empty() && !option.value.empty()) {
    context.Connect();
    cmidSetOptions({option});
  }
  Out() << L"Done." << Endl;
}

void AddNameOption(po::options_description& options) {
  options.add_options()("option-name,n", po::wvalue<std::wstring>(), "option name");
}

void DeleteOptions(CCommandContext& context) {
  const auto name = context.Get<std::wstring>("option-name");
  // As with setting, an empty name opens no connection and sends nothing.
  if (!name.empty()) {
    context.Connect();
    cmidDeleteOptions({name});
  }
  Out() << L"Done." << Endl;
}

void GetMode(CCommandContext&) {
  // The unsigned conversion turns a negative number into a large one, so the single upper bound
  // below covers both ends.
  const auto mode = static_cast<std::uint32_t>(cmidGetKelvoMode());
  // The position is the mode number: 0 is Normal, 1 is Soft, 2 is Disaster. The order must match
  // the numbers in SetMode, and an answer of 7 ends in the error.
  static const wchar_t* const kNames[] = {L"Normal", L"Soft", L"Disaster"};
  // A number the list does not name is the daemon's answer, not a mode.
  if (mode >= std::size(kNames)) {
    ob::ThrowMessage("Unknown mode number " + std::to_string(mode), OB_WHERE);
  }
  Out() << kNames[mode] << L" mode" << Endl;
}

// Keyed by the first letter of the mode. The help text and the lookup in SetMode both use this one
// table, so a letter added here appears in both.
const TypeNames& ModeNames() {
  static const TypeNames names = {{L'D', L"Disaster"}, {L'N', L"Normal"}, {L'S', L"Soft"}};
  return names;
}

void AddModeOptions(po::options_description& options) {
  // The vCenter options default to empty, so the mode can be switched without naming a vCenter;
  // the empty credentials are then sent as they are.
  options.add_options()("vc,v", po::wvalue<std::wstring>()->default_value(L"", ""),
                        "vCenter host as <name|ip>[:port]")(
      "user,u", po::wvalue<std::wstring>()->default_value(L"", ""), "vCenter user")(
      "pwd,w", po::wvalue<Password>()->default_value(Password(), ""), "vCenter user password")(
      "mode,m", po::wvalue<std::wstring>(), JoinObjectTypes(ModeNames(), "mode: ").c_str());
}

void SetMode(CCommandContext& context) {
  const TypeNames& names = ModeNames();
  // Needs the same letters as ModeNames. A letter known only there would pass the name check and
  // make values.at throw after the connection and the "Turning" line.
  const std::map<wchar_t, rarod::KelvoMode> values = {
      {L'D', static_cast<rarod::KelvoMode>(2)}, {L'N', static_cast<rarod::KelvoMode>(0)},
      {L'S', static_cast<rarod::KelvoMode>(1)}};
  const auto mode = context.Get<std::wstring>("mode");
  if (mode.empty()) throw std::out_of_range("invalid string position");
  // Only the first character counts, and its case matters: "Disaster" and "D" both select D, while
  // "normal" fails because there is no key for a small n.
  const auto name = names.find(mode.at(0));
  if (name == names.end()) {
    ob::ThrowMessage(ob_str::Format("Unknown mode - %s", Utf8(mode)), OB_WHERE);
  }
  rarod::creds_t creds;
  creds.host = context.Get<std::wstring>("vc");
  creds.user = context.Get<std::wstring>("user");
  creds.password = context.Get<Password>("pwd");
  // Connecting comes after the mode is checked, so an unknown mode never reaches the daemon.
  context.Connect();
  Out() << L"Turning " << name->second << L" mode on" << Endl;
  std::vector<rarod::host_error_t> errors;
  cmidSetKelvoMode(creds, values.at(mode.at(0)), &errors);
  // Errors of single hosts are ordinary output lines. They do not throw, so the command goes on to
  // Done.
  for (const auto& error : errors) Out() << L"Error, server\t" << error.host << L"\t" << error.message << Endl;
  Out() << L"Done." << Endl;
}

void SetTrustLoadAttrFilter(CCommandContext& context) {
  const auto path = context.Get<std::wstring>("group-filters");
  std::ifstream file(Utf8(path), std::ios::binary);
  // errno is read straight after the failed open, before another call can change it.
  if (!file) ob::ThrowCode(errno, OB_WHERE, ob::GenericCategory());
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The empty name selects the locale of the user's environment. It is built once and kept for the
  // life of the process.
  static const std::locale userLocale = boost::locale::generator()("");
  // The file's bytes are taken to be in the encoding of that locale and become wide text before
  // they are sent, so the same file can read differently under another locale.
  const std::wstring text = boost::locale::conv::to_utf<wchar_t>(bytes, userLocale);
  cmidSetTrustLoadingConfFilters(text);
  Out() << L"Done." << Endl;
}

const char kGetCaption[] = "gets options from configuration database";
const char kSetCaption[] = "sets an option in configuration database";
const char kDeleteCaption[] = "deletes an option in configuration database";
const char kSetModeCaption[] = "turns on\\off modes (soft mode, disaster mode, etc.)";
const char kGetModeCaption[] = "print Kelvo mode (normal, soft or disaster mode)";
const char kTrustCaption[] = "set \"Trust Loading\" policy attribute filters";

// The braced names are the options a command cannot do without: "set" without a value ends with
// "<option-value> required" and makes no call.
const SCommandEntry kCommands[] = {
    {{{kOptions, "get", kGetCaption}}, kGetCaption, AddNameGroup, {}, EConnect::kLater, GetOptions,
     /*authOptionsFirst=*/true},
    {{{kOptions, "set", kSetCaption}},
     kSetCaption,
     [](po::options_description& options) {
       // The short form v means the value here, but the vCenter host in set-mode. Short names need
       // to be unique only within one command.
       options.add_options()("option-name,n", po::wvalue<std::wstring>(), "option name")(
           "option-value,v", po::wvalue<std::wstring>(), "option value");
     },
     {"option-name", "option-value"},
     EConnect::kLater,
     SetOptions},
    {{{kOptions, "del", kDeleteCaption}}, kDeleteCaption, AddNameOption, {"option-name"}, EConnect::kLater,
     DeleteOptions},
    {{{kOptions, "set-mode", kSetModeCaption}}, kSetModeCaption, AddModeOptions, {"mode"}, EConnect::kLater, SetMode},
    {{{kOptions, "get-mode", kGetModeCaption}}, kGetModeCaption, nullptr, {}, EConnect::kNow, GetMode},
    {{{kOptions, "set-trust-load-filters", kTrustCaption}},
     kTrustCaption,
     [](po::options_description& options) {
       options.add_options()("group-filters,g", po::wvalue<std::wstring>(), "full path to filters file");
     },
     {"group-filters"},
     EConnect::kNow,
     SetTrustLoadAttrFilter},
};

}  // namespace
}  // namespace admcli

ADMCLI_COMMAND_TABLE(admcli::kCommands)
