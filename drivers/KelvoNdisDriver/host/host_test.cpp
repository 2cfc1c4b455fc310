#include "drivers/KelvoNdisDriver/host/host.h"
#include "drivers/KelvoNdisDriver/host/process-watch.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sched.h>
#include <sys/wait.h>
#include <csignal>

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "commonlib/testing/test-machine.h"
#include "pktlink/pktlink.h"
#include "platform/security/caller.h"
#include "platform/kernel/kernel.h"
#include "platform/memory/heap.h"
#include "platform/registry/registry.h"
#include "platform/base/system.h"
#include "platform/eventlog/eventlog.h"
#include "platform/rpc/testing/child.h"
#include "drivers/KelvoNdisDriver/host/testing/host-tests.h"

namespace kndis {
namespace {

ob_test::CTestMachine* const g_machine = ob_test::InstallTestMachine("ndis_host_tests");

constexpr std::uint32_t kProxy = 0xC0A80101;  // 192.168.1.1

void SetBinary(const char* name, const Bytes& data) {
  testing::SetDriverValue(name, REG_BINARY, data.data(), static_cast<DWORD>(data.size()));
}

void SetDword(const char* name, DWORD value) {
  CRegistryStore().WriteDword(name, value);
}

// The control library reaches the host's dispatcher through the control device:
// users, state, options written back to the service key, a re-read of the
// protected networks, and events with the buffer-ready event.
TEST(Host, ServesTheControlLibrary) {
  // A waiter that holds the start-up event before the host starts sees it set.
  HANDLE started = CreateEventW(nullptr, FALSE, FALSE, L"Global\\KelvoNdisDriverStarted");
  ASSERT_NE(started, nullptr);
  CRegistryStore store;
  CLinuxOs os;
  CDriverHost host(store, os);
  EXPECT_EQ(WaitForSingleObject(started, 0), WAIT_OBJECT_0);
  CloseHandle(started);

  DrvUserRecord user{};
  user.userId = 11;
  user.terminalSessionId = 3;
  const Bytes sid = UidSid(1001);
  std::memcpy(user.sid, sid.data(), sid.size());
  user.processId = pktlink::kNoProcess;
  user.serverAddress = kProxy;
  user.keyLength = 16;
  const BYTE key[16] = {1, 2, 3};
  ASSERT_EQ(ClientAddUser(&user, key, sizeof key), 0u);
  DrvUserRecord* users = nullptr;
  DWORD count = 0;
  ASSERT_EQ(ClientQuery(&users, &count), 0u);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(users[0].userId, 11u);
  EXPECT_EQ(std::uint32_t{users[0].keyFingerprint}, KeyCheck(Bytes(key, key + sizeof key)));
  HeapFree(GetProcessHeap(), 0, users);

  DrvStateRecord state{};
  ASSERT_EQ(Query(&state), 0u);
  EXPECT_EQ(state.kind, 'C');
  EXPECT_EQ(std::uint16_t{state.version[2]}, 1607);
  EXPECT_EQ(std::uint32_t{state.options}, 0x0E06E03Eu);

  ASSERT_EQ(SetOptions(0x0E06E23Eu), 0u);
  EXPECT_EQ(host.Engine().Options(), 0x0E06E23Eu);
  EXPECT_EQ(store.Read(false, "Options")->data, (Bytes{0x3E, 0xE2, 0x06, 0x0E}));

  SetBinary("ProtectedNetworks", testing::NetworkRecord(0x0A000000, 0xFF000000, kProxy));
  SetDword("ProtectedNetworksCount", 1);
  ASSERT_EQ(ReadRegistry(), 0u);
  ASSERT_EQ(host.Engine().Networks().size(), 1u);
  DrvProxyMacRecord mac{kProxy, 0x0A000001, {2, 4, 6, 8, 10, 12}};
  ASSERT_EQ(SetProxyMAC(&mac), 0u);
  DrvProxyMacRecord read{kProxy, 0, {}};
  ASSERT_EQ(GetProxyMAC(&read), 0u);
  EXPECT_EQ(read.gatewayAddress, 0x0A000001u);
  EXPECT_EQ(std::memcmp(read.mac, mac.mac, 6), 0);

  HANDLE ready = OpenEventW(SYNCHRONIZE, FALSE, L"Global\\KelvoNdisDriverBufferReady");
  ASSERT_NE(ready, nullptr);
  DrvEventRecord event{};
  event.protocol = 6;
  event.destinationPort = 0x5000;  // 80 in network order
  event.verdict = 2;
  ASSERT_EQ(GenerateEvent(&event), 0u);
  EXPECT_EQ(WaitForSingleObject(ready, 0), WAIT_OBJECT_0);
  CloseHandle(ready);
  BYTE* events = nullptr;
  ASSERT_EQ(ProxyQueryBuffer(&events, &count), 0u);
  ASSERT_EQ(count, 1u);
  DrvEventRecord got;
  std::memcpy(&got, events, sizeof got);
  EXPECT_EQ(got.destinationPort, 80);
  EXPECT_EQ(std::uint32_t{got.verdict}, 2u);
  HeapFree(GetProcessHeap(), 0, events);

  ASSERT_EQ(ClientDelUser(&user), 0u);
  EXPECT_EQ(user.userId, 11u);
}

// Another account is refused at the door.
TEST(Host, OtherAccountsAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching to another account needs root";
  CRegistryStore store;
  CLinuxOs os;
  CDriverHost host(store, os);
  rpc_test::CChild child({DEVICE_PROBE, "--uid", "65534", "KelvoNdisDriver"});
  EXPECT_EQ(child.ReadLine(), "open 5");
  EXPECT_EQ(child.Wait(), 0);
}

TEST(Host, ProcessesFromProc) {
  CLinuxOs os;
  const auto self = os.Process(static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(self);
  EXPECT_EQ(self->parent, static_cast<std::uint32_t>(::getppid()));
  EXPECT_EQ(self->terminalSession, static_cast<std::uint32_t>(platform::SessionIdOf(::getpid())));
  EXPECT_EQ(self->image, std::string("ndis_host_tests").substr(0, 15));
  EXPECT_FALSE(os.Process(0x7FFFFFF0u));
  EXPECT_FALSE(os.LocalAddresses().empty());
}


// A socket's holder is found by one walk of /proc and kept: the next packets
// of the socket walk no more; when the holder lets the socket go to another
// process, the next lookup walks again and finds the new holder.
TEST(Host, SocketHoldersAreKeptUntilTheyChange) {
  CLinuxOs os;
  const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(udp, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  socklen_t size = sizeof at;
  ASSERT_EQ(::getsockname(udp, reinterpret_cast<sockaddr*>(&at), &size), 0);
  const std::uint16_t port = ntohs(at.sin_port);
  const auto self = static_cast<std::uint32_t>(::getpid());
  EXPECT_EQ(os.SocketProcess(17, port, ::geteuid()), self);
  const std::uint64_t walks = os.ProcWalks();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(os.SocketProcess(17, port, ::geteuid()), self);
  EXPECT_EQ(os.ProcWalks(), walks);
  EXPECT_EQ(os.SocketProcess(17, port, ::geteuid() + 1), 0u);  // another account's port

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    ::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(udp);
  EXPECT_EQ(os.SocketProcess(17, port, ::geteuid()), static_cast<std::uint32_t>(child));
  EXPECT_EQ(os.ProcWalks(), walks + 1);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(os.SocketProcess(17, port, ::geteuid()), 0u);
}

// The computer's addresses are read once and again only after the kernel told
// of a change: packets in between read none.
TEST(Host, LocalAddressesFollowTheNotices) {
  if (::geteuid() != 0) GTEST_SKIP() << "a network namespace of its own needs root";
  std::thread([] {
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0);
    CLinuxOs os;
    EXPECT_TRUE(os.LocalAddresses().empty());
    const std::uint64_t reads = os.AddressReads();
    for (int i = 0; i < 3; ++i) os.LocalAddresses();
    EXPECT_EQ(os.AddressReads(), reads);
    ASSERT_EQ(std::system("ip link set lo up && ip addr add 10.99.0.1/32 dev lo"), 0);
    auto has = [&](std::uint32_t a) {
      const auto all = os.LocalAddresses();
      return std::find(all.begin(), all.end(), a) != all.end();
    };
    EXPECT_TRUE(has(0x0A630001));
    EXPECT_TRUE(has(0x7F000001));
    EXPECT_EQ(os.AddressReads(), reads + 1);
    ASSERT_EQ(std::system("ip addr del 10.99.0.1/32 dev lo"), 0);
    EXPECT_FALSE(has(0x0A630001));
    EXPECT_EQ(os.AddressReads(), reads + 2);
  }).join();
}

// Within a batch (the packets of one read) only the first call looks for
// notices: a change announced before it is seen, one announced after it is
// seen by the next call outside the batch; outside a batch every call looks.
TEST(Host, ABatchLooksForAddressNoticesOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "a network namespace of its own needs root";
  std::thread([] {
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0);
    ASSERT_EQ(std::system("ip link set lo up"), 0);
    CLinuxOs os;
    auto has = [&](std::uint32_t a) {
      const auto all = os.LocalAddresses();
      return std::find(all.begin(), all.end(), a) != all.end();
    };
    EXPECT_FALSE(has(0x0A630001));
    std::uint64_t looks = os.NoticeLooks();
    for (int i = 0; i < 3; ++i) os.LocalAddresses();
    EXPECT_EQ(os.NoticeLooks(), looks + 3);
    ASSERT_EQ(std::system("ip addr add 10.99.0.1/32 dev lo"), 0);
    looks = os.NoticeLooks();
    {
      const CLinuxOs::CBatch batch(os);
      EXPECT_TRUE(has(0x0A630001));
      ASSERT_EQ(std::system("ip addr del 10.99.0.1/32 dev lo"), 0);
      EXPECT_TRUE(has(0x0A630001));
      for (int i = 0; i < 3; ++i) os.LocalAddresses();
      EXPECT_EQ(os.NoticeLooks(), looks + 1);
    }
    EXPECT_FALSE(has(0x0A630001));
    EXPECT_EQ(os.NoticeLooks(), looks + 2);
    // Another thread's calls are no part of this thread's batch.
    const CLinuxOs::CBatch batch(os);
    os.LocalAddresses();
    looks = os.NoticeLooks();
    std::thread([&] {
      os.LocalAddresses();
      os.LocalAddresses();
    }).join();
    EXPECT_EQ(os.NoticeLooks(), looks + 2);
  }).join();
}

// The end of a process reaches the engine: the sessions it owned are marked.
// In a network namespace of its own the connector is not there: the watch
// reads the process list instead, with the same outcome.
void ProcessEndMarksItsSessions(bool ownNamespace) {
  if (ownNamespace) {
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0);
    ASSERT_EQ(std::system("ip link set lo up"), 0);
  }
  CRegistryStore store;
  CLinuxOs os;
  CEngine engine(store, os, [] { return 133000000000000000ull; }, platform::MachineRoot());
  SetBinary("ProtectedNetworks", testing::NetworkRecord(0x0A000000, 0xFF000000, kProxy));
  SetDword("ProtectedNetworksCount", 1);
  engine.ReadSettings();
  CProcessWatch watch(engine);
  EXPECT_EQ(watch.Polling(), ownNamespace);
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    char c;
    ::close(gate[1]);
    (void)!::read(gate[0], &c, 1);
    ::_exit(0);
  }
  ::close(gate[0]);
  const std::uint32_t session = os.Process(static_cast<std::uint32_t>(child))->terminalSession;
  Bytes user = testing::UserRecord(5, 0, session, kProxy, Bytes(16, 0));
  DWORD bytes = 0;
  ASSERT_EQ(engine.Control(pktlink::kAddUser, user, bytes), STATUS_SUCCESS);
  const auto local = os.LocalAddresses().front();
  Bytes frame(14 + 28, 0);
  frame[12] = 0x08;
  std::uint8_t* ip = frame.data() + 14;
  ip[0] = 0x45;
  ip[3] = 28;
  ip[8] = 64;
  ip[9] = 17;
  for (int i = 0; i < 4; ++i) ip[12 + i] = static_cast<std::uint8_t>(local >> (24 - 8 * i));
  ip[16] = 10, ip[17] = 2, ip[18] = 3, ip[19] = 4;
  ip[20] = 0x9c, ip[23] = 53;
  ASSERT_EQ(engine.Send(frame, SOwner{true, 0, static_cast<std::uint32_t>(child)}).kind, SVerdict::kReplace);
  ::close(gate[1]);
  ::waitpid(child, nullptr, 0);
  std::uint32_t flags = 0;
  for (int i = 0; i < 500 && !(flags & kSesExited); ++i) {
    Bytes dump(8 + 57, 0);
    ASSERT_EQ(engine.Control(pktlink::kQuerySessions, dump, bytes), STATUS_SUCCESS);
    std::memcpy(&flags, dump.data() + 8 + 37, 4);
    if (!(flags & kSesExited)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(flags & kSesExited, kSesExited);
}

TEST(Host, ProcessEndsMarkTheirSessions) {
  if (::geteuid() != 0) GTEST_SKIP() << "the process connector needs root";
  ProcessEndMarksItsSessions(false);
}

TEST(Host, ProcessEndsMarkTheirSessionsInANamespace) {
  if (::geteuid() != 0) GTEST_SKIP() << "a network namespace needs root";
  ProcessEndMarksItsSessions(true);
}


// A log file that cannot be written is reported once in the event log.
TEST(Host, LogFileErrorsReachTheEventLog) {
  const auto open = platform::MachineRoot() / "drive" / "C" / "shared";
  std::filesystem::create_directories(open);
  std::filesystem::permissions(open, std::filesystem::perms::all);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\KelvoNdisDriver", 0, nullptr, 0,
                            KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const char name[] = "C:\\shared\\KelvoNdisDriver.log";
  RegSetValueExA(key, "LogFileName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name), sizeof name);
  RegCloseKey(key);
  CRegistryStore store;
  CLinuxOs os;
  CDriverHost host(store, os);
  host.Engine().Log().Printf(0x8, "one");
  host.Engine().Log().Printf(0x8, "two");
  host.Engine().Log().Flush();
  EXPECT_FALSE(std::filesystem::exists(open / "KelvoNdisDriver.log"));
  const auto records = platform::ReadEventLog(L"KelvoNdisDriver");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].eventId, 0x81000002u);
  ASSERT_EQ(records[0].strings.size(), 1u);
  EXPECT_EQ(records[0].strings[0].rfind(L"Logfile open error", 0), 0u);
}

}  // namespace
}  // namespace kndis
