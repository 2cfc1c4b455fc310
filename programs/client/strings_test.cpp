// Every text of the client's string table in both languages the windows
// offer, and every text id the client's layouts name found in its table or in
// the framework's.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "client/client-shell.h"
#include "client/testing/table-texts.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// An empty id names no text: it clears one.
void CollectIds(const json::value& v, std::set<std::string>& ids) {
  // Walks the whole JSON tree depth first, so an id is found at whatever depth a layout nests it.
  // Strings, numbers and other plain values end the recursion.
  if (v.is_object()) {
    for (const auto& item : v.as_object()) {
      const std::string key(item.key());
      // An id counts only as a non-empty string directly under one of these keys. A layout key
      // with another name that carries a text id has to be added here, or its ids go unchecked.
      if ((key == "string_id" || key == "label_id" || key == "title_id" || key == "caption_id" ||
           key == "tooltip_id" || key == "hint_id" || key == "subtitle_id") &&
          item.value().is_string() && !item.value().as_string().empty())
        ids.insert(std::string(item.value().as_string()));
      // Done for each member, matched or not, since an object or array may hold further ids
      // whatever its key is.
      CollectIds(item.value(), ids);
    }
  } else if (v.is_array()) {
    for (const auto& e : v.as_array()) CollectIds(e, ids);
  }
}

// The session page's and the list entry's texts, id by id, as the client shows
// them; English null: the table gives none, and the Russian text is shown.
struct SText {
  // The key of the entry in strings.json, matched exactly as spelled.
  const char* id;
  // Three cases: null means the entry must have no "en" member, an empty string means "en" must be
  // there and be empty, and other text must match exactly.
  const char* en;
  // Required in each row: the Russian text is compared without exceptions.
  const char* ru;
};
// These rows serve twice: as the exact texts expected, and through AllowedWithoutEnglish as the
// list of ids that may lack English. Changing a text in strings.json means changing its row too.
constexpr SText kSessionTexts[] = {
    {"CONNECT", "New connection", "Новое подключение"},
    {"DISCONNECTED", "Disconnected", "Отключен"},
    {"CONNECTED", "Connected", "Подключен"},
    {"CONNECTING", "Connecting", "Подключение"},
    {"CONNECTION_LOST", "Lost connection", "Связь потеряна"},
    {"PROGRESS", "Progress", "Выполнение операции"},
    {"ERROR", "Error", "Ошибка"},
    {"CHANGE_PASSWORD", "Change password", "Смена пароля"},
    {"CHANGING_PASSWORD", "Change password", "Смена пароля"},
    {"CHANGING_LEVEL", "", "Смена уровня сессии"},
    {"BUTTON_CONNECT", "Connect", "Подключить"},
    {"BUTTON_DISCONNECT", "Disconnect", "Отключить"},
    {"BUTTON_DELETE", "Delete", "Удалить"},
    {"BUTTON_CANCEL", "Cancel", "Отмена"},
    {"BUTTON_APPLY", "Apply", "Применить"},
    {"BUTTON_CLOSE", "Close", "Закрыть"},
    {"BUTTON_CHANGE_PASSWORD", "Change password", "Сменить пароль"},
    {"AUTO_LOGIN", "Connect automatically", "Подключать автоматически"},
    {"PARAM_LOGIN_MODE", "Authentication method", "Способ аутентификации"},
    {"ENTER_SERVER", "Enter IP-address or server name", "Введите IP-адрес или имя сервера"},
    {"ENTER_USER", "Enter user name", "Введите имя пользователя"},
    {"ENTER_DOMAIN", "Enter domain name", "Введите домен"},
    {"CURRENT_PASSWORD", "Current password", "Текущий пароль"},
    {"NEW_PASSWORD", "New password", "Новый пароль"},
    {"CONFIRM_PASSWORD", "Confirm new password", "Повторно введите новый пароль"},
    {"USER_WITH_PASSWORD", "User name and password", "Имя пользователя и пароль"},
    {"CURRENT_USER_CREDS", "Current Windows user", "Данные текущей сессии Windows"},
    {"ERROR_SERVER_ALREADY_ADDED", nullptr, "Этот сервер уже добавлен"},
    // The deletion's question and its caption.
    {"CONFIRM_DELETE_SERVER", "Are you sure you want to do remove server '%s'?", "Вы действительно хотите удалить сервер '%s'?"},
    {"CONFIRM", "Confirm", "Подтверждение"},
    // What a token's label ends with: not present, present without a user.
    {"NOT_PRESENT", "", " - отсутствует"},
    {"TOKEN_IS_EMPTY", "", " - пусто"},
};

