// The server's VLAN list (mode "vlans"; the listing also under "smarkers" and
// "partakers", adding also under "partakers").
#include <cstdint>

#include "admcli/command-table.h"
#include "admcli/common-admcli.h"
#include "admcli/console.h"
#include "admcli/registry.h"
#include "cmid/cmid.h"

namespace admcli {
namespace {

// Lists, adds, removes and changes VLANs by turning command line options into cmid calls. Each row
// of kCommands ties its mode and name pairs to a function that registers options, the options it
// requires and a handler, with EConnect::kNow asking for the connection before the handler runs. A
// handler reads its options from the CCommandContext, makes its cmid calls and prints "Done."
// last, so a call that throws leaves that word out.
const char kEnumCaption[] = "print vlans list";
const char kAddCaption[] = "add vlan to vlans list";
const char kRemoveCaption[] = "remove vlan from vlans list";
const char kChangeCaption[] = "change vlan";

// The default keeps the option present in the parsed map even when it is not typed, which lets
// ChangeVlan tell an omitted annotation from an empty one through defaulted(). Boost cannot turn a
// wide default into help text by itself, hence the second argument.
void AddAnnotationOption(po::options_description& options) {
  options.add_options()("vlan-annot,a", po::wvalue<std::wstring>()->default_value(L"", ""), "vlan description");
}

void AddIdOption(po::options_description& options) {
  options.add_options()("vlan,v", po::value<std::uint32_t>(), "vlan id");
}

void EnumVlans(CCommandContext&) {
  std::vector<rarod::vlan_t> vlans;
  cmidEnumVlans(&vlans);
  Out() << L"\nID\t|\tAnnotation\n";
  for (const auto& vlan : vlans) {
    // Reverses the signed cast made when an id is sent: an id of -1 prints as 4294967295.
    Out() << static_cast<std::uint32_t>(vlan.id) << L"\t|\t" << vlan.annotation << L"\n";
  }
  Out() << L"Done." << Endl;
}

void AddVlan(CCommandContext& context) {
  rarod::vlan_t vlan;
  vlan.id = static_cast<std::int32_t>(context.Get<std::uint32_t>("vlan"));
  vlan.annotation = context.Get<std::wstring>("vlan-annot", std::wstring());
  cmidAddVlan(vlan);
  Out() << L"Done." << Endl;
}

void RemoveVlan(CCommandContext& context) {
  cmidRemoveVlan(static_cast<int>(context.Get<std::uint32_t>("vlan")));
  Out() << L"Done." << Endl;
}

void ChangeVlan(CCommandContext& context) {
  const po::variables_map& map = context.Map();
  rarod::vlan_t current;
  current.id = static_cast<std::int32_t>(context.Get<std::uint32_t>("vlan"));
  rarod::vlan_t changed;
  changed.id = static_cast<std::int32_t>(context.Get<std::uint32_t>("new-vlan"));
  // An explicit -a "" is not defaulted, so it takes this branch and clears the annotation.
  if (!map["vlan-annot"].defaulted()) {
    changed.annotation = map["vlan-annot"].as<std::wstring>();
  } else {
    // Without a new annotation the VLAN keeps the one it has.
    std::vector<rarod::vlan_t> vlans;
    cmidEnumVlans(&vlans);
    for (const auto& vlan : vlans) {
      // Matches on the old number, the one the VLAN is still listed under. If no entry matches,
      // the annotation stays empty and the change is sent all the same.
      if (vlan.id == current.id) changed.annotation = vlan.annotation;
    }
  }
  cmidChangeVlan(current, changed);
  Out() << L"Done." << Endl;
}

const SCommandEntry kCommands[] = {
    {{{kVlans, "enum", kEnumCaption}, {kSmarkers, "enum-vlans", "enum VLANs"}, {kPartakers, "enum-vlans", "enum VLANs"}},
     kEnumCaption, nullptr, {}, EConnect::kNow, EnumVlans},
    {{{kVlans, "add", kAddCaption}, {kPartakers, "add-vlan", kAddCaption}},
     kAddCaption,
     [](po::options_description& options) {
       AddIdOption(options);
       AddAnnotationOption(options);
     },
     {"vlan"}, EConnect::kNow, AddVlan},
    {{{kVlans, "del", kRemoveCaption}}, kRemoveCaption, AddIdOption, {"vlan"}, EConnect::kNow, RemoveVlan},
    {{{kVlans, "change", kChangeCaption}},
     kChangeCaption,
     [](po::options_description& options) {
       options.add_options()("vlan,v", po::value<std::uint32_t>(), "vlan id")("new-vlan,n", po::value<std::uint32_t>(),
                                                                              "new vlan id");
       AddAnnotationOption(options);
     },
     {"vlan", "new-vlan"}, EConnect::kNow, ChangeVlan},
};

}  // namespace
}  // namespace admcli

ADMCLI_COMMAND_TABLE(admcli::kCommands)
