#include "platform/rpc/rpc.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/errors.h"
#include "platform/base/system.h"
#include "platform/rpc/interface.h"
#include "platform/rpc/server-bounds.h"
#include "platform/rpc/testing/child.h"
#include "platform/base/testing/machine-root.h"
#include "platform/base/testing/test-user.h"
#include "platform/rpc/testing/test_interface.h"

namespace {

using platform::rpc::CRpcException;
using rpc_test::TestRpc;

constexpr uid_t kOtherUser = 65534;

thread_local int t_inGreet = 0;
std::mutex g_blockLock;
std::condition_variable g_blockChanged;
int g_blocked = 0;
bool g_release = false;
RPC_STATUS g_callbackStatus = 0;  // of the last failed callback, under g_blockLock
std::atomic<int> g_greetsRunning{0};
std::atomic<int> g_greetsPeak{0};  // the most Greet calls that ran at once

void Greet(RPC_BINDING_HANDLE binding, const std::string& greeting, std::string* answer, rpc_test::SCaller* caller,
           rpc_test::SError* error) {
  if (RpcImpersonateClient(nullptr) == 0) {
    caller->uid = static_cast<std::int32_t>(platform::CurrentImpersonation()->uid);
    caller->pid = static_cast<std::int32_t>(platform::CurrentImpersonation()->pid);
    RpcRevertToSelf();
  }
  std::string word;
  std::int32_t depth = 0;
  rpc_test::SError callbackError;
  t_inGreet = 1;
  const int running = ++g_greetsRunning;
  for (int peak = g_greetsPeak.load(); running > peak && !g_greetsPeak.compare_exchange_weak(peak, running);) {
  }
  struct SReset {
    ~SReset() {
      t_inGreet = 0;
      --g_greetsRunning;
    }
  } reset;
  try {
    TestRpc::AskWord::Call(binding, "who?", &word, &depth, &callbackError);
  } catch (const CRpcException& e) {
    std::lock_guard<std::mutex> lock(g_blockLock);
    g_callbackStatus = e.Status();
    g_blockChanged.notify_all();
    throw;
  }
  *answer = greeting + " " + word + " depth=" + std::to_string(depth);
  error->code = callbackError.code;
}

void Raise(RPC_BINDING_HANDLE, std::int32_t status) { RpcRaiseException(status); }

std::wstring g_depthEndpoint;  // where the last Depth call came in, under g_blockLock

void Depth(RPC_BINDING_HANDLE binding, std::int32_t* depth) {
  *depth = t_inGreet + 1;
  std::lock_guard<std::mutex> lock(g_blockLock);
  g_depthEndpoint = platform::rpc::ServerEndpoint(binding);
}

void Block(RPC_BINDING_HANDLE) {
  std::unique_lock<std::mutex> lock(g_blockLock);
  ++g_blocked;
  g_blockChanged.notify_all();
  g_blockChanged.wait(lock, [] { return g_release; });
  --g_blocked;
}

RPC_IF_HANDLE TestInterface() {
  static const RPC_IF_HANDLE spec = platform::rpc::ServerInterface<TestRpc>({
      platform::rpc::Serve<TestRpc::Greet>(&Greet),
      platform::rpc::Serve<TestRpc::Raise>(&Raise),
      platform::rpc::Serve<TestRpc::Depth>(&Depth),
      platform::rpc::Serve<TestRpc::Block>(&Block),
  });
  return spec;
}

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Each test serves its own endpoint in its own machine root.
class Rpc : public ::testing::Test {
 protected:
  void SetUp() override {
    m_endpoint = "Kelvo Test - instance " + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
    m_endpoint = m_endpoint.substr(0, 60);
  }
  void TearDown() override { RpcServerUnregisterIf(TestInterface(), nullptr, 1); }

  void Serve(unsigned maxCalls = RPC_C_LISTEN_MAX_CALLS_DEFAULT) {
    ASSERT_EQ(RpcServerUseProtseqEpW(L"ncalrpc", 10, Wide(m_endpoint).c_str(), nullptr), 0);
    ASSERT_EQ(RpcServerRegisterIfEx(TestInterface(), nullptr, nullptr, RPC_IF_AUTOLISTEN | RPC_IF_ALLOW_LOCAL_ONLY,
                                    maxCalls, nullptr),
              0);
  }

