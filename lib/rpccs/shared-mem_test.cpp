#include "rpccs/shared-mem.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "commonlib/error.h"
#include "platform/base/errors.h"
#include "platform/base/testing/run_as.h"
#include "platform/kernel/kernel.h"
#include "platform/rpc/interface.h"
#include "platform/rpc/testing/child.h"
#include "platform/base/testing/machine-root.h"

namespace {

constexpr uid_t kCaller = 65534;
constexpr uid_t kIntruder = 65533;

// The section's bytes as another handle sees them.
class CRawView {
 public:
  explicit CRawView(const std::string& name) {
    m_section = OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str());
    if (m_section) m_view = static_cast<const std::uint8_t*>(MapViewOfFile(m_section, FILE_MAP_READ, 0, 0, 0));
  }
  ~CRawView() {
    if (m_view) UnmapViewOfFile(m_view);
    if (m_section) CloseHandle(m_section);
  }
  const std::uint8_t* Bytes() const { return m_view; }
  std::size_t FirstNonZeroFrom(std::size_t offset) const {
    for (std::size_t i = offset; i < CSharedMemory::kSize; ++i) {
      if (m_view[i] != 0) return i;
    }
    return CSharedMemory::kSize;
  }

 private:
  HANDLE m_section = nullptr;
  const std::uint8_t* m_view = nullptr;
};

std::uint32_t LengthAt(const std::uint8_t* p) {
  std::uint32_t n = 0;
  std::memcpy(&n, p, 4);
  return n;
}

// The trace location of a failed read or write, as its CObError carries it.
std::string Where(std::function<void()> action) {
  try {
    action();
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), static_cast<std::int32_t>(E_INVALIDARG));
    return e.Where();
  }
  return "no error";
}

const std::string kRead47 = " [shared-mem:47 (CSharedMemory::CImpl::operator >>)]";
const std::string kRead52 = " [shared-mem:52 (CSharedMemory::CImpl::operator >>)]";
const std::string kWrite61 = " [shared-mem:61 (CSharedMemory::CImpl::operator <<)]";
const std::string kWrite67 = " [shared-mem:67 (CSharedMemory::CImpl::operator <<)]";

class SharedMemory : public ::testing::Test {
 protected:
  ob_test::CMachineRoot m_root{{.prefix = "rpc", .reachable = true}};
};

// Items as written: a 4-byte length then the bytes, read back in order; the rest
// stays zero; an unwritten section reads as empty items.
TEST_F(SharedMemory, ItemsAreLengthPrefixedAndReadBackInOrder) {
  CSharedMemory service;
  CRawView raw(service.Name());
  ASSERT_NE(raw.Bytes(), nullptr);
  std::string login;
  ob_str::shredded_string password("not empty");
  CSharedMemory(service) >> login >> password;
  EXPECT_EQ(login, "");
  EXPECT_EQ(password, "");

  CSharedMemory client(service.Name());
  client << std::string("alice") << ob_str::shredded_string("s3cret!!");
  EXPECT_EQ(LengthAt(raw.Bytes()), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw.Bytes()) + 4, 5), "alice");
  EXPECT_EQ(LengthAt(raw.Bytes() + 9), 8u);
  EXPECT_EQ(raw.FirstNonZeroFrom(21), CSharedMemory::kSize);

  CSharedMemory reader(service.Name());
  reader >> login >> password;
  EXPECT_EQ(login, "alice");
  EXPECT_EQ(password, "s3cret!!");
}

