// The facade on this system: the kernel's modules among the drivers, the
// system's own name and version, the trace of every call.
#include "logsnap/winapi.h"

#include <sys/utsname.h>

#include "logsnap/testing/logsnap-testing.h"

namespace logsnap_test {
namespace {

// Runs the facade against a made-up machine. The fixture points KELVO_MACHINE_SOURCES at a
// directory under the test's own, and a test that needs system files writes them there before it
// calls Configure and makes its facade calls. The kernel release is the exception: it comes from
// the real uname, so expected paths and versions are built from it. The last test goes through a
// collector instead and reads the trace from the captured console text.
class WinApiTest : public LogsnapTest {
 protected:
  WinApiTest() { ::setenv("KELVO_MACHINE_SOURCES", (dir / "sources").c_str(), 1); }
  ~WinApiTest() override { ::unsetenv("KELVO_MACHINE_SOURCES"); }
};

TEST_F(WinApiTest, KernelModulesAreDrivers) {
  // The modules.dep file has to lie under the running kernel's release, so the directory name is
  // asked for, not fixed.
  utsname u{};
  ::uname(&u);
  // Only nf_tables gets a modules.dep entry below; builtin_thing has none and must still be
  // counted, which makes the two services expected.
  WriteFile(dir / "sources/proc/modules", "nf_tables 307200 0 - Live 0x0\nbuiltin_thing 16384 0 - Live 0x0\n");
  WriteFile(dir / "sources/lib/modules" / u.release / "modules.dep",
            "kernel/net/netfilter/nf_tables.ko.xz: kernel/lib/libcrc32c.ko.xz\n");
  Configure({});
  logsnap::CWinApiAccessor api;
  SC_HANDLE scm = api.OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE);
  ASSERT_NE(nullptr, scm);
  DWORD needed = 0, count = 0, resume = 0;
  // With no buffer the call must fail but set needed, which then sizes the buffer for the second
  // call.
  EXPECT_FALSE(api.EnumServicesStatusW(scm, 0x0B, SERVICE_STATE_ALL, nullptr, 0, &needed, &count, &resume));
  std::vector<unsigned char> buffer(needed);
  ASSERT_TRUE(api.EnumServicesStatusW(scm, 0x0B, SERVICE_STATE_ALL, reinterpret_cast<LPENUM_SERVICE_STATUSW>(buffer.data()),
                                      needed, &needed, &count, &resume));
  ASSERT_EQ(2u, count);
  const auto* entries = reinterpret_cast<const ENUM_SERVICE_STATUSW*>(buffer.data());
  // File order is kept: sorted by name, builtin_thing would come first.
  EXPECT_EQ(std::wstring(L"nf_tables"), entries[0].lpServiceName);
  EXPECT_EQ(SERVICE_RUNNING, entries[0].ServiceStatus.dwCurrentState);
  SC_HANDLE module = api.OpenServiceW(scm, L"nf_tables", SERVICE_QUERY_CONFIG);
  ASSERT_NE(nullptr, module);
  EXPECT_FALSE(api.QueryServiceConfigW(module, nullptr, 0, &needed));
  std::vector<unsigned char> config(needed);
  ASSERT_TRUE(api.QueryServiceConfigW(module, reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(config.data()), needed, &needed));
  const auto* c = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(config.data());
  // The module directory joined with the text before the colon in modules.dep; the dependency
  // after it plays no part.
  EXPECT_EQ(FromUtf8((dir / "sources/lib/modules" / u.release / "kernel/net/netfilter/nf_tables.ko.xz").string()),
            c->lpBinaryPathName);
  EXPECT_EQ(SERVICE_KERNEL_DRIVER, c->dwServiceType);
  // The last text ends inside the size asked for (a sanitized run checks the room).
  EXPECT_EQ(std::wstring(L"nf_tables"), c->lpDisplayName);
  // Nine characters and the terminating null make 10, so the display name must end exactly at the
  // buffer's end, with no slack.
  EXPECT_EQ(reinterpret_cast<const WCHAR*>(config.data() + config.size()), c->lpDisplayName + 10);
  EXPECT_TRUE(api.CloseServiceHandle(module));
  EXPECT_EQ(nullptr, api.OpenServiceW(scm, L"no_such_module", SERVICE_QUERY_CONFIG));
  api.CloseServiceHandle(scm);
}

TEST_F(WinApiTest, SystemVersionIsNeverAWindowsVersion) {
  WriteFile(dir / "sources/etc/os-release", "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
  Configure({});
  logsnap::CWinApiAccessor api;
  logsnap::OSVERSIONINFOEXW v{};
  v.dwOSVersionInfoSize = sizeof v;
  ASSERT_TRUE(api.GetVersionExW(&v));
  EXPECT_EQ(logsnap::VER_PLATFORM_LINUX, v.dwPlatformId);
  std::string name, release;
  api.GetOsRelease(name, release);
  // PRETTY_NAME is what comes back, not the shorter NAME.
  EXPECT_EQ("Debian GNU/Linux 12 (bookworm)", name);
  utsname u{};
  ::uname(&u);
  EXPECT_EQ(u.release, release);
}

// With trace-calls every facade call prints its entry and exit lines: the
// size query and the read of the network parameters make two of each.
TEST_F(WinApiTest, CallsAreTraced) {
  Configure({"--trace-calls", "-n"});
  logsnap::CObjectFactory::CreateCollector(logsnap::CollectorType::Network)->CollectInformation();
  const std::string text = console.str();
  std::size_t entering = 0, leaving = 0;
  // The ++at steps past the start of the last match; without it find would return the same
  // position forever.
  for (std::size_t at = 0; (at = text.find("Trace:   Entering function logsnap::CWinApiAccessor::GetNetworkParams\n", at)) != std::string::npos; ++at) ++entering;
  for (std::size_t at = 0; (at = text.find("Trace:   \tLeaving function logsnap::CWinApiAccessor::GetNetworkParams\n", at)) != std::string::npos; ++at) ++leaving;
  EXPECT_EQ(2u, entering) << text;
  EXPECT_EQ(2u, leaving) << text;
}

}  // namespace
}  // namespace logsnap_test