  RPC_BINDING_HANDLE Bind(const std::string& endpoint) {
    RPC_WSTR text = nullptr;
    RPC_BINDING_HANDLE binding = nullptr;
    EXPECT_EQ(RpcStringBindingComposeW(nullptr, L"ncalrpc", nullptr, Wide(endpoint).c_str(), nullptr, &text), 0);
    EXPECT_EQ(RpcBindingFromStringBindingW(text, &binding), 0);
    RpcStringFreeW(&text);
    m_bindings.push_back(binding);
    return binding;
  }

  std::string Call(std::vector<std::string> prefix, const std::string& endpoint) {
    prefix.insert(prefix.begin(), RPC_TEST_HELPER);
    for (const char* a : {"call", endpoint.c_str(), "hello", "world"}) prefix.push_back(a);
    rpc_test::CChild child(prefix);
    m_lastPid = child.Pid();
    const std::string line = child.ReadLine();
    EXPECT_EQ(child.Wait(), 0);
    return line;
  }

  ~Rpc() override {
    for (RPC_BINDING_HANDLE& b : m_bindings) RpcBindingFree(&b);
  }

  ob_test::CMachineRoot m_root{{.prefix = "rpc", .reachable = true}};
  std::string m_endpoint;
  std::vector<RPC_BINDING_HANDLE> m_bindings;
  pid_t m_lastPid = -1;
};

// A routine served under two endpoints learns which one each call came in on; a
// client binding, or no binding, names none.
TEST_F(Rpc, RoutinesLearnTheEndpointOfTheirCall) {
  Serve();
  const std::string second = m_endpoint.substr(0, 50) + " second";
  ASSERT_EQ(RpcServerUseProtseqEpW(L"ncalrpc", 10, Wide(second).c_str(), nullptr), 0);
  for (const std::string& endpoint : {m_endpoint, second, m_endpoint}) {
    std::int32_t depth = 0;
    TestRpc::Depth::Call(Bind(endpoint), &depth);
    std::lock_guard<std::mutex> lock(g_blockLock);
    EXPECT_EQ(g_depthEndpoint, Wide(endpoint));
  }
  EXPECT_EQ(platform::rpc::ServerEndpoint(Bind(m_endpoint)), L"");
  EXPECT_EQ(platform::rpc::ServerEndpoint(nullptr), L"");
}

// The test programs' check that no window thread waits on a service: a call on
// a thread that pumps windows is named on standard error with the check on, and
// aborts unless its value is "log"; a worker, or a window thread without the
// check, calls as ever.
TEST_F(Rpc, ACallOnAWindowThreadIsNamedWhenTheCheckIsOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Serve();
  constexpr const char* kCheck = "OB_CMID_FAIL_ON_WINDOW_THREAD";
  const std::string named = "rpc: a call to a local service made on a window thread";
  const auto call = [&](bool windowThread) {
    std::int32_t depth = -1;
    std::thread([&] {
      if (windowThread) platform::MarkWindowThread();
      TestRpc::Depth::Call(Bind(m_endpoint), &depth);
    }).join();
    return depth;
  };
  struct SCase {
    const char* mode;
    bool windowThread;
    bool saysSo;
  } cases[] = {{nullptr, true, false}, {"1", false, false}, {"log", false, false}, {"log", true, true}};
  for (const SCase& c : cases) {
    SCOPED_TRACE(std::string(c.mode ? c.mode : "(unset)") + (c.windowThread ? " window thread" : " worker"));
    if (c.mode) ::setenv(kCheck, c.mode, 1);
    else ::unsetenv(kCheck);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(call(c.windowThread), 1);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find(named) != std::string::npos, c.saysSo) << said;
  }
  ::setenv(kCheck, "1", 1);
  EXPECT_DEATH(call(true), named);
  ::unsetenv(kCheck);
}

