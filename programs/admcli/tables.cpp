/*
 * Supplies the fixed display and help texts: names by object type code, option help built from
 * those names, and agent status texts. The two name tables are separate, and JoinObjectTypes turns
 * either into a help list, so a new type code shows up in the help by itself. Tables and joined
 * texts are local statics, built on first use and handed out by reference.
 */
#include "admcli/tables.h"

#include <utility>

#include "admcli/console.h"

namespace admcli {

namespace {
constexpr char kNeither[] = "\n   \"\" - for neither";
}  // namespace

const char* const EsxOrVcUserHelp = "ESXi or vCenter user";
const char* const EsxOrVcPasswordHelp = "ESXi or vCenter user password";
const char* const VcHostCredsHelp = "vCenter host as <name|ip>[:port] (if using vCenter credentials)";
const wchar_t* const NoCategoriesText = L"No categories";

const TypeNames& SmarkerObjectTypeNames() {
  static const TypeNames names = {{L'A', L"Network Adapter"}, {L'D', L"DVSwitch"}, {L'E', L"Hypervisor"},
                                  {L'N', L"VLAN"},            {L'S', L"Datastore"}, {L'U', L"User"},
                                  {L'V', L"Virtual Machine"}};
  return names;
}

// Not interchangeable with the table above: D is "Distributed virtual switch" here and "DVSwitch"
// there, H exists only here and U only there.
const TypeNames& UserObjectTypeNames() {
  static const TypeNames names = {{L'A', L"Network Adapter"},       {L'D', L"Distributed virtual switch"},
                                  {L'E', L"Virtualization server"}, {L'H', L"HV"},
                                  {L'N', L"Virtual network"},       {L'S', L"Storage"},
                                  {L'V', L"Virtual Machine"}};
  return names;
}

std::string JoinObjectTypes(const TypeNames& names, const std::string& start) {
  std::string text = start;
  // Each pair gives one line such as "'A' - Network Adapter" with its line break in front, so the
  // text ends without one and kNeither can follow directly.
  for (const auto& [code, name] : names) text += "\n   '" + Utf8(std::wstring(1, code)) + "' - " + Utf8(name);
  return text;
}

std::wstring GetObjectTypeName(wchar_t code) {
  const auto& names = SmarkerObjectTypeNames();
  const auto found = names.find(code);
  return found == names.end() ? L"Unknown type " + std::wstring(1, code) : found->second;
}

const std::string& SmarkerObjectTypeHelp() {
  static const std::string text = JoinObjectTypes(SmarkerObjectTypeNames(), "object type:");
  return text;
}

const std::string& SmarkerTrumpTypesHelp() {
  static const std::string text = JoinObjectTypes(SmarkerObjectTypeNames(), "where:") + kNeither;
  return text;
}

const std::string& UserObjectTypesHelp() {
  static const std::string text =
      JoinObjectTypes(UserObjectTypeNames(), "allowed virtual infrastructure object types:") + kNeither;
  return text;
}

const std::wstring& AgentStatusText(int code) {
  static const std::pair<int, const wchar_t*> kPairs[] = {
      {4, L"Unknown"},   {0, L"Not installed"}, {7, L"Not supported"}, {8, L"Corrupted"},
      {9, L"Old version agent. Reinstall required"}, {1, L"Running"}, {2, L"Stopped"}, {3, L"Paused"},
      {5, L"Installing"}};
  static const std::map<int, std::wstring> texts(std::begin(kPairs), std::end(kPairs));
  // The first pair doubles as the answer for codes without an entry, so "Unknown" must stay first;
  // code 6, for example, yields it.
  static const std::wstring fallback = kPairs[0].second;
  const auto found = texts.find(code);
  return found == texts.end() ? fallback : found->second;
}

}  // namespace admcli
