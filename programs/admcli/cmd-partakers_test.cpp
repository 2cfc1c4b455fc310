// Datastores, switches and the security settings export run as processes against
// the daemon stand-in.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include "admcli/testing/admcli-world.h"
#include "platform/base/testing/fault-kit.h"
#include "rarod/calls.h"

namespace {

using admcli_test::RunCases;
using rarod::CallId;
using rarod::partaker_type_t;
using rarod_standin::CRarodModel;

// Checks the datastore and switch listings and the security settings export, from the command line
// to the requests, the console text and the files left on disk. RunCases takes tables of cases,
// each with arguments, a script for the model, expected results and an optional check. The export
// cases share one scripted daemon, which records the objects it is asked about, and one expected
// document. Files that must survive a failed export are prepared before the table runs.
constexpr int kFailed = 255;  // -1

// Binary mode keeps the line ends as written, which matters because the expected document mixes
// two kinds. A file that cannot be opened reads as an empty string.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(AdmcliPartakers, DatastoresAndSwitches) {
  const auto stores = [](CRarodModel& m) {
    rarod::datastore_t a;
    a.uid = L"ds-1";
    a.name = L"local";
    a.url = L"ds:///vmfs/1";
    a.type = L"VMFS";
    m.SetResult<CallId::EnumDatastores>({{a}, rarod::TARGET_ESXI});
  };
  const auto switches = [](CRarodModel& m) {
    // The non-ASCII letter in the description must come out as the two UTF-8 bytes D0 B6 in the
    // expected text.
    m.SetResult<CallId::EnumDVSwitches>({{{L"50 1a", L"dvs0", L"main \u0436", {}}}, rarod::TARGET_VCENTER});
  };
  RunCases({
      {"enum-data-stores", {"smarkers", "enum-data-stores", "-v", "esx1", "-u", "root", "-w", "pw"}, stores,
       "\n Type |                UID               |    Name    |            URL     \nVMFS | ds-1 | local | "
       "ds:///vmfs/1\nDone.\n",
       "", 0,
       [](const CRarodModel& m) {
         const auto creds = std::get<0>(m.LastRequest<CallId::EnumDatastores>());
         EXPECT_EQ(creds.host, L"esx1");
         EXPECT_EQ(creds.user, L"root");
         EXPECT_EQ(creds.password, rarod::Password(L"pw"));
       }},
      {"enum-data-stores prompts for the password", {"partakers", "enum-data-stores", "-v", "esx1", "-u", "root"},
       nullptr, "Enter password: \n\n Type |                UID               |    Name    |            URL     \n"
                "Done.\n",
       "", 0,
       [](const CRarodModel& m) {
         // The password comes from the input given as the last field of this case, "typed" and a
         // line end, and must arrive without the line end. The prompt shows up in the expected
         // output ahead of the table.
         EXPECT_EQ(std::get<0>(m.LastRequest<CallId::EnumDatastores>()).password, rarod::Password(L"typed"));
       },
       "typed\n"},
      {"enum-data-stores without a host", {"smarkers", "enum-data-stores", "-u", "root", "-w", "pw"}, nullptr, "",
       "ERROR: <vc> required. Try -H flag for this command help\n", kFailed, nullptr},
      {"enum-dvs", {"partakers", "enum-dvs", "-v", "vc1", "-u", "admin", "-w", "pw"}, switches,
       "\n         UUID        |   Name   |       Description\n50 1a | dvs0 | main \xD0\xB6\nDone.\n", "", 0,
       [](const CRarodModel& m) { EXPECT_EQ(std::get<0>(m.LastRequest<CallId::EnumDVSwitches>()).host, L"vc1"); }},
      {"enum-dvs without a user connects to nothing", {"smarkers", "enum-dvs", "-v", "vc1"}, nullptr, "",
       "ERROR: <user> required. Try -H flag for this command help\n", kFailed,
       [](const CRarodModel& m) { EXPECT_TRUE(m.Openings().empty()); }},
      {"enum-dvs refused", {"smarkers", "enum-dvs", "-v", "vc1", "-u", "a", "-w", "b"},
       [](CRarodModel& m) { m.SetRefusal(12, 7, "login failed"); }, "", "ERROR: login failed\n", kFailed, nullptr},
  });
}

