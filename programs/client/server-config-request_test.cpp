// The server's configuration asked for on the configured port, against the UDP
// stand-in: a failure comes back as the string table's text of the language,
// naming the server and the cause with the cause's code, and an answer of
// another version's layout as the text that says the server needs updating.
#include <gtest/gtest.h>


#include "client/registration.h"
#include "client/testing/table-texts.h"
#include "commonlib/error.h"
#include "commonlib/registry.h"
#include "platform/base/errors.h"
#include "platform/base/testing/machine-root.h"
#include "tools/authserver-standin/settings-standin.h"

namespace {

using authserver_standin::CSettingsStandin;

authproto::SettingsPrefix Settings() {
  authproto::SettingsPrefix s;
  s.realm = "SRV.LOCAL";
  s.krb5.realm = "SRV.LOCAL";
  s.krb5.realms["SRV.LOCAL"] = {{"127.0.0.1", "88"}};
  s.rarodServicePrincipal = "svc";
  return s;
}

// The answer with its last text's length (an empty text ending the record) set.
CSettingsStandin::Bytes WithLastLength(std::uint8_t high) {
  auto answer = CSettingsStandin::Answer(Settings());
  answer[answer.size() - 4] = high;
  return answer;
}

TEST(ServerConfigRequest, FailuresInTheWordsOfTheLanguage) {
  ob_test::CMachineRoot root;
  CSettingsStandin server;
  CRegistryKey(L"SOFTWARE\\Orbeline\\Kelvo", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true)
      .SetValue(std::wstring(L"OskelPort"), DWORD{server.Port()});
  const auto refusal = CSettingsStandin::Error(0x96C73A17u, "refused");
  struct Case {
    const char* name;
    std::wstring host;
    CSettingsStandin::Bytes answer;
    const char* language;
    std::int32_t code;
    std::string text;
    int line;
  };
  const Case cases[] = {
      {"another layout", L"127.0.0.1", WithLastLength(0x80), "ru", static_cast<std::int32_t>(0x8000FFFF),
       "Cервер авторизации вернул некорректное значение версии. Необходимо сначала выполнить обновление сервера", 40},
      {"another layout, in English", L"127.0.0.1", WithLastLength(0x80), "en", static_cast<std::int32_t>(0x8000FFFF),
       "", 40},
      {"the server's error", L"127.0.0.1", refusal, "ru", static_cast<std::int32_t>(0x96C73A17u),
       "Не удалось получить параметры защищаемого периметра у сервера авторизации '127.0.0.1'. Возможная причина: "
       "'refused'",
       46},
      {"the server's error, in English", L"127.0.0.1", refusal, "en", static_cast<std::int32_t>(0x96C73A17u),
       "127.0.0.1: refused", 46},
      {"a short answer", L"127.0.0.1", {0, 0, 0, 0, 0, 0}, "ru", static_cast<std::int32_t>(ERROR_HANDLE_EOF),
       "Не удалось получить параметры защищаемого периметра у сервера авторизации '127.0.0.1'. Возможная причина: "
       "'Reached the end of the file'",
       46},
      {"a name that does not resolve", L"сервер.invalid", {}, "ru", WSAHOST_NOT_FOUND,
       "Не удалось получить параметры защищаемого периметра у сервера авторизации 'сервер.invalid'. Возможная "
       "причина: 'No such host is known: сервер.invalid:" +
           std::to_string(server.Port()) + "'",
       46},
  };
  for (const auto& c : cases) {
    server.SetScript({{c.answer, false}});
    Authsvc_man::Server_config config;
    try {
      Atoms::get_server_config(c.host, config, client_test::TableTexts(c.language));
      ADD_FAILURE() << c.name << ": read";
    } catch (const CObError& e) {
      EXPECT_EQ(e.Code(), c.code) << c.name;
      EXPECT_EQ(e.What(), c.text) << c.name;
      EXPECT_NE(e.Where().find("atoms/oskel_settings_atoms:" + std::to_string(c.line) + " (Atoms::get_server_config)"),
                std::string::npos)
          << c.name << ": " << e.Where();
    }
  }
  // The answer of this version is read, from the same port.
  server.SetScript({{CSettingsStandin::Answer(Settings()), false}});
  Authsvc_man::Server_config config;
  Atoms::get_server_config(L"127.0.0.1", config, client_test::TableTexts("ru"));
  EXPECT_EQ(config.realm, L"SRV.LOCAL");
}

}  // namespace
