// Resolving a server's name to its IPv4 addresses.
#include "authsvc-man/networking.h"

#include <gtest/gtest.h>

#include "commonlib/error.h"

namespace {

// Keeps level 4 lines alone, so the function's level 5 scoped trace cannot disturb the comparison
// of lines.
class Recording_tracer final : public Core::Multilevel_tracer {
 public:
  void trace(int level, const std::wstring& text) override {
    if (level == 4) lines.push_back(text);
  }
  std::vector<std::wstring> lines;
};

TEST(HostResolution, ADottedAddressGivesItselfAndTheListIsEmptiedFirst) {
  auto tracer = std::make_shared<Recording_tracer>();
  std::vector<std::wstring> addresses = {L"left over"};
  Networking::resolve_host_name_to_ipv4(L"127.0.0.1", addresses, tracer);
  EXPECT_EQ(addresses, std::vector<std::wstring>{L"127.0.0.1"});
  EXPECT_EQ(tracer->lines, std::vector<std::wstring>{L"Host \"127.0.0.1\" resolved to IP v4: 127.0.0.1"});
  Networking::resolve_host_name_to_ipv4(L"::1", addresses, nullptr);
  EXPECT_TRUE(addresses.empty());  // IPv6 only: no error, no address
  // A surviving entry shows that a failed lookup throws before the list is emptied.
  addresses = {L"kept"};
  EXPECT_THROW(Networking::resolve_host_name_to_ipv4(L"", addresses, nullptr), CObError);
  EXPECT_EQ(addresses, std::vector<std::wstring>{L"kept"});
}

}  // namespace
