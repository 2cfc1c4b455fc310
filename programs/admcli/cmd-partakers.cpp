// The datastores and distributed switches of a vCenter or ESXi host, and the
// export of the security settings (levels, the markers of the protected servers
// and of the virtual machines) as an XML document.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "admcli/command-table.h"
#include "admcli/common-admcli.h"
#include "admcli/console.h"
#include "admcli/registry.h"
#include "admcli/smarkers.h"
#include "cmid/cmid.h"
#include "commonlib/utf8.h"
#include "platform/base/errors.h"
#include "platform/base/replace-file.h"

namespace admcli {
namespace {

// Lists datastores and distributed switches, and exports levels, servers and virtual machines with
// their markers as XML. The handlers turn the command line into credentials, fetch the data
// through cmid calls and print it. The export first gathers everything in memory and builds the
// document, and only then writes to a file or the console, so a failed request leaves an existing
// file alone.
constexpr char kVcHostHelp[] = "vCenter host as <name|ip>[:port]";

void AddVcOptions(po::options_description& options) {
  // None of the three has a default or is listed as required in the table. ReadCredsArgs deals
  // with what is missing: no user is an error, no password leads to a prompt.
  options.add_options()("vc,v", po::wvalue<std::wstring>(), kVcHostHelp)("user,u", po::wvalue<std::wstring>(),
                                                                           "vCenter user")(
      "pwd,w", po::wvalue<Password>(), "vCenter user password");
}

void EnumDatastores(CCommandContext& context) {
  const rarod::creds_t creds = ReadCredsArgs(context.Map(), "vc", "user", "pwd");
  std::vector<rarod::datastore_t> datastores;
  cmidEnumDatastores(creds, &datastores);
  Out() << L"\n Type |                UID               |    Name    |            URL     \n";
  for (const auto& store : datastores) {
    Out() << store.type << L" | " << store.uid << L" | " << store.name << L" | " << store.url << L"\n";
  }
  Out() << L"Done." << Endl;
}

void EnumDVSwitches(CCommandContext& context) {
  // This form reads only the user and the password, so the host is filled in on the next line.
  // Both steps come before Connect, so a missing argument opens no connection.
  rarod::creds_t creds = ReadCredsArgs(context.Map(), "user", "pwd");
  creds.host = context.Get<std::wstring>("vc");
  context.Connect();
  std::vector<rarod::dv_switch_t> switches;
  cmidEnumDVSwitches(creds, &switches);
  Out() << L"\n         UUID        |   Name   |       Description\n";
  for (const auto& entry : switches) {
    Out() << entry.uuid << L" | " << entry.name << L" | " << entry.description << L"\n";
  }
  Out() << L"Done." << Endl;
}

// Writes the whole document or fails with the file's error; the document is
// converted first, so a text that is no UTF-16 leaves the file untouched. The
// file is replaced whole: a full disk or a kill keeps an earlier export.
void WriteExport(const std::wstring& path, const std::wstring& document) {
  const std::string bytes = ob_str::Utf16To8(document);
  const std::string name = Utf8(path);
  platform::CFileReplacement file;
  if (file.Open(name) != ERROR_SUCCESS) {
    // Saved first, because building the message could change errno before strerror reads it.
    const int error = errno;
    ob::ThrowMessage("Cannot create \"" + name + "\": " + std::strerror(error), OB_WHERE);
  }
  // A failed Write skips Commit, so incomplete content never takes the place of the earlier file.
  if (file.Write(bytes) != ERROR_SUCCESS || file.Commit() != ERROR_SUCCESS) {
    const int error = errno;
    ob::ThrowMessage("Cannot write \"" + name + "\": " + std::strerror(error), OB_WHERE);
  }
}

void ExportSmarkers(CCommandContext& context) {
  const po::variables_map& map = context.Map();
  std::vector<rarod::smarker_info_t> levels;
  cmidEnumSmarkerLevels(&levels);
  std::vector<rarod::target_t> targets;
  cmidEnumTargets(0xFFFFFFFF, &targets);
  // The credentials are needed only for the list of machines. Levels and targets have already been
  // requested when a missing user is reported.
  const rarod::creds_t creds = ReadCredsArgs(map, "vc", "user", "pwd");
  std::vector<rarod::vm_info_t> vms;
  cmidEnumVmInfo(creds, &vms);

  std::vector<SExportedServer> servers;
  for (const auto& target : targets) {
    // Every target type other than ESXi is asked for as a protected server, a vCenter included.
    const auto type = target.type == rarod::TARGET_ESXI ? rarod::partaker_type_t::Hypervisor
                                                        : rarod::partaker_type_t::ProtectedServer;
    rarod::smarker_t marker{1000, 0, 0};
    // One request goes out for each object. Servers are identified by name, the machines below by
    // uid.
    cmidGetObjectSmarker(target.name, type, &marker);
    servers.push_back({target.name, static_cast<std::uint32_t>(marker.level)});
  }
  std::vector<SExportedVm> machines;
  for (const auto& vm : vms) {
    rarod::smarker_t marker{1000, 0, 0};
    cmidGetObjectSmarker(vm.uid, rarod::partaker_type_t::VirtualMachine, &marker);
    // Stores a pointer into vms, so that vector must not change or go away until the document is
    // built. Looping by value would leave the pointer dangling.
    machines.push_back({&vm, static_cast<std::uint32_t>(marker.level)});
  }
  const std::wstring document = SecuritySettingsXml(levels, servers, machines);

  std::wstring path;
  ExtractArg(map, "file", path, std::wstring());
  // No file name, or an empty one, sends the document to the console.
  if (!path.empty()) {
    WriteExport(path, document);
  } else {
    Out() << document;
  }
  Out() << L"Done." << Endl;
}

// An entry may list several mode and command pairs for one handler: enum-data-stores and enum-dvs
// work the same under both modes, while export exists only under smarkers.
const SCommandEntry kCommands[] = {
    {{{kSmarkers, "enum-data-stores", "enum datastores"}, {kPartakers, "enum-data-stores", "enum datastores"}},
     "enum datastores",
     AddVcOptions,
     {},
     EConnect::kNow,
     EnumDatastores},
    {{{kSmarkers, "enum-dvs", "enum distributed virtual switches"},
      {kPartakers, "enum-dvs", "enum distributed virtual switches"}},
     "enum distributed virtual switches",
     AddVcOptions,
     {},
     EConnect::kLater,
     EnumDVSwitches},
    {{{kSmarkers, "export", "export security settings"}},
     "export security settings",
     [](po::options_description& options) {
       options.add_options()("file,o", po::wvalue<std::wstring>()->default_value(L"", ""), "output filename");
       AddVcOptions(options);
     },
     {},
     EConnect::kNow,
     ExportSmarkers,
     /*authOptionsFirst=*/true},
};

}  // namespace
}  // namespace admcli

ADMCLI_COMMAND_TABLE(admcli::kCommands)