// The daemon of the export: two servers, three machines, markers by object.
struct SExportDaemon {
  // Guards the record while the handler adds to it. It is held by shared pointer so that the
  // handler can own a share of it.
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
  // Name and kind of each object asked about, in order of arrival. It is shared, so the test sees
  // what the handler's own copy of the pointer added.
  std::shared_ptr<std::vector<std::pair<std::wstring, partaker_type_t>>> asked =
      std::make_shared<std::vector<std::pair<std::wstring, partaker_type_t>>>();

  void Script(CRarodModel& m) const {
    // Several cases run this script, so what an earlier case recorded is dropped first.
    asked->clear();
    // The second level carries an ampersand and angle brackets to show that attribute values are
    // escaped: "A&B" becomes "A&amp;B".
    m.SetResult<CallId::EnumSmarkerLevels>({{{1, L"Public", L"open", 0}, {3, L"A&B", L"<secret>", 0}}});
    rarod::target_t esx, vc;
    esx.name = L"esx1";
    esx.type = rarod::TARGET_ESXI;
    // The quote in the name must become &quot; inside the attribute.
    vc.name = L"vc\"1";
    vc.type = rarod::TARGET_VCENTER;
    m.SetResult<CallId::EnumTargets>({{esx, vc}});
    rarod::vm_info_t web, db;
    web.name = L"web<1>";
    web.uid = L"u-1";
    web.guest.type = L"linux";
    web.guest.hostname = L"web.local";
    web.guest.adapters = {{L"00:50:56:01", {L"10.0.0.5"}}};
    db.name = L"db";
    db.uid = L"u-2";
    // The host name is set, yet the expected document has no guest element for this machine,
    // because its guest type is empty.
    db.guest.hostname = L"db.local";  // no guest type
    m.SetResult<CallId::EnumVmInfo>({{web, db}, rarod::TARGET_VCENTER});
    // The handler captures copies of the two pointers and not this object, so it stays valid
    // however long the model keeps it.
    auto lockCopy = lock;
    auto askedCopy = asked;
    m.SetHandler<CallId::GetObjectSmarker>([lockCopy, askedCopy](const auto& request) {
      std::lock_guard<std::mutex> guard(*lockCopy);
      askedCopy->emplace_back(std::get<0>(request), std::get<1>(request));
      // Only the uid u-1 gets level 3 and everything else gets 1. The expected document therefore
      // shows 3 for "web<1>" and 1 for both servers and "db".
      return std::make_tuple(rarod::smarker_t{std::get<0>(request) == L"u-1" ? 3 : 1, 0, 0});
    });
  }
};

