#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "commonlib/error.h"
#include "platform/base/errors.h"
#include "rarod/sample-filler.h"
#include "rarod/testing/call-outcome.h"
#include "rpccs/socket-stream.h"
#include "tools/rarod-standin/standin-server.h"
#include "tools/rarod-standin/standin-users.h"
#include "tools/rarod-standin/testing/standin-process.h"

namespace rarod_standin {
namespace {

using boost::asio::ip::tcp;
using namespace rarod;

// A client connection on loopback that has passed the plain opening exchange. Reads
// and writes give up after a generous bound so a fault cannot hang the test.
struct CClient {
  boost::asio::io_context io;
  tcp::socket socket{io};
  ob_wire::CSocketStream stream{socket};
  CStreamCallChannel channel{stream};

  explicit CClient(std::uint16_t port, bool open = true) {
    socket.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
    // Each field is its own small write; without this every call waits for a delayed
    // acknowledgement.
    socket.set_option(tcp::no_delay(true));
    const timeval bound{60, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    if (open) RunPlainOpening(stream);
  }
};

struct CCallCase {
  std::string_view name;
  std::function<void(CRarodModel&, ICallChannel&, std::size_t)> run;
};

// Sends a filled request and checks that the stand-in decoded exactly it and that the
// filled result it was given comes back.
template <CallId Id>
void RoundTrip(CRarodModel& model, ICallChannel& channel, std::size_t row) {
  using Traits = CallTraits<Id>;
  const auto request = Sample<typename Traits::Request>(static_cast<std::uint32_t>(Id));
  const auto response = Sample<typename Traits::Response>(1000 + static_cast<std::uint32_t>(Id));
  model.template SetResult<Id>(response);
  EXPECT_TRUE(Invoke<Id>(channel, request) == response) << "row " << row << " " << Traits::kName;
  EXPECT_TRUE(model.template LastRequest<Id>() == request) << "row " << row << " " << Traits::kName;
  EXPECT_EQ(model.CallCount(static_cast<std::int32_t>(Id)), 1u) << "row " << row << " " << Traits::kName;
}

const auto kEveryCall = std::to_array<CCallCase>({
#define CALL_CASE(id, name, request, response) {#name, &RoundTrip<CallId::name>},
    RAROD_CALLS(CALL_CASE)
#undef CALL_CASE
});

TEST(RarodStandin, EveryCallTravelsBothWays) {
  CRarodModel model;
  CRarodStandin server(model);
  CClient client(server.Port());
  for (std::size_t i = 0; i < kEveryCall.size(); ++i) kEveryCall[i].run(model, client.channel, i);
  EXPECT_FALSE(client.channel.IsBroken());
}

TEST(RarodStandin, UnmodelledCallsGetDefaultResults) {
  CRarodModel model;
  CRarodStandin server(model);
  CClient client(server.Port());
  const auto [rule] = calls::GetRule(client.channel, 5u);
  EXPECT_EQ(rule, rule_t{});
  EXPECT_EQ(std::get<0>(model.LastRequest<CallId::GetRule>()), 5u);
  const auto openings = model.Openings();
  ASSERT_EQ(openings.size(), 1u);
  EXPECT_EQ(openings[0].authentication, OpeningCall::InsecuredAuth);
  EXPECT_TRUE(openings[0].opened);
}

// Handlers give the stand-in state: what one call adds, another lists.
TEST(RarodStandin, HandlersKeepState) {
  CRarodModel model;
  CRarodStandin server(model);
  std::mutex lock;
  std::vector<vlan_t> vlans;
  model.SetHandler<CallId::AddVlan>([&](const auto& request) {
    std::lock_guard<std::mutex> guard(lock);
    if (std::get<0>(request).id <= 0) throw CRefusal{87, "bad VLAN id"};
    vlans.push_back(std::get<0>(request));
    return std::tuple<>{};
  });
  model.SetHandler<CallId::EnumVlans>([&](const auto&) {
    std::lock_guard<std::mutex> guard(lock);
    return std::tuple<std::vector<vlan_t>>{vlans};
  });
  CClient client(server.Port());
  calls::AddVlan(client.channel, vlan_t{12, L"lab"});
  try {
    calls::AddVlan(client.channel, vlan_t{0, L"none"});
    ADD_FAILURE() << "bad VLAN accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "bad VLAN id");
  }
  EXPECT_EQ(std::get<0>(calls::EnumVlans(client.channel)), (std::vector<vlan_t>{{12, L"lab"}}));
}

// A set answer is handed to every call as it is kept, not copied per call (a
// large one would be copied in full each time); several clients receive it
// whole at once, and an answer set while one is held leaves that one intact.
TEST(RarodStandin, ASetAnswerIsSentAsItIsKept) {
  CRarodModel model;
  CRarodStandin server(model);
  const auto recordsOf = [](std::size_t count, const wchar_t* text) {
    std::vector<record_t> records(count);
    for (std::size_t i = 0; i < count; ++i) records[i] = {static_cast<std::int32_t>(i + 1), 7, 1, 1772355600, text};
    return records;
  };
  const auto large = recordsOf(20000, L"Host ws-1 entered maintenance mode; its virtual machines moved.");
  model.SetResult<CallId::GetEvents>(std::make_tuple(large, std::uint32_t{20000}));
  const auto id = static_cast<std::int32_t>(CallId::GetEvents);
  const auto held = model.AnswerFor(id, {});
  const auto again = model.AnswerFor(id, {});
  ASSERT_TRUE(held && again);
  EXPECT_EQ(held.get(), again.get()) << "the answer was copied for a call";
  EXPECT_EQ(held->bytes.data(), again->bytes.data());
  const Bytes kept = held->bytes;

  std::vector<std::thread> clients;
  std::atomic<int> whole{0};
  for (int c = 0; c < 3; ++c)
    clients.emplace_back([&] {
      CClient client(server.Port());
      for (int call = 0; call < 3; ++call) {
        const auto [records, matching] = calls::GetEvents(client.channel, filter_t{});
        if (records == large && matching == 20000u) ++whole;
      }
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(whole.load(), 9);

  const auto small = recordsOf(2, L"ws-2");
  model.SetResult<CallId::GetEvents>(std::make_tuple(small, std::uint32_t{2}));
  EXPECT_EQ(held->bytes, kept) << "setting an answer changed the one a call holds";
  CClient client(server.Port());
  EXPECT_EQ(std::get<0>(calls::GetEvents(client.channel, filter_t{})), small);
}

// What the daemon may do wrong, and what the client is left with.
TEST(RarodStandin, RefusalsDropsAndBadAnswers) {
  struct Case {
    const char* what;
    std::function<void(CRarodModel&)> setup;
    std::string refusal;  // runtime_error text; empty for a CObError
    int code;             // CObError code, 0 for a refusal
  };
  const auto cutShort = [](CRarodModel& m) {
    Bytes bytes = Encode(std::int32_t{0});
    const Bytes full = Encode(std::vector<std::wstring>{L"abcdef"});
    bytes.insert(bytes.end(), full.begin(), full.end() - 3);
    m.SetAnswer(64, {bytes, true});
  };
  const auto absurd = [](CRarodModel& m) { m.SetAnswer(64, {Encode(std::tuple<std::int32_t, std::int32_t>{0, 0x7FFFFFFF}), true}); };
  const auto bigCountNoData = [](CRarodModel& m) {
    m.SetAnswer(64, {Encode(std::tuple<std::int32_t, std::int32_t>{0, 0x00300000}), true});
  };
  const auto cases = std::to_array<Case>({
      {"refusal with a text", [](CRarodModel& m) { m.SetRefusal(64, 7, "no"); }, "no", 0},
      {"refusal with an empty text", [](CRarodModel& m) { m.SetRefusal(64, 1, ""); }, "", 0},
      {"dropped connection", [](CRarodModel& m) { m.SetDrop(64); }, "", ERROR_HANDLE_EOF},
      {"answer cut short", cutShort, "", ERROR_HANDLE_EOF},
      {"absurd count", absurd, "", ERROR_INVALID_DATA},
      {"large count without the data", bigCountNoData, "", ERROR_HANDLE_EOF},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    CRarodModel model;
    CRarodStandin server(model);
    cases[i].setup(model);
    CClient client(server.Port());
    rarod::test::ExpectCallFails([&] { calls::GetCompPrincipals(client.channel); }, cases[i].code, cases[i].refusal,
                                 "row " + std::to_string(i) + " " + cases[i].what);
    // A refusal leaves the connection in step; anything else needs a new one, which works.
    EXPECT_EQ(client.channel.IsBroken(), cases[i].code != 0) << "row " << i << " " << cases[i].what;
    model.Clear();
    std::unique_ptr<CClient> fresh;
    CClient* next = &client;
    if (client.channel.IsBroken()) {
      fresh = std::make_unique<CClient>(server.Port());
      next = fresh.get();
    }
    EXPECT_TRUE(std::get<0>(calls::GetCompPrincipals(next->channel)).empty()) << "row " << i << " " << cases[i].what;
  }
}

TEST(RarodStandin, OpeningRefusalsBecomeErrorsWithTheStatus) {
  CRarodModel model;
  CRarodStandin server(model);
  model.SetOpeningRefusal(5, "not welcome");
  try {
    CClient client(server.Port());
    ADD_FAILURE() << "opening refusal ignored";
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), 5);
    EXPECT_EQ(e.What(), "not welcome");
  }
  // The opening is recorded before the refusal is sent.
  const auto openings = model.Openings();
  ASSERT_EQ(openings.size(), 1u);
  EXPECT_EQ(openings[0].introduced, "");
  EXPECT_EQ(openings[0].status, 5);
  EXPECT_FALSE(openings[0].authentication.has_value());
  EXPECT_FALSE(openings[0].opened);
}

// Threads sharing one channel each get their own answers: exchanges never interleave.
TEST(RarodStandin, CallsFromSeveralThreadsAreSerialised) {
  CRarodModel model;
  CRarodStandin server(model);
  model.SetResult<CallId::GetVmsCount>({69u});
  model.SetResult<CallId::GetProtectedNetworks>({std::vector<std::wstring>(50, L"10.0.0.0/8")});
  model.SetResult<CallId::GetDbSize>({(7ull << 32) + 144});
  CClient client(server.Port());
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        try {
          switch ((t + i) % 3) {
            case 0: wrong += std::get<0>(calls::GetVmsCount(client.channel)) != 69u; break;
            case 1: wrong += std::get<0>(calls::GetProtectedNetworks(client.channel)).size() != 50u; break;
            default: wrong += std::get<0>(calls::GetDbSize(client.channel)) != (7ull << 32) + 144; break;
          }
        } catch (...) {
          ++wrong;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(model.CallCount(69) + model.CallCount(22) + model.CallCount(144), 240u);
}

// Mappings of this process: every thread never joined keeps its stack mapped.
std::size_t MappingCount() {
  std::ifstream maps("/proc/self/maps");
  std::size_t lines = 0;
  for (std::string line; std::getline(maps, line);) ++lines;
  return lines;
}

// Threads of this process.
std::size_t ThreadCount() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoul(line.substr(8));
  }
  return 0;
}

// Thousands of connections that open and close leave no thread behind, and the
// stand-in still serves.
TEST(RarodStandin, ConnectionFloodLeavesNoThreadsBehind) {
  CRarodModel model;
  CRarodStandin server(model);
  const std::size_t before = MappingCount();
  for (int i = 0; i < 3000; ++i) {
    boost::asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), server.Port()));
  }
  CClient client(server.Port());
  EXPECT_EQ(std::get<0>(calls::GetVmsCount(client.channel)), 0u);
  EXPECT_LT(MappingCount(), before + 600) << "threads of ended connections are not joined";
}