// The tray's, a failed log-in's and a server registration's texts; English
// empty where the table has only the Russian one.
constexpr SText kShellTexts[] = {
    {"BALLOON_TITLE", "Kelvo Authentication Client", "Агент аутентификации Kelvo"},
    {"BALLOON_CONNECTED", "Connected", "Подключен"},
    {"BALLOON_DISCONNECTED", "Disconnected", "Отключен"},
    {"BALLOON_CONNECTION_LOST", "", "Потеря связи с сервером"},
    {"BALLOON_CONNECTION_RESTORED", "", "Связь с сервером восстановлена"},
    {"ETOKEN_EXPIRED", "Personal key password expired. Please contact your Kelvo administrator",
     "Истек срок действия пароля на личном ключе. Обратитесь к администратору Kelvo"},
    {"AUTHSVC_DOWN", "Local authentication service is unavailable", "Локальная служба аутентификации недоступна"},
    {"DRIVER_NOT_LOADED", "Kelvo NDIS driver is not running", "Драйвер Kelvo NDIS не запущен"},
    {"CREDSDLG_TITLE", "", "Добавление сервера авторизации Kelvo"},
    {"CREDSDLG_MESASGE", "", "Введите имя и пароль пользователя, обладающего правом на создание учетных записей в Kelvo:"},
    {"PROXY_NOT_RESOLVED_ERROR", "Failed to resolve authorization server %1%. %2%",
     "Ошибка при разрешении имени сервера авторизации %1%. %2%"},
    {"PROXY_ALREADY_EXISTS_ERROR", "The specified authorization server already exists with name %1%",
     "Указанный сервер авторизации уже добавлен под именем %1%"},
    {"OSKEL_CONFIG_LENGTH_ERROR", "",
     "Cервер авторизации вернул некорректное значение версии. Необходимо сначала выполнить обновление сервера"},
    {"OSKEL_REQUEST_CONFIG_ERROR", "",
     "Не удалось получить параметры защищаемого периметра у сервера авторизации '%1%'. Возможная причина: '%2%'"},
};

// True only for an id whose row has a null or empty English text. CHANGING_LEVEL with "" gives
// true, CONNECT with "New connection" gives false. The first row with the id decides.
bool AllowedWithoutEnglish(const std::string& id) {
  // The two arrays differ in length and so in type; as spans they fit in one list.
  for (const std::span<const SText> table : {std::span<const SText>(kSessionTexts), std::span<const SText>(kShellTexts)})
    for (const auto& t : table)
      if (id == t.id) return t.en == nullptr || *t.en == '\0';
  // An id in neither table gets no exemption, so a new text needs English unless a row here says
  // otherwise.
  return false;
}