// A process that moves to another machine root serves its endpoint there as
// well: a program started on the new machine reaches it, as one on the first
// machine still does.
TEST_F(Rpc, AnEndpointServedAgainOnAnotherMachineRootIsReachedThere) {
  Serve();
  EXPECT_EQ(Call({}, m_endpoint).substr(0, 20), "hello world depth=2|");
  {
    ob_test::CMachineRoot second{{.prefix = "rpc-second", .reachable = true}};
    ASSERT_EQ(RpcServerUseProtseqEpW(L"ncalrpc", 10, Wide(m_endpoint).c_str(), nullptr), 0);
    EXPECT_EQ(Call({}, m_endpoint).substr(0, 20), "hello world depth=2|") << "on the second machine";
    // Served there once: asked again, nothing more is made.
    EXPECT_EQ(RpcServerUseProtseqEpW(L"ncalrpc", 10, Wide(m_endpoint).c_str(), nullptr), 0);
  }  // the first machine root again
  EXPECT_EQ(Call({}, m_endpoint).substr(0, 20), "hello world depth=2|") << "on the first machine";
}

// A call from another process: the routine sees that process as its caller and
// calls back into it; the client's nested call from inside the callback runs on
// the thread of the open call (depth 2).
TEST_F(Rpc, CallbackAndCallerAcrossProcesses) {
  Serve();
  struct SCase {
    bool asOtherUser;
    uid_t uid;
  };
  std::vector<SCase> cases{{false, ::geteuid()}};
  if (::geteuid() == 0) cases.push_back({true, kOtherUser});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::vector<std::string> prefix;
    if (cases[i].asOtherUser) prefix = {"--uid", std::to_string(kOtherUser)};
    const std::string line = Call(prefix, m_endpoint);
    EXPECT_EQ(line, "hello world depth=2|" + std::to_string(cases[i].uid) + "|" + std::to_string(m_lastPid) + "|0")
        << "case " << i;
  }
}

struct OtherRpc {
  static constexpr const char* kUuid = "00000000-0000-0000-0000-000000000001";
  using Nothing = platform::rpc::Procedure<OtherRpc, 0, void()>;
};
struct SameUuidRpc {
  static constexpr const char* kUuid = TestRpc::kUuid;
  using Missing = platform::rpc::Procedure<SameUuidRpc, 9, void()>;
};

// A client that ends during a callback fails the routine's callback with
// RPC_S_CALL_FAILED; the server serves the next call.
TEST_F(Rpc, ClientGoneDuringCallbackFailsTheCallback) {
  Serve();
  {
    std::lock_guard<std::mutex> lock(g_blockLock);
    g_callbackStatus = 0;
  }
  std::vector<std::string> args{RPC_TEST_HELPER, "call", m_endpoint, "hello", "die"};
  rpc_test::CChild child(args);
  EXPECT_EQ(child.Wait(), 3);
  {
    std::unique_lock<std::mutex> lock(g_blockLock);
    ASSERT_TRUE(g_blockChanged.wait_for(lock, std::chrono::seconds(60), [] { return g_callbackStatus != 0; }));
    EXPECT_EQ(g_callbackStatus, static_cast<RPC_STATUS>(RPC_S_CALL_FAILED));
  }
  EXPECT_EQ(Call({}, m_endpoint).substr(0, 20), "hello world depth=2|");
}

void RaisingAskWord(RPC_BINDING_HANDLE, const std::string&, std::string*, std::int32_t*, rpc_test::SError*) {
  RpcRaiseException(5);
}

