// A server is refused when one already registered has its name or one of its
// addresses, over registrations in the registry and a resolver the cases give:
// one duplicate, two, the new name unresolved, a registered name unresolved
// (skipped with a warning), none.
#include <gtest/gtest.h>

#include <map>

#include "client/registration.h"
#include "commonlib/error.h"
#include "commonlib/registry.h"
#include "platform/base/testing/machine-root.h"

namespace {

struct recording_tracer : Core::Multilevel_tracer {
  void trace(int level, const std::wstring& text) override { lines.emplace_back(level, text); }
  std::vector<std::pair<int, std::wstring>> lines;
};

TEST(ClientDuplicates, AddressesOfRegisteredServers) {
  struct Case {
    const char* name;
    std::vector<std::wstring> registered;
    std::map<std::wstring, std::vector<std::wstring>> addresses;  // missing: does not resolve
    std::wstring server;
    std::int32_t code;      // 0: accepted
    std::string text;       // in the error's text
    std::vector<std::pair<int, std::wstring>> lines;
  };
  const std::vector<Case> cases = {
      {"no duplicate", {L"alpha"}, {{L"alpha", {L"10.0.0.1"}}, {L"new", {L"10.0.0.2"}}}, L"new", 0, "", {}},
      {"the same name in other letters", {L"Alpha"}, {{L"Alpha", {L"10.0.0.1"}}}, L"ALPHA",
       183 /* ERROR_ALREADY_EXISTS */, "already registered", {}},
      {"one duplicate address", {L"alpha", L"beta"},
       {{L"alpha", {L"10.0.0.1"}}, {L"beta", {L"10.0.0.9", L"10.0.0.2"}}, {L"new", {L"10.0.0.2"}}}, L"new",
       static_cast<std::int32_t>(0x80004005), "beta",
       {{1, L"The specified server \"new\", and the existing server \"beta\" have the same IP 10.0.0.2"}}},
      {"two duplicates", {L"alpha", L"beta"},
       {{L"alpha", {L"10.0.0.2"}}, {L"beta", {L"10.0.0.2"}}, {L"new", {L"10.0.0.2"}}}, L"new",
       static_cast<std::int32_t>(0x80004005), "beta",
       {{1, L"The specified server \"new\", and the existing server \"alpha\" have the same IP 10.0.0.2"},
        {1, L"The specified server \"new\", and the existing server \"beta\" have the same IP 10.0.0.2"},
        {1, L"Duplicate IP found unexpectedly: 10.0.0.2"}}},
      {"the new name does not resolve", {L"alpha"}, {{L"alpha", {L"10.0.0.1"}}}, L"new",
       static_cast<std::int32_t>(0x80004005), "cannot be resolved", {}},
      {"a registered name no longer resolves", {L"gone", L"alpha"}, {{L"alpha", {L"10.0.0.1"}}, {L"new", {L"10.0.0.2"}}},
       L"new", 0, "",
       {{2, L"The registered server \"gone\" cannot be resolved and is not compared: no such name"}}},
  };
  for (const auto& c : cases) {
    ob_test::CMachineRoot root;
    for (std::size_t i = 0; i < c.registered.size(); ++i)
      CRegistryKey((L"SOFTWARE\\Orbeline\\Kelvo\\authsvc\\" + std::to_wstring(i)).c_str(), HKEY_LOCAL_MACHINE,
                   KEY_ALL_ACCESS, true)
          .SetValue(std::wstring(L"AuthsvcInfoServer"), c.registered[i]);
    const auto tracer = std::make_shared<recording_tracer>();
    const Controller::Resolver resolve = [&](const std::wstring& name) {
      const auto it = c.addresses.find(name);
      if (it == c.addresses.end()) ob::ThrowError(E_FAIL, "no such name", OB_WHERE);
      return it->second;
    };
    std::int32_t code = 0;
    std::string text;
    try {
      Controller::ensure_server_is_not_added_yet(c.server, tracer, resolve);
    } catch (const std::exception& e) {
      code = ob::GetExceptionCode(e);
      text = ob::GetExceptionText(e);
    }
    EXPECT_EQ(code, c.code) << c.name << ": " << text;
    if (!c.text.empty()) {
      EXPECT_NE(text.find(c.text), std::string::npos) << c.name << ": " << text;
    }
    EXPECT_EQ(tracer->lines, c.lines) << c.name;
  }
}

}  // namespace