// A client that stays silent, before its opening or in the middle of a request,
// is shut down after the idle time-out; the others are served meanwhile.
TEST(RarodStandin, IdleClientsAreShutDown) {
  CRarodModel model;
  CRarodStandin server(model, 0, {}, std::chrono::milliseconds(50));
  CClient silent(server.Port(), false);
  CClient halfway(server.Port());
  const Bytes header{0, 0, 0, 4};
  halfway.stream.WriteBuffer(header);
  CClient active(server.Port());
  EXPECT_EQ(std::get<0>(calls::GetVmsCount(active.channel)), 0u);
  for (CClient* idle : {&silent, &halfway}) {
    std::array<char, 16> buffer{};
    boost::system::error_code error;
    idle->socket.read_some(boost::asio::buffer(buffer), error);
    EXPECT_EQ(error, boost::asio::error::eof) << error.message();
  }
}

// A client that trickles its opening, each byte well within the idle time-out,
// is cut off once the opening has taken longer than the time-out in all: its
// later bytes find the connection closed.
TEST(RarodStandin, TricklingClientsAreShutDown) {
  CRarodModel model;
  CRarodStandin server(model, 0, {}, std::chrono::milliseconds(200));
  CClient trickler(server.Port(), false);
  // An introduce call whose principal of 1000 bytes never ends.
  Bytes introduce{0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0x03, 0xE8};
  introduce.resize(40, 'a');
  bool cut = false;
  // 40 bytes at 20 ms: 0.8 s in all, against a time-out of 0.2 s.
  for (std::size_t i = 0; i < introduce.size() && !cut; ++i) {
    cut = ::send(trickler.socket.native_handle(), &introduce[i], 1, MSG_NOSIGNAL) != 1;
    if (!cut) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(cut);
  ASSERT_TRUE(model.WaitForOpenings(1));
  EXPECT_FALSE(model.Openings()[0].opened);
}

// At most so many connections are served at a time, each on a thread: those
// beyond are closed at once and take no thread; a freed place serves again.
TEST(RarodStandin, ConcurrentConnectionsAreCapped) {
  CRarodModel model;
  CRarodStandin server(model, 0, {}, CRarodStandin::kDefaultIdleTimeout, 8);
  const std::size_t before = ThreadCount();
  std::vector<std::unique_ptr<CClient>> held;
  for (int i = 0; i < 8; ++i) held.push_back(std::make_unique<CClient>(server.Port()));
  std::vector<std::unique_ptr<CClient>> flood;
  for (int i = 0; i < 200; ++i) {
    flood.push_back(std::make_unique<CClient>(server.Port(), false));
    std::array<char, 4> buffer{};
    boost::system::error_code error;
    flood.back()->socket.read_some(boost::asio::buffer(buffer), error);
    ASSERT_EQ(error, boost::asio::error::eof) << i << " " << error.message();
  }
  EXPECT_EQ(server.TurnedAway(), 200u);
  EXPECT_LE(ThreadCount(), before + 8);
  EXPECT_EQ(std::get<0>(calls::GetVmsCount(held.front()->channel)), 0u);
  held.pop_back();
  ASSERT_TRUE(server.WaitForServed(7));
  CClient again(server.Port());
  EXPECT_EQ(std::get<0>(calls::GetVmsCount(again.channel)), 0u);
}

// The model keeps the latest openings, not every one for ever, and still counts
// them all.
TEST(RarodStandin, OpeningsKeptAreBounded) {
  CRarodModel model;
  const std::size_t total = CRarodModel::kKeptOpenings + 500;
  for (std::size_t i = 0; i < total; ++i) {
    COpening opening;
    opening.introduced = std::to_string(i);
    model.RecordOpening(opening);
  }
  EXPECT_TRUE(model.WaitForOpenings(total));
  EXPECT_EQ(model.OpeningCount(), total);
  const auto kept = model.Openings();
  ASSERT_EQ(kept.size(), CRarodModel::kKeptOpenings);
  EXPECT_EQ(kept.front().introduced, std::to_string(500));
  EXPECT_EQ(kept.back().introduced, std::to_string(total - 1));
}

// The call log keeps the latest calls, bounded by count and by request bytes, and
// still counts them all.
TEST(RarodStandin, CallLogKeptIsBounded) {
  CRarodModel model;
  const std::size_t total = CRarodModel::kKeptCalls + 10;
  for (std::size_t i = 0; i < total; ++i) model.RecordRequest(32, Encode(static_cast<std::uint32_t>(i)), 1);
  EXPECT_EQ(model.LoggedCallCount(), total);
  auto log = model.CallLog();
  ASSERT_EQ(log.size(), CRarodModel::kKeptCalls);
  EXPECT_EQ(std::get<0>(log.front().Request<CallId::GetRule>()), 10u);

  model.Clear();
  const std::size_t big = 1 << 20;
  const std::size_t fits = CRarodModel::kKeptCallBytes / big;
  for (std::size_t i = 0; i < fits + 5; ++i) model.RecordRequest(64, Bytes(big, static_cast<std::uint8_t>(i)), 1);
  log = model.CallLog();
  ASSERT_EQ(log.size(), fits);
  EXPECT_EQ(log.front().request[0], 5);
  EXPECT_EQ(model.LoggedCallCount(), fits + 5);
}

// A family's own list of the calls it served keeps the newest of a flood, not
// every call for ever (any local user may call the stand-in).
TEST(RarodStandin, AFamilysCallsKeptAreBounded) {
  CRarodModel model;
  CUsersModel users;
  users.Install(model);
  const auto id = static_cast<std::int32_t>(rarod::CallId::GetDefaultRealmSuffix);
  const std::size_t total = 2 * CRarodModel::kKeptCalls + 10;
  for (std::size_t i = 0; i < total; ++i) ASSERT_NE(model.AnswerFor(id, {}), nullptr);
  const auto calls = users.Calls();
  EXPECT_GE(calls.size(), CRarodModel::kKeptCalls);
  EXPECT_LE(calls.size(), 2 * CRarodModel::kKeptCalls);
  EXPECT_EQ(calls.back(), rarod::CallId::GetDefaultRealmSuffix);
}

// The program prints its readiness line, serves, and ends when its input closes.
TEST(RarodStandin, ProgramServesUntilItsInputCloses) {
  CStandinProcess program(STANDIN_PROGRAM);
  const std::string line = program.FirstLine();
  const std::uint16_t port = CStandinProcess::PortOf(line);
  ASSERT_NE(port, 0) << line;
  {
    CClient client(port);
    EXPECT_EQ(std::get<0>(calls::GetVmsCount(client.channel)), 0u);
  }
  const int status = program.Close();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// With --listen the program serves a second loopback address and says so; an
// address beyond loopback is refused with status 1.
TEST(RarodStandin, ProgramListensOnTheAddressGiven) {
  {
    CStandinProcess program(STANDIN_PROGRAM, {"--listen", "127.0.0.2"});
    const std::string line = program.FirstLine();
    ASSERT_EQ(CStandinProcess::AddressOf(line), "127.0.0.2") << line;
    boost::asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.2"), CStandinProcess::PortOf(line)));
    ob_wire::CSocketStream stream(socket);
    RunPlainOpening(stream);
    CStreamCallChannel channel(stream);
    EXPECT_EQ(std::get<0>(calls::GetVmsCount(channel)), 0u);
  }
  CStandinProcess refused(STANDIN_PROGRAM, {"--listen", "0.0.0.0"});
  EXPECT_EQ(refused.FirstLine(), "");
  const int status = refused.Close();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
}

}  // namespace
}  // namespace rarod_standin