// Compares the table with the rows in one direction: each row must be in strings.json with these
// texts, while further entries in the file are left to the last test.
TEST(ClientStrings, TheSessionTextsUnderTheirIds) {
  const json::object own = client_test::ReadJsonObject(fs::path(CLIENT_RES) / "client" / "strings.json");
  std::vector<SText> all(std::begin(kSessionTexts), std::end(kSessionTexts));
  // Row numbers in the failure messages run on across both tables: the first has 32 rows, 0 to 31,
  // so row 32 is BALLOON_TITLE.
  all.insert(all.end(), std::begin(kShellTexts), std::end(kShellTexts));
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto& t = all[i];
    const auto* entry = own.if_contains(t.id);
    // Asserted, not just expected, because the entry is dereferenced right below. A missing id
    // therefore ends the test at that row, and later rows are not compared.
    ASSERT_TRUE(entry && entry->is_object()) << "row " << i << " " << t.id << " is not in the table";
    const auto& texts = entry->as_object();
    const auto* ru = texts.if_contains("ru");
    ASSERT_TRUE(ru && ru->is_string()) << "row " << i << " " << t.id;
    EXPECT_EQ(std::string(ru->as_string()), t.ru) << "row " << i << " " << t.id;
    const auto* en = texts.if_contains("en");
    // Here the member itself must be absent; an empty "en" string would fail.
    // ERROR_SERVER_ALREADY_ADDED is the row that takes this branch.
    if (t.en == nullptr) {
      EXPECT_EQ(en, nullptr) << "row " << i << " " << t.id << " has an English text";
    } else {
      // Rows with an empty English text come here too: for NOT_PRESENT the member must exist and
      // hold "".
      ASSERT_TRUE(en && en->is_string()) << "row " << i << " " << t.id;
      EXPECT_EQ(std::string(en->as_string()), t.en) << "row " << i << " " << t.id;
    }
  }
  // The texts the pages showed before under other ids are gone with them.
  for (const char* old : {"SESSION_TITLE", "STATE_DISCONNECTED", "STATE_CONNECTED", "DISCONNECT", "DELETE_SERVER"})
    EXPECT_FALSE(own.contains(old)) << old;
}

// The question names the server as it is: a "%" in the name is no placeholder.
TEST(ClientStrings, TheDeletionQuestionInsertsTheServerAsItIs) {
  struct Case {
    const wchar_t* form;
    const wchar_t* server;
    const wchar_t* text;
  };
  // The rows fix the rules of the insertion. The name goes in unscanned, so "50%s%d%%" survives
  // whole. In the form, "%%" becomes "%", only the first "%s" takes the name and a second one
  // stays as written. A form without a placeholder, or with a lone "%" at its end, comes back
  // unchanged.
  const Case cases[] = {
      {L"Вы действительно хотите удалить сервер '%s'?", L"kelvo.example", L"Вы действительно хотите удалить сервер 'kelvo.example'?"},
      {L"remove '%s'?", L"50%s%d%%", L"remove '50%s%d%%'?"},
      {L"100%% sure: '%s' %s", L"a", L"100% sure: 'a' %s"},
      {L"no placeholder", L"a", L"no placeholder"},
      {L"ends with %", L"a", L"ends with %"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(app::confirm_delete_text(cases[i].form, cases[i].server), cases[i].text) << "row " << i;
}

// Works from the files, not from the rows: first each entry of the client's own table is checked
// for its languages, then the ids gathered from the layouts are looked up.
TEST(ClientStrings, EveryTextInRussianAndEnglishAndEveryIdKnown) {
  const fs::path folder = fs::path(CLIENT_RES) / "client";
  const json::object own = client_test::ReadJsonObject(folder / "strings.json");
  const json::object shared = client_test::ReadJsonObject(fs::path(CLIENT_RES) / "libui-ob" / "ob_strings.json");
  for (const auto& item : own) {
    // This member is not a text entry, so the checks for an object with languages do not apply to
    // it.
    if (item.key() == "include") continue;
    ASSERT_TRUE(item.value().is_object()) << item.key();
    const auto& texts = item.value().as_object();
    for (const char* language : {"ru", "en"}) {
      // Only English can be excused. Russian must be there and non-empty for each text.
      if (std::string(language) == "en" && AllowedWithoutEnglish(std::string(item.key()))) continue;
      const auto* text = texts.if_contains(language);
      // Expected, not asserted, so one run reports all the gaps in the table.
      EXPECT_TRUE(text && text->is_string() && !text->as_string().empty()) << item.key() << " in " << language;
    }
  }
  // A set, so an id named by several layouts is looked up and reported once.
  std::set<std::string> ids;
  // Looks at this folder only, not at folders below it. Each .json file other than the string
  // table is taken for a layout.
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".json" && entry.path().filename() != "strings.json")
      CollectIds(client_test::ReadJsonObject(entry.path()), ids);
  // Without this, a wrong folder or renamed layout keys would leave the loop below with nothing to
  // check, and the test would pass.
  ASSERT_FALSE(ids.empty());
  // Being in either table is enough. The languages of the shared table's texts are not checked
  // here.
  for (const auto& id : ids) EXPECT_TRUE(own.contains(id) || shared.contains(id)) << id;
}

}  // namespace