// The first line ends with a carriage return and a line feed, the others with a line feed alone.
// The comparison is byte for byte, so both must stay.
constexpr char kDocument[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<settings>\n"
    "\t<smarkers>\n"
    "\t\t<smarker name=\"Public\" value=\"1\" description=\"open\"/>\n"
    "\t\t<smarker name=\"A&amp;B\" value=\"3\" description=\"&lt;secret&gt;\"/>\n"
    "\t</smarkers>\n"
    "\t<servers>\n"
    "\t\t<server name=\"esx1\" smarker=\"1\"/>\n"
    "\t\t<server name=\"vc&quot;1\" smarker=\"1\"/>\n"
    "\t</servers>\n"
    "\t<vms>\n"
    "\t\t<vm name=\"web&lt;1&gt;\" smarker=\"3\">\n"
    "\t\t\t<guest hostname=\"web.local\" type=\"linux\">\n"
    "\t\t\t\t<adapter mac=\"00:50:56:01\">\n"
    "\t\t\t\t\t<ip>10.0.0.5</ip>\n"
    "\t\t\t\t</adapter>\n"
    "\t\t\t</guest>\n"
    "\t\t</vm>\n"
    "\t\t<vm name=\"db\" smarker=\"1\"/>\n"
    "\t</vms>\n"
    "</settings>\n";

TEST(AdmcliPartakers, Export) {
  const auto folder = admcli_test::CWorld::Get().Folder();
  const std::string file = (folder / "settings.xml").string();
  const std::string kept = (folder / "kept.xml").string();
  // Gives the refused export an earlier file, whose three letters must still be there afterwards.
  std::ofstream(kept) << "old";
  // An earlier export on a disk with no room left for the new one.
  ob_test::CSmallDisk disk(1u << 20);
  // Without the small disk the path points into a folder that does not exist. The case still runs,
  // but expects the "Cannot create" error.
  const std::string full =
      (disk.Available() ? disk.Path() / "settings.xml" : folder / "no-disk" / "settings.xml").string();
  if (disk.Available()) {
    std::ofstream(full) << "earlier";
    // The disk is filled only after the earlier export is on it; the other way round there would
    // be no room for that file.
    disk.Fill(0);
  }
  SExportDaemon daemon;
  // Captures the daemon by reference, so it has to outlive the RunCases call below.
  const auto script = [&](CRarodModel& m) { daemon.Script(m); };
  const std::vector<std::string> vc = {"-v", "vc1", "-u", "admin", "-w", "pw"};
  // Takes the arguments by value and appends the vCenter options, so a case lists only what is
  // special to it.
  const auto with = [&](std::vector<std::string> args) {
    args.insert(args.end(), vc.begin(), vc.end());
    return args;
  };
  RunCases({
      {"export to the console", with({"smarkers", "export"}), script, std::string(kDocument) + "Done.\n", "", 0,
       [&](const CRarodModel&) {
         const std::vector<std::pair<std::wstring, partaker_type_t>> expected = {
             {L"esx1", partaker_type_t::Hypervisor},
             {L"vc\"1", partaker_type_t::ProtectedServer},
             {L"u-1", partaker_type_t::VirtualMachine},
             {L"u-2", partaker_type_t::VirtualMachine}};
         // Proves the order of the requests as well as their content: servers first, in the order
         // the targets were listed, then machines by uid. Only the ESXi host is asked for as a
         // hypervisor.
         EXPECT_EQ(*daemon.asked, expected);
       }},
      {"export to a file", with({"smarkers", "export", "-o", file}), script, "Done.\n", "", 0,
       [&](const CRarodModel&) { EXPECT_EQ(ReadAll(file), kDocument); }},
      {"export to a file that cannot be made", with({"smarkers", "export", "-o", (folder / "no/such.xml").string()}),
       script, "", "ERROR: Cannot create \"" + (folder / "no/such.xml").string() + "\": No such file or directory\n",
       kFailed, nullptr},
      {"export refused by the vCenter leaves the file", with({"smarkers", "export", "-o", kept}),
       [&](CRarodModel& m) {
         // The other calls keep their normal answers, so the single refusal is what stops the
         // export before it opens the file.
         daemon.Script(m);
         m.SetRefusal(14, 3, "vCenter unreachable");
       },
       "", "ERROR: vCenter unreachable\n", kFailed, [&](const CRarodModel&) { EXPECT_EQ(ReadAll(kept), "old"); }},
      // A document larger than the room the earlier file held.
      {"export on a full disk keeps the earlier file", with({"smarkers", "export", "-o", full}),
       [&](CRarodModel& m) {
         daemon.Script(m);
         std::vector<rarod::smarker_info_t> levels;
         // 300 levels with descriptions of 100 characters make at least 30,000 bytes, far more
         // than the seven bytes of "earlier".
         for (std::int32_t i = 0; i < 300; ++i) levels.push_back({i, L"L" + std::to_wstring(i), std::wstring(100, L'd'), 0});
         m.SetResult<CallId::EnumSmarkerLevels>({levels});
       },
       "",
       disk.Available() ? "ERROR: Cannot write \"" + full + "\": No space left on device\n"
                        : "ERROR: Cannot create \"" + full + "\": No such file or directory\n",
       kFailed,
       [&](const CRarodModel&) {
         // Without the small disk no earlier file was written, so there is nothing to compare.
         if (!disk.Available()) return;
         EXPECT_EQ(ReadAll(full), "earlier");
         // Counts the entries in the root of the disk. A third one would be a temporary file that
         // the failed write did not remove.
         EXPECT_EQ(std::distance(std::filesystem::directory_iterator(disk.Path()), std::filesystem::directory_iterator()),
                   2)
             << "a part of the export left";  // the earlier export and the filler
       }},
      {"export without a vCenter user", {"smarkers", "export", "-v", "vc1"}, script, "",
       "ERROR: <user> required. Try -H flag for this command help\n", kFailed,
       [](const CRarodModel& m) { EXPECT_EQ(m.CallCount(14), 0u); }},
  });
}

}  // namespace
