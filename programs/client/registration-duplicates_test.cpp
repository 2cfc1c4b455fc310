// A server is refused when one already registered has one of its addresses, or
// when its name does not resolve (a registered name that no longer resolves is
// skipped with a warning), over registrations in the registry and a resolver the
// cases give; the refusals in the string table's words of either language.
#include <gtest/gtest.h>

#include <map>

#include "client/registration.h"
#include "client/testing/table-texts.h"
#include "commonlib/error.h"
#include "commonlib/registry.h"
#include "platform/base/testing/machine-root.h"

namespace {

// Keeps level and text in the order traced, so a case can compare the whole sequence and not just
// look for one line.
struct recording_tracer : Core::Multilevel_tracer {
  void trace(int level, const std::wstring& text) override { lines.emplace_back(level, text); }
  std::vector<std::pair<int, std::wstring>> lines;
};

// Runs the duplicate check once per row, with the row's registrations in the registry and its
// address map as the resolver, then compares error code, text, origin and traced lines.
TEST(ClientDuplicates, AddressesOfRegisteredServers) {
  struct Case {
    const char* name;
    std::vector<std::wstring> registered;
    std::map<std::wstring, std::vector<std::wstring>> addresses;  // missing: does not resolve
    std::wstring server;
    const char* language;
    std::string text;  // the refusal; empty: accepted
    std::vector<std::pair<int, std::wstring>> lines;
  };
  // Shared start of the duplicate lines for the server "new"; each row adds the registered name
  // and the address.
  const std::wstring sameIp = L"The specified server \"new\", and the existing server \"";
  const std::vector<Case> cases = {
      {"no duplicate", {L"alpha"}, {{L"alpha", {L"10.0.0.1"}}, {L"new", {L"10.0.0.2"}}}, L"new", "en", "", {}},
      {"the same name again", {L"alpha"}, {{L"alpha", {L"10.0.0.1"}}}, L"alpha", "en",
       "The specified authorization server already exists with name alpha",
       {{1, L"The specified server \"alpha\", and the existing server \"alpha\" have the same IP 10.0.0.1"}}},
      {"one duplicate address", {L"alpha", L"beta"},
       {{L"alpha", {L"10.0.0.1"}}, {L"beta", {L"10.0.0.9", L"10.0.0.2"}}, {L"new", {L"10.0.0.2"}}}, L"new", "en",
       "The specified authorization server already exists with name beta",
       {{1, sameIp + L"beta\" have the same IP 10.0.0.2"}}},
      {"one duplicate address, in Russian", {L"beta"}, {{L"beta", {L"10.0.0.2"}}, {L"new", {L"10.0.0.2"}}}, L"new",
       "ru", "Указанный сервер авторизации уже добавлен под именем beta",
       {{1, sameIp + L"beta\" have the same IP 10.0.0.2"}}},
      {"two duplicates: the last is named", {L"alpha", L"beta"},
       {{L"alpha", {L"10.0.0.2"}}, {L"beta", {L"10.0.0.2"}}, {L"new", {L"10.0.0.2"}}}, L"new", "en",
       "The specified authorization server already exists with name beta",
       {{1, sameIp + L"alpha\" have the same IP 10.0.0.2"},
        {1, sameIp + L"beta\" have the same IP 10.0.0.2"},
        {1, L"Duplicate IP found unexpectedly: 10.0.0.2"}}},
      {"one server sharing two addresses", {L"alpha"},
       {{L"alpha", {L"10.0.0.1", L"10.0.0.2"}}, {L"new", {L"10.0.0.2", L"10.0.0.1"}}}, L"new", "en",
       "The specified authorization server already exists with name alpha",
       {{1, sameIp + L"alpha\" have the same IP 10.0.0.1"}, {1, sameIp + L"alpha\" have the same IP 10.0.0.2"}}},
      {"the new name does not resolve", {L"alpha"}, {{L"alpha", {L"10.0.0.1"}}}, L"new", "en",
       "Failed to resolve authorization server new. no such name", {}},
      {"the new name does not resolve, in Russian", {}, {}, L"новый", "ru",
       "Ошибка при разрешении имени сервера авторизации новый. no such name", {}},
      {"a registered name no longer resolves: skipped", {L"gone", L"alpha"},
       {{L"alpha", {L"10.0.0.1"}}, {L"new", {L"10.0.0.2"}}}, L"new", "en", "",
       {{2, L"The registered server \"gone\" cannot be resolved and is not compared: no such name"}}},
  };
  for (const auto& c : cases) {
    // Made anew for each row, since a registration carried over from an earlier row would be
    // compared too.
    ob_test::CMachineRoot root;
    // The subkeys are named 0, 1 and so on in the row's order; the row with two duplicates counts
    // on alpha being enumerated before beta.
    for (std::size_t i = 0; i < c.registered.size(); ++i)
      CRegistryKey((L"SOFTWARE\\Orbeline\\Kelvo\\authsvc\\" + std::to_wstring(i)).c_str(), HKEY_LOCAL_MACHINE,
                   KEY_ALL_ACCESS, true)
          .SetValue(std::wstring(L"AuthsvcInfoServer"), c.registered[i]);
    const auto tracer = std::make_shared<recording_tracer>();
    // Serves the new server and the registered ones alike. A name missing from the map throws,
    // which refuses the new server but only skips a registered one with a level 2 line.
    const Controller::Resolver resolve = [&](const std::wstring& name) {
      const auto it = c.addresses.find(name);
      if (it == c.addresses.end()) ob::ThrowError(E_FAIL, "no such name", OB_WHERE);
      return it->second;
    };
    // These stay zero and empty when nothing is thrown, which is how an accepted server shows.
    std::int32_t code = 0;
    std::string text, where;
    try {
      Controller::ensure_server_is_not_added_yet(c.server, tracer, resolve, client_test::TableTexts(c.language));
    } catch (const CObError& e) {
      code = e.Code();
      text = e.What();
      where = e.Where();
    }
    // The constant is E_FAIL, cast because it does not fit a positive 32-bit signed value. Both
    // kinds of refusal carry it, so the origin checked below tells them apart.
    EXPECT_EQ(code, c.text.empty() ? 0 : static_cast<std::int32_t>(0x80004005)) << c.name << ": " << text;
    EXPECT_EQ(text, c.text) << c.name;
    if (!c.text.empty()) {
      // An unresolved new name is refused before any comparison, so its row expects no lines,
      // while a duplicate traces at least one. A new refusal row must keep to this, or the wrong
      // origin is looked for.
      const bool unresolved = c.lines.empty();
      EXPECT_NE(where.find(unresolved ? "add_new_server:109" : "add_new_server:120"), std::string::npos)
          << c.name << ": " << where;
      EXPECT_NE(where.find("Controller::ensure_server_is_not_added_yet"), std::string::npos) << c.name << ": " << where;
    }
    // Checked for accepted rows as well: the "gone" row expects no refusal but exactly one
    // warning.
    EXPECT_EQ(tracer->lines, c.lines) << c.name;
  }
}

}  // namespace
