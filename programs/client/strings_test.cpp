// Every text of the client's string table in both languages the windows
// offer, and every text id the client's layouts name found in its table or in
// the framework's.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

json::object Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  return json::parse(text).as_object();
}

void CollectIds(const json::value& v, std::set<std::string>& ids) {
  if (v.is_object()) {
    for (const auto& item : v.as_object()) {
      const std::string key(item.key());
      if ((key == "string_id" || key == "label_id" || key == "title_id" || key == "caption_id" ||
           key == "tooltip_id" || key == "hint_id" || key == "subtitle_id") &&
          item.value().is_string())
        ids.insert(std::string(item.value().as_string()));
      CollectIds(item.value(), ids);
    }
  } else if (v.is_array()) {
    for (const auto& e : v.as_array()) CollectIds(e, ids);
  }
}

TEST(ClientStrings, EveryTextInRussianAndEnglishAndEveryIdKnown) {
  const fs::path folder = fs::path(CLIENT_RES) / "client";
  const json::object own = Read(folder / "strings.json");
  const json::object shared = Read(fs::path(CLIENT_RES) / "libui-ob" / "ob_strings.json");
  for (const auto& item : own) {
    if (item.key() == "include") continue;
    ASSERT_TRUE(item.value().is_object()) << item.key();
    const auto& texts = item.value().as_object();
    for (const char* language : {"ru", "en"}) {
      const auto* text = texts.if_contains(language);
      EXPECT_TRUE(text && text->is_string() && !text->as_string().empty()) << item.key() << " in " << language;
    }
  }
  std::set<std::string> ids;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".json" && entry.path().filename() != "strings.json")
      CollectIds(Read(entry.path()), ids);
  ASSERT_FALSE(ids.empty());
  for (const auto& id : ids) EXPECT_TRUE(own.contains(id) || shared.contains(id)) << id;
}

}  // namespace