// What the run time raises in the client, case by case.
TEST_F(Rpc, FailuresReachTheClientAsStatuses) {
  Serve();
  platform::rpc::ClientCallbacks<TestRpc>({platform::rpc::Serve<TestRpc::AskWord>(&RaisingAskWord)});
  RPC_BINDING_HANDLE served = Bind(m_endpoint);
  RPC_BINDING_HANDLE unserved = Bind(m_endpoint + " nobody");
  std::string answer;
  rpc_test::SCaller caller;
  rpc_test::SError error;
  const auto cases = std::to_array<std::pair<std::function<void()>, RPC_STATUS>>({
      {[&] { TestRpc::Raise::Call(served, 0x1234); }, 0x1234},
      {[&] { TestRpc::Raise::Call(unserved, 1); }, RPC_S_SERVER_UNAVAILABLE},
      {[&] { OtherRpc::Nothing::Call(served); }, RPC_S_UNKNOWN_IF},
      {[&] { SameUuidRpc::Missing::Call(served); }, RPC_S_PROCNUM_OUT_OF_RANGE},
      // The callback's raise fails the routine's callback, and the routine's call.
      {[&] { TestRpc::Greet::Call(served, "hi", &answer, &caller, &error); }, 5},
      {[&] { TestRpc::Greet::Call(served, "hi", nullptr, &caller, &error); }, RPC_X_NULL_REF_POINTER},
      {[&] { TestRpc::Raise::Call(nullptr, 1); }, RPC_S_INVALID_BINDING},
      {[&] { TestRpc::AskWord::Call(served, "", &answer, nullptr, &error); }, RPC_X_NULL_REF_POINTER},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    try {
      cases[i].first();
      ADD_FAILURE() << "case " << i << ": no exception";
    } catch (const CRpcException& e) {
      EXPECT_EQ(e.Status(), static_cast<RPC_STATUS>(cases[i].second)) << "case " << i;
    }
  }
  // A callback outside a call: only a routine's binding may call back.
  std::int32_t depth = 0;
  try {
    TestRpc::AskWord::Call(served, "", &answer, &depth, &error);
    ADD_FAILURE() << "no exception";
  } catch (const CRpcException& e) {
    EXPECT_EQ(e.Status(), static_cast<RPC_STATUS>(RPC_S_WRONG_KIND_OF_BINDING));
  }
}

// Raw bytes on the endpoint's socket: what a hostile or broken client can send.
// Each connection is refused or answered with a fault; the server serves the
// next proper call.
TEST_F(Rpc, MalformedRequestsAreRefusedWithoutHarm) {
  Serve();
  RPC_BINDING_HANDLE binding = Bind(m_endpoint);
  struct SHeader {
    std::uint32_t size;
    std::uint8_t kind;
    std::uint8_t reserved[3];
    std::uint32_t number;
    std::int32_t status;
  };
  auto request = [](std::uint32_t number, const std::string& body, std::uint32_t announced, std::uint8_t kind) {
    SHeader h{announced, kind, {0, 0, 0}, number, 0};
    std::string bytes(reinterpret_cast<const char*>(&h), sizeof h);
    return bytes + body;
  };
  std::string uuid = TestRpc::kUuid;
  std::string uuidField(4, '\0');
  const std::uint32_t uuidLength = static_cast<std::uint32_t>(uuid.size());
  std::memcpy(uuidField.data(), &uuidLength, 4);
  uuidField += uuid;
  struct SCase {
    std::string bytes;
    bool answered;  // a fault comes back before the server closes
    RPC_STATUS fault;
  };
  const auto cases = std::to_array<SCase>({
      {request(1, uuidField, static_cast<std::uint32_t>(uuidField.size()), 1), true, RPC_X_BAD_STUB_DATA},
      {request(1, uuidField + "12345", static_cast<std::uint32_t>(uuidField.size() + 5), 1), true, RPC_X_BAD_STUB_DATA},
      {request(1, "\xff\xff\xff\x7f", 4, 1), true, RPC_X_BAD_STUB_DATA},
      {request(1, uuidField, 0x7fffffff, 1), false, 0},
      {request(1, uuidField, 100, 1), false, 0},
      {request(1, "", 0, 9), false, 0},
      {std::string("\x01\x02\x03", 3), false, 0},
  });
  const std::string path = (m_root.Path() / "RPC" / m_endpoint).native();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << "case " << i;
    ASSERT_EQ(::send(fd, cases[i].bytes.data(), cases[i].bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(cases[i].bytes.size()));
    ::shutdown(fd, SHUT_WR);
    SHeader answer{};
    const ssize_t n = ::recv(fd, &answer, sizeof answer, MSG_WAITALL);
    if (cases[i].answered) {
      ASSERT_EQ(n, static_cast<ssize_t>(sizeof answer)) << "case " << i;
      EXPECT_EQ(answer.kind, 3) << "case " << i;
      EXPECT_EQ(answer.status, cases[i].fault) << "case " << i;
    } else {
      EXPECT_LE(n, 0) << "case " << i;  // closed (reset when bytes were left unread)
    }
    ::close(fd);
    std::int32_t depth = 0;
    EXPECT_NO_THROW(TestRpc::Depth::Call(binding, &depth)) << "case " << i;
    EXPECT_EQ(depth, 1) << "case " << i;
  }
}

// Calls run at once up to the interface's maximum; one more is refused as too
// busy. Unregistering waits for the running calls, and later calls find no
// interface.
TEST_F(Rpc, ConcurrentCallsUpToTheLimitAndUnregisterWaitsForThem) {
  constexpr int kMax = 3;
  Serve(kMax);
  RPC_BINDING_HANDLE binding = Bind(m_endpoint);
  std::vector<std::thread> callers;
  std::array<RPC_STATUS, kMax> results{};
  for (int i = 0; i < kMax; ++i) {
    callers.emplace_back([&, i] {
      try {
        TestRpc::Block::Call(binding);
      } catch (const CRpcException& e) {
        results[i] = e.Status();
      }
    });
  }
  {
    std::unique_lock<std::mutex> lock(g_blockLock);
    ASSERT_TRUE(g_blockChanged.wait_for(lock, std::chrono::seconds(60), [] { return g_blocked == kMax; }));
  }
  try {
    TestRpc::Block::Call(binding);
    ADD_FAILURE() << "no exception";
  } catch (const CRpcException& e) {
    EXPECT_EQ(e.Status(), static_cast<RPC_STATUS>(RPC_S_SERVER_TOO_BUSY));
  }
  std::thread unregister([] { EXPECT_EQ(RpcServerUnregisterIf(TestInterface(), nullptr, 1), 0); });
  {
    std::lock_guard<std::mutex> lock(g_blockLock);
    g_release = true;
    g_blockChanged.notify_all();
  }
  unregister.join();
  EXPECT_EQ(g_blocked, 0);  // every call had ended when the unregistering returned
  for (auto& t : callers) t.join();
  for (int i = 0; i < kMax; ++i) EXPECT_EQ(results[i], 0) << "call " << i;
  try {
    TestRpc::Block::Call(binding);
    ADD_FAILURE() << "no exception";
  } catch (const CRpcException& e) {
    EXPECT_EQ(e.Status(), static_cast<RPC_STATUS>(RPC_S_UNKNOWN_IF));
  }
}

// An endpoint another process holds is a duplicate until that process is gone;
// then this process takes it and serves on it.
TEST_F(Rpc, EndpointHeldByAnotherProcessIsFreeOnceItEnds) {
  rpc_test::CChild holder({RPC_TEST_HELPER, "hold", m_endpoint});
  ASSERT_EQ(holder.ReadLine(), "ready");
  EXPECT_EQ(RpcServerUseProtseqEpW(L"ncalrpc", 10, Wide(m_endpoint).c_str(), nullptr), RPC_S_DUPLICATE_ENDPOINT);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_S_DUPLICATE_ENDPOINT));
  holder.CloseInput();
  ASSERT_EQ(holder.Wait(), 0);
  Serve();
  EXPECT_EQ(Call({}, m_endpoint).substr(0, 20), "hello world depth=2|");
}

