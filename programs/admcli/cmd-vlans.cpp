// The server's VLAN list (mode "vlans"; the listing also under "smarkers" and
// "partakers", adding also under "partakers").
#include <cstdint>

#include "admcli/common-admcli.h"
#include "admcli/connect.h"
#include "admcli/console.h"
#include "admcli/registry.h"
#include "cmid/cmid.h"

namespace admcli {
namespace {

const char kEnumCaption[] = "print vlans list";
const char kAddCaption[] = "add vlan to vlans list";
const char kRemoveCaption[] = "remove vlan from vlans list";
const char kChangeCaption[] = "change vlan";

void AddAnnotationOption(po::options_description& options) {
  options.add_options()("vlan-annot,a", po::wvalue<std::wstring>()->default_value(L"", ""), "vlan description");
}

void EnumVlansCmd(int argc, wchar_t** argv) {
  po::options_description options = Options(kEnumCaption);
  AddAuthOptions(options);
  po::variables_map map;
  if (!ParseCommandArgs(argc, argv, options, map)) return;
  ConnectToRarod(map);
  std::vector<rarod::vlan_t> vlans;
  cmidEnumVlans(&vlans);
  Out() << L"\nID\t|\tAnnotation\n";
  for (const auto& vlan : vlans) {
    Out() << static_cast<std::uint32_t>(vlan.id) << L"\t|\t" << vlan.annotation << L"\n";
  }
  Out() << L"Done." << Endl;
}

void AddVlanCmd(int argc, wchar_t** argv) {
  po::options_description options = Options(kAddCaption);
  options.add_options()("vlan,v", po::value<std::uint32_t>(), "vlan id");
  AddAnnotationOption(options);
  AddAuthOptions(options);
  po::variables_map map;
  if (!ParseCommandArgs(argc, argv, options, map)) return;
  ConnectToRarod(map);
  std::uint32_t id = 0;
  ExtractArg(map, "vlan", id);
  rarod::vlan_t vlan;
  vlan.id = static_cast<std::int32_t>(id);
  ExtractArg(map, "vlan-annot", vlan.annotation, std::wstring());
  cmidAddVlan(vlan);
  Out() << L"Done." << Endl;
}

void RemoveVlanCmd(int argc, wchar_t** argv) {
  po::options_description options = Options(kRemoveCaption);
  options.add_options()("vlan,v", po::value<std::uint32_t>(), "vlan id");
  AddAuthOptions(options);
  po::variables_map map;
  if (!ParseCommandArgs(argc, argv, options, map)) return;
  ConnectToRarod(map);
  std::uint32_t id = 0;
  ExtractArg(map, "vlan", id);
  cmidRemoveVlan(static_cast<int>(id));
  Out() << L"Done." << Endl;
}

void ChangeVlanCmd(int argc, wchar_t** argv) {
  po::options_description options = Options(kChangeCaption);
  options.add_options()("vlan,v", po::value<std::uint32_t>(), "vlan id")("new-vlan,n", po::value<std::uint32_t>(),
                                                                         "new vlan id");
  AddAnnotationOption(options);
  AddAuthOptions(options);
  po::variables_map map;
  if (!ParseCommandArgs(argc, argv, options, map)) return;
  ConnectToRarod(map);
  std::uint32_t id = 0, newId = 0;
  ExtractArg(map, "vlan", id);
  ExtractArg(map, "new-vlan", newId);
  rarod::vlan_t current;
  current.id = static_cast<std::int32_t>(id);
  rarod::vlan_t changed;
  changed.id = static_cast<std::int32_t>(newId);
  if (!map["vlan-annot"].defaulted()) {
    changed.annotation = map["vlan-annot"].as<std::wstring>();
  } else {
    // Without a new annotation the VLAN keeps the one it has.
    std::vector<rarod::vlan_t> vlans;
    cmidEnumVlans(&vlans);
    for (const auto& vlan : vlans) {
      if (vlan.id == current.id) changed.annotation = vlan.annotation;
    }
  }
  cmidChangeVlan(current, changed);
  Out() << L"Done." << Endl;
}

}  // namespace
}  // namespace admcli

ADMCLI_COMMAND(admcli::kVlans, "enum", admcli::kEnumCaption, admcli::EnumVlansCmd)
ADMCLI_COMMAND(admcli::kSmarkers, "enum-vlans", "enum VLANs", admcli::EnumVlansCmd)
ADMCLI_COMMAND(admcli::kPartakers, "enum-vlans", "enum VLANs", admcli::EnumVlansCmd)
ADMCLI_COMMAND(admcli::kVlans, "add", admcli::kAddCaption, admcli::AddVlanCmd)
ADMCLI_COMMAND(admcli::kPartakers, "add-vlan", admcli::kAddCaption, admcli::AddVlanCmd)
ADMCLI_COMMAND(admcli::kVlans, "del", admcli::kRemoveCaption, admcli::RemoveVlanCmd)
ADMCLI_COMMAND(admcli::kVlans, "change", admcli::kChangeCaption, admcli::ChangeVlanCmd)