// The room of the section, case by case: what fits, where writing and reading
// stop, and that a refused item leaves nothing past its length in the section.
TEST_F(SharedMemory, TooLongItemsAndBadLengthsAreRefused) {
  struct SCase {
    std::vector<std::size_t> items;  // sizes written in order
    std::string writeFails;          // location of the last write's failure, or ""
    std::string readFails;           // location of the failure of reading them back
  };
  const auto cases = std::to_array<SCase>({
      {{1020}, "", kRead47},  // exactly full: a further read has no room for a length
      {{1021}, kWrite67, kRead52},
      {{5000}, kWrite67, kRead52},
      {{1000, 17}, kWrite67, kRead52},
      {{1000, 16}, "", kRead47},
      {{1000, 16, 0}, kWrite61, kRead47},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    CSharedMemory writer;
    CRawView raw(writer.Name());
    std::string where;
    std::size_t offset = 0;
    for (std::size_t size : cases[i].items) {
      where = Where([&] { writer << std::string(size, 'x'); });
      if (where != "no error") break;
      offset += 4 + size;
    }
    EXPECT_EQ(where, cases[i].writeFails.empty() ? "no error" : cases[i].writeFails) << "case " << i;
    if (where == kWrite67) {
      // The length stays; none of the item's bytes were written.
      EXPECT_EQ(raw.FirstNonZeroFrom(offset + 4), CSharedMemory::kSize) << "case " << i;
    }
    CSharedMemory reader(writer.Name());
    std::string item;
    std::string readWhere;
    for (std::size_t n = 0; n <= cases[i].items.size() && readWhere.empty(); ++n) {
      const std::string w = Where([&] { reader >> item; });
      if (w != "no error") readWhere = w;
    }
    EXPECT_EQ(readWhere, cases[i].readFails) << "case " << i;
  }
}

// Names of sections made without one: "Global\" and a new braced upper-case GUID.
TEST_F(SharedMemory, UnnamedSectionsGetNewGuidNames) {
  CSharedMemory first;
  CSharedMemory second;
  const std::regex form(R"(Global\\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\})");
  EXPECT_TRUE(std::regex_match(first.Name(), form)) << first.Name();
  EXPECT_TRUE(std::regex_match(second.Name(), form)) << second.Name();
  EXPECT_EQ(first.Name().size(), 7u + 38u);
  EXPECT_NE(first.Name(), second.Name());
}

// The creator wipes the section before letting it go; another holder sees zeros.
TEST_F(SharedMemory, CreatorWipesTheSectionBeforeRelease) {
  std::string name;
  std::unique_ptr<CRawView> raw;
  {
    CSharedMemory service;
    name = service.Name();
    raw = std::make_unique<CRawView>(name);
    CSharedMemory(name) << std::string("alice") << ob_str::shredded_string("s3cret!!");
    ASSERT_EQ(LengthAt(raw->Bytes()), 5u);
  }
  EXPECT_EQ(raw->FirstNonZeroFrom(0), CSharedMemory::kSize);
}

// ---- the hand-over across processes, inside a real RPC call ----

struct HandOverRpc {
  static constexpr const char* kUuid = "9e4c7b10-2d3f-4a58-b6e7-1c2d3e4f5a6b";
  // Makes a section, calls back with its name, reads `count` items (a login, then
  // passwords) and answers them with the callback's status.
  using HandOver =
      platform::rpc::Procedure<HandOverRpc, 0, void(std::int32_t, std::vector<std::string>*, std::int32_t*)>;
  using SendCreds = platform::rpc::Callback<HandOverRpc, 0, void(const std::string&, std::int32_t*)>;
};

std::string g_intruderResult;
std::string g_childExe;

std::string RunChild(const std::string& role, const std::string& arg, uid_t uid) {
  ::setenv("KELVO_TEST_ROLE", role.c_str(), 1);
  ::setenv("KELVO_TEST_ARG", arg.c_str(), 1);
  ::setenv("KELVO_TEST_UID", std::to_string(uid).c_str(), 1);
  rpc_test::CChild child(
      {g_childExe, "--gtest_also_run_disabled_tests", "--gtest_filter=SharedMemoryChild.DISABLED_Role"});
  ::unsetenv("KELVO_TEST_ROLE");
  std::string line;
  do {
    line = child.ReadLine();
  } while (!line.empty() && line[0] != '@');
  child.Wait();
  return line;
}

void HandOver(RPC_BINDING_HANDLE binding, std::int32_t count, std::vector<std::string>* items, std::int32_t* status) {
  CSharedMemory section;
  HandOverRpc::SendCreds::Call(binding, section.Name(), status);
  // While the section lives: a process of a third user cannot open it.
  if (::geteuid() == 0) g_intruderResult = RunChild("intrude", section.Name(), kIntruder);
  if (*status != 0) return;  // the program could not hand its texts over
  std::string login;
  section >> login;
  items->push_back(login);
  for (std::int32_t i = 1; i < count; ++i) {
    ob_str::shredded_string password;
    section >> password;
    items->emplace_back(password.begin(), password.end());
  }
}

// The program side: writes the items it was given into the named section.
std::vector<std::string> g_toWrite;
std::string g_clientReport;
void SendCreds(RPC_BINDING_HANDLE, const std::string& name, std::int32_t* status) {
  try {
    CSharedMemory section(name);
    section << g_toWrite[0];
    for (std::size_t i = 1; i < g_toWrite.size(); ++i) section << ob_str::shredded_string(g_toWrite[i]);
  } catch (const CObError& e) {
    g_clientReport = "@error " + std::to_string(e.Code()) + e.Where();
    *status = e.Code();
  }
}

// Not a test: the roles of the child processes of the hand-over test.
TEST(SharedMemoryChild, DISABLED_Role) {
  const char* role = ::getenv("KELVO_TEST_ROLE");
  if (role == nullptr) GTEST_SKIP();
  if (!platform_test::BecomeTestUser()) return;
  const std::string arg = ::getenv("KELVO_TEST_ARG");
  if (std::string(role) == "intrude") {
    HANDLE section = OpenFileMappingA(FILE_MAP_READ, FALSE, arg.c_str());
    std::cout << (section ? std::string("@opened") : "@refused " + std::to_string(GetLastError())) << std::endl;
    return;
  }
  // "client": arg is "ENDPOINT\nITEM\nITEM..."
  std::istringstream in(arg);
  std::string endpoint, item;
  std::getline(in, endpoint);
  while (std::getline(in, item)) g_toWrite.push_back(item);
  platform::rpc::ClientCallbacks<HandOverRpc>({platform::rpc::Serve<HandOverRpc::SendCreds>(&SendCreds)});
  RPC_WSTR text = nullptr;
  RPC_BINDING_HANDLE binding = nullptr;
  const std::wstring wide(endpoint.begin(), endpoint.end());
  RpcStringBindingComposeW(nullptr, L"ncalrpc", nullptr, wide.c_str(), nullptr, &text);
  RpcBindingFromStringBindingW(text, &binding);
  RpcStringFreeW(&text);
  std::vector<std::string> items;
  std::int32_t status = -1;
  try {
    HandOverRpc::HandOver::Call(binding, static_cast<std::int32_t>(g_toWrite.size()), &items, &status);
  } catch (const platform::rpc::CRpcException& e) {
    std::cout << "@rpc " << e.Status() << std::endl;
    return;
  }
  RpcBindingFree(&binding);
  if (!g_clientReport.empty()) {
    std::cout << g_clientReport << std::endl;
    return;
  }
  std::string joined;
  for (const auto& i : items) joined += "|" + i;
  std::cout << "@read " << status << joined << std::endl;
}

// The service makes the section during a call, the calling program (as another
// user when the tests run as root) writes its login and passwords into it, the
// service reads them back; a third user cannot open it; a password too long for
// the section is refused in the program with the clear error.
TEST_F(SharedMemory, HandOverAcrossProcessesDuringACall) {
  g_childExe = std::filesystem::read_symlink("/proc/self/exe").native();
  const std::string endpoint = "Kelvo Test HandOver - instance " + std::to_string(::getpid());
  const std::wstring wide(endpoint.begin(), endpoint.end());
  static const RPC_IF_HANDLE spec =
      platform::rpc::ServerInterface<HandOverRpc>({platform::rpc::Serve<HandOverRpc::HandOver>(&HandOver)});
  ASSERT_EQ(RpcServerUseProtseqEpW(L"ncalrpc", 10, wide.c_str(), nullptr), 0);
  ASSERT_EQ(RpcServerRegisterIfEx(spec, nullptr, nullptr, RPC_IF_AUTOLISTEN | RPC_IF_ALLOW_LOCAL_ONLY, 1234, nullptr),
            0);
  const uid_t caller = ::geteuid() == 0 ? kCaller : ::geteuid();
  const std::string tooLong(1024, 'p');
  struct SCase {
    std::string items;
    std::string expected;
  };
  const auto cases = std::to_array<SCase>({
      {"alice\ns3cret!!", "@read 0|alice|s3cret!!"},
      {"bob\nold\nnew password\nnew password", "@read 0|bob|old|new password|new password"},
      {"carol\n" + tooLong, "@error " + std::to_string(static_cast<std::int32_t>(E_INVALIDARG)) + kWrite67},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    g_intruderResult.clear();
    EXPECT_EQ(RunChild("client", endpoint + "\n" + cases[i].items, caller), cases[i].expected) << "case " << i;
    if (::geteuid() == 0) {
      EXPECT_EQ(g_intruderResult, "@refused " + std::to_string(ERROR_ACCESS_DENIED)) << "case " << i;
    }
  }
  RpcServerUnregisterIf(spec, nullptr, 1);
}

}  // namespace