// Endpoints live in a folder that only the machine's serving account may write;
// a folder others can write to is trusted by neither side, and a client never
// talks to a process of another account found there.
TEST_F(Rpc, EndpointFolderAndServerMustBelongToTheServingAccount) {
  Serve();
  const std::filesystem::path folder = m_root.Path() / "RPC";
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  EXPECT_EQ(Call({}, m_endpoint), "status=" + std::to_string(ERROR_ACCESS_DENIED));
  EXPECT_EQ(RpcServerUseProtseqEpW(L"ncalrpc", 10, Wide(m_endpoint + " 2").c_str(), nullptr),
            RPC_S_CANT_CREATE_ENDPOINT);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  if (::geteuid() != 0) return;
  // The machine serves as another account: this process (root) is an impostor
  // to the clients, whatever folder its socket is in.
  ASSERT_EQ(::chown(m_root.Path().c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(::chown(folder.c_str(), kOtherUser, kOtherUser), 0);
  EXPECT_EQ(Call({"--uid", std::to_string(kOtherUser)}, m_endpoint), "status=" + std::to_string(ERROR_ACCESS_DENIED));
  ASSERT_EQ(::chown(m_root.Path().c_str(), 0, 0), 0);
}

// What one local user can do to a server that serves others too: nest calls
// through callbacks without end, take every connection, keep connections idle.
class RpcAgainstAnotherUser : public Rpc {
 protected:
  void SetUp() override {
    Rpc::SetUp();
    if (!m_user.Available()) GTEST_SKIP() << "needs root to make a second user";
  }
  std::vector<std::string> AsUser(const ob_test::CTestUser& user, std::vector<std::string> args) {
    args.insert(args.begin(), {RPC_TEST_HELPER, "--uid", user.UidText()});
    return args;
  }

  ob_test::CTestUser m_user;
};

// A client that answers every callback with a new call nests only so deep, and
// only as far as the interface's maximum of calls lets it: then its innermost
// call is refused as too busy, the whole chain fails, and the server serves on.
TEST_F(RpcAgainstAnotherUser, DeepNestingIsRefusedAndTheServerServesOn) {
  struct SCase {
    unsigned maxCalls;
    int peak;  // Greet calls that ran at once
  };
  for (const SCase& c : {SCase{RPC_C_LISTEN_MAX_CALLS_DEFAULT, 32}, SCase{3, 3}}) {
    Serve(c.maxCalls);
    g_greetsPeak = 0;
    rpc_test::CChild nester(AsUser(m_user, {"nest", m_endpoint}));
    EXPECT_EQ(nester.ReadLine(), "status=" + std::to_string(RPC_S_SERVER_TOO_BUSY)) << c.maxCalls;
    EXPECT_EQ(nester.Wait(), 0) << c.maxCalls;
    EXPECT_EQ(g_greetsPeak.load(), c.peak) << c.maxCalls;
    EXPECT_EQ(Call({}, m_endpoint).substr(0, 20), "hello world depth=2|") << c.maxCalls;
    ASSERT_EQ(RpcServerUnregisterIf(TestInterface(), nullptr, 1), 0);
  }
}

// One user holding as many connections as it may gets "too busy" for one more;
// root and any other user are served meanwhile.
TEST_F(RpcAgainstAnotherUser, ConnectionFloodByOneUserLeavesOthersServed) {
  Serve();
  ob_test::CTestUser other;
  ASSERT_TRUE(other.Available());
  rpc_test::CChild flooder(AsUser(m_user, {"flood", m_endpoint, "256"}));
  EXPECT_EQ(flooder.ReadLine(), "flood status=" + std::to_string(RPC_S_SERVER_TOO_BUSY));
  EXPECT_EQ(Call({}, m_endpoint).substr(0, 20), "hello world depth=2|");
  const std::string line = Call({"--uid", other.UidText()}, m_endpoint);
  EXPECT_EQ(line, "hello world depth=2|" + other.UidText() + "|" + std::to_string(m_lastPid) + "|0");
}

// A connection that sends nothing, or only part of a message, is closed once it
// has kept the server waiting for the idle time-out.
TEST_F(RpcAgainstAnotherUser, IdleConnectionsAreClosed) {
  Serve();
  platform::rpc::SetServerIdleTimeout(std::chrono::milliseconds(200));
  platform::rpc::SetServerMessageTimeout(std::chrono::milliseconds(200));
  for (const char* bytes : {"0", "5"}) {
    rpc_test::CChild idle(AsUser(m_user, {"idle", m_endpoint, bytes}));
    EXPECT_EQ(idle.ReadLine(), "connected") << bytes;
    EXPECT_EQ(idle.ReadLine(), "closed") << bytes;
    EXPECT_EQ(idle.Wait(), 0) << bytes;
  }
  platform::rpc::SetServerIdleTimeout(std::chrono::minutes(1));
  platform::rpc::SetServerMessageTimeout(std::chrono::seconds(10));
  EXPECT_EQ(Call({}, m_endpoint).substr(0, 20), "hello world depth=2|");
}

// The resident memory of this process, in KiB.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// A user who opens connections that each announce a 1 MiB request and then send
// it a byte at a time holds them only for the message time-out, and the server
// keeps no storage for bytes that never came: root is answered at once, the
// server's memory stays within 32 MiB of what it was, every such connection ends.
TEST_F(RpcAgainstAnotherUser, TricklingRequestsHoldNeitherMemoryNorConnections) {
  Serve();
  platform::rpc::SetServerMessageTimeout(std::chrono::milliseconds(2000));
  const long before = ResidentKiB();
  rpc_test::CChild trickler(AsUser(m_user, {"trickle", m_endpoint, "250", "1048576", "100"}));
  EXPECT_EQ(trickler.ReadLine(), "trickling");
  long peak = 0;
  for (int i = 0; i < 10; ++i) {
    peak = std::max(peak, ResidentKiB());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Call({}, m_endpoint).substr(0, 20), "hello world depth=2|");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
#if !defined(__SANITIZE_ADDRESS__)
  // (The address checker keeps megabytes of its own for every thread.)
  EXPECT_LT(peak - before, 32 * 1024) << "KiB before " << before << ", at most " << peak;
#endif
  EXPECT_EQ(trickler.ReadLine(), "closed 250");
  EXPECT_EQ(trickler.Wait(), 0);
  platform::rpc::SetServerMessageTimeout(std::chrono::seconds(10));
}

// A client that never answers a callback holds the routine waiting for it only
// as long as the server waits for a request: the callback then fails, and the
// server serves on.
TEST_F(RpcAgainstAnotherUser, UnansweredCallbackIsBounded) {
  Serve();
  {
    std::lock_guard<std::mutex> lock(g_blockLock);
    g_callbackStatus = 0;
  }
  platform::rpc::SetServerIdleTimeout(std::chrono::milliseconds(300));
  rpc_test::CChild silent(AsUser(m_user, {"call", m_endpoint, "hello", "hang"}));
  EXPECT_EQ(silent.ReadLine(), "in callback");
  {
    std::unique_lock<std::mutex> lock(g_blockLock);
    EXPECT_TRUE(g_blockChanged.wait_for(lock, std::chrono::seconds(60), [] { return g_callbackStatus != 0; }));
    EXPECT_EQ(g_callbackStatus, static_cast<RPC_STATUS>(RPC_S_CALL_FAILED));
  }
  silent.CloseInput();
  silent.Wait();
  platform::rpc::SetServerIdleTimeout(std::chrono::minutes(1));
  EXPECT_EQ(Call({}, m_endpoint).substr(0, 20), "hello world depth=2|");
}

TEST(RpcStringBinding, ComposeAndParse) {
  RPC_WSTR text = nullptr;
  ASSERT_EQ(RpcStringBindingComposeW(nullptr, L"ncalrpc", nullptr, L"Kelvo Session - instance 2", nullptr, &text), 0);
  EXPECT_EQ(std::wstring(text), L"ncalrpc:[Kelvo Session - instance 2]");
  RpcStringFreeW(&text);
  EXPECT_EQ(text, nullptr);
  const auto cases = std::to_array<std::pair<const wchar_t*, RPC_STATUS>>({
      {L"ncalrpc:[Kelvo Session]", 0},
      {L"ncacn_ip_tcp:[80]", RPC_S_PROTSEQ_NOT_SUPPORTED},
      {L"ncalrpc:", RPC_S_INVALID_STRING_BINDING},
      {L"ncalrpc:[]", RPC_S_INVALID_ENDPOINT_FORMAT},
      {L"ncalrpc:[a]b]", RPC_S_INVALID_ENDPOINT_FORMAT},
      {L"Kelvo Session", RPC_S_INVALID_STRING_BINDING},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    RPC_BINDING_HANDLE binding = nullptr;
    EXPECT_EQ(RpcBindingFromStringBindingW(cases[i].first, &binding), cases[i].second) << "case " << i;
    EXPECT_EQ(binding != nullptr, cases[i].second == 0) << "case " << i;
    if (binding) {
      EXPECT_EQ(RpcBindingFree(&binding), 0) << "case " << i;
    }
  }
}

}  // namespace
