// The modes "cluster" and "common" run as a process against the daemon stand-in.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "admcli/testing/admcli-world.h"
#include "rarod/calls.h"

namespace {

using admcli_test::RunCases;
using rarod::CallId;
using rarod_standin::CRarodModel;

// Runs the cluster and common commands as a process and compares output, exit status and the
// requests recorded by the model. The transfer cases also use real files in the world's folder, so
// the bytes are followed from the file to the daemon and back. The status 255 is -1 cut to eight
// bits.
constexpr int kFailed = 255;  // -1

TEST(AdmcliCluster, Commands) {
  const auto folder = admcli_test::CWorld::Get().Folder();
  const std::string exported = (folder / "exported.xml").string();
  const std::string source = (folder / "source.xml").string();
  // The temporary stream is destroyed at the end of this statement, which closes the file before a
  // command reads it. Binary mode keeps \r\n as written on any platform.
  std::ofstream(source, std::ios::binary) << "<settings/>\r\n";
  // The first case types nothing, so the prompt is printed, the empty password is refused and no
  // connection is opened. The set-proxy-vm cases show the opposite order: the connection comes
  // first, and its refusal is the command's error.
  RunCases({
      {"failover without a password and nothing typed", {"cluster", "failover", "-l", "b", "-u", "root"}, nullptr,
       "Enter slave password: \n", "ERROR: <s-pwd> required. Try -H flag for this command help\n", kFailed,
       [](const CRarodModel& m) { EXPECT_TRUE(m.Openings().empty()); }},
      {"switch-roles without options", {"cluster", "switch-roles"}, nullptr, "",
       "ERROR: <master> required. Try -H flag for this command help\n", kFailed, nullptr},
      {"set-proxy-vm", {"common", "set-proxy-vm"}, nullptr, "Done.\n", "", 0,
       [](const CRarodModel& m) { EXPECT_EQ(m.Openings().size(), 1u); }},
      {"set-proxy-vm refused", {"common", "set-proxy-vm"},
       [](CRarodModel& m) { m.SetOpeningRefusal(5, "not an administrator"); }, "", "ERROR: not an administrator\n",
       kFailed, nullptr},
      {"export for Hyper-V only", {"common", "export-objects", "-x", exported, "--only_hyperv", "true", "-v", "vc"},
       [](CRarodModel& m) { m.SetResult<CallId::ExportAllSettings>({rarod::Bytes{'<', 'x', '/', '>'}}); },
       "Done.\n", "", 0,
       [exported](const CRarodModel& m) {
         // The command line names a vCenter with -v, yet empty credentials are sent, because
         // only_hyperv takes precedence.
         EXPECT_EQ(std::get<0>(m.LastRequest<CallId::ExportAllSettings>()), rarod::creds_t());
         std::ifstream file(exported, std::ios::binary);
         // The empty braces make the default iterator that marks the end of the stream, so the
         // whole file is compared, including anything after the expected bytes.
         EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "<x/>");
       }},
      {"export without a vCenter", {"common", "export-objects", "-x", exported}, nullptr, "",
       "ERROR: <vc> required. Try -H flag for this command help\n", kFailed, nullptr},
      {"import", {"common", "import-objects", "-x", source, "-v", "vc:443", "-u", "admin", "-w", "pw", "-e", "1"},
       [](CRarodModel& m) { m.SetResult<CallId::ImportAllSettings>({L"3 objects imported", true}); },
       "3 objects imported", "", 0,
       [](const CRarodModel& m) {
         // The request holds credentials, file content and the enforce flag, in that order. The
         // host keeps its port, "vc:443".
         const auto request = m.LastRequest<CallId::ImportAllSettings>();
         EXPECT_EQ(std::get<0>(request).host, L"vc:443");
         // The content must arrive byte for byte, with the \r\n still in place.
         EXPECT_EQ(std::get<1>(request), (rarod::Bytes{'<', 's', 'e', 't', 't', 'i', 'n', 'g', 's', '/', '>', '\r', '\n'}));
         EXPECT_TRUE(std::get<2>(request));
       }},
      {"import the daemon refused", {"common", "import-objects", "-x", source, "--only_hyperv", "1"},
       [](CRarodModel& m) { m.SetResult<CallId::ImportAllSettings>({L"conflicts\n", false}); }, "conflicts\n",
       "ERROR: The objects of " + source + " were not imported\n", kFailed, nullptr},
  });
}

}  // namespace
