#pragma once
// The client's string table read from the source tree in one language, as the
// windows look texts up: for tests of the texts a refusal is told in.
#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "client/registration.h"

namespace client_test {

// A JSON file of objects, such as a string table or a layout.
inline boost::json::object ReadJsonObject(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  return boost::json::parse(text).as_object();
}

inline Controller::Texts TableTexts(const std::string& language) {
  const auto table = std::make_shared<boost::json::object>(
      ReadJsonObject(std::filesystem::path(CLIENT_RES) / "client" / "strings.json"));
  return [table, language](const std::string& id) {
    const auto* entry = table->if_contains(id);
    const auto* form = entry && entry->is_object() ? entry->as_object().if_contains(language) : nullptr;
    return form && form->is_string() ? std::string(form->as_string()) : std::string();
  };
}

}  // namespace client_test
