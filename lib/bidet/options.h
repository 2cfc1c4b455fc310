// OptionsTable: the server's named options in the table options (name, value,
// ord). A value longer than the part size (the option "BigValPartSize", 4096 when
// absent or not a positive number) is stored over several rows numbered by ord
// and joined again on reading. Parts are cut at UTF-8 character boundaries, never
// inside a character, and lengths are counted in bytes on both sides.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bidet/bidet.h"

class OptionsTable {
 public:
  explicit OptionsTable(CBidet* connection) : m_connection(connection) {}

  std::string Get(const std::string& name, const std::optional<std::string>& defaultValue = std::nullopt);
  void Set(const std::string& name, const std::string& value);
  void Remove(const std::string& name);
  void Remove(const std::vector<std::string>& names);
  std::map<std::string, std::string> GetAll();
  std::map<std::string, std::string> GetSinglePartOptions();
  static std::string GetOpt(const std::map<std::string, std::string>& options, const std::string& name,
                            const std::optional<std::string>& defaultValue = std::nullopt);

  // The parts a value is stored as with part size `partSize`: full parts of at
  // most that many bytes, each ending on a character boundary, then the rest
  // (possibly empty). A value of at most partSize bytes is one part.
  static std::vector<std::string> SplitValue(const std::string& value, std::uint32_t partSize);

 private:
  std::uint32_t GetBigValPartSize();

  CBidet* m_connection;
};
