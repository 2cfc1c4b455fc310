/*
 * Stores an option as one row or, when it exceeds the part size, as rows numbered by ord, and
 * joins them on reading. Set reads the part size first, then either touches a single row or, in a
 * transaction, deletes the old rows and inserts what SplitValue returns. Reading follows ord and
 * not the part size, so values written under an earlier size stay readable. GetOpt works on a map
 * already fetched, without the database.
 */
#include "bidet/options.h"

#include "bidet/query.h"
#include "commonlib/log/logger.h"
#include "platform/base/errors.h"

namespace {

constexpr std::uint32_t kDefaultPartSize = 4096;

// UTF-8 continuation bytes have the top bits 10: "б" is D0 B1, and B1 & C0 gives 80 while D0 & C0
// gives C0.
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

[[noreturn]] void ThrowMissing(const std::string& name, const std::string& where) {
  ob::ThrowError(E_FAIL, "Option '" + name + "' was not found in database.", where);
}

}  // namespace

std::vector<std::string> OptionsTable::SplitValue(const std::string& value, std::uint32_t partSize) {
  if (value.size() <= partSize) return {value};
  std::vector<std::string> parts;
  std::size_t at = 0;
  // With >= a value that ends exactly on a full part gets an empty last part: 8192 bytes at 4096
  // give 4096, 4096 and 0.
  while (value.size() - at >= partSize) {
    // With part size 3 and two-byte letters, cut starts at 3, inside the second letter, and steps
    // back to 2.
    std::size_t cut = at + partSize;
    while (cut > at && cut < value.size() && IsContinuation(value[cut])) --cut;
    if (cut == at) {
      // A part size below one character's width: the part holds that character.
      cut = at + 1;
      while (cut < value.size() && IsContinuation(value[cut])) ++cut;
    }
    parts.push_back(value.substr(at, cut - at));
    at = cut;
  }
  parts.push_back(value.substr(at));
  return parts;
}

std::uint32_t OptionsTable::GetBigValPartSize() {
  CQuery query(m_connection, std::string("SELECT value FROM options WHERE name = $1::text"));
  query.Bind(1, std::string("BigValPartSize"));
  query.Exec();
  std::uint32_t size = kDefaultPartSize;
  if (auto text = query.GetString(0, 0)) {
    // Only a positive decimal number is a part size; anything else keeps the default.
    const std::int32_t parsed = bidet::ParseInt(*text);
    // ParseInt reads just the leading number, so "100kb" would pass as 100 without the digit
    // check. A number too large for 32 bits comes back as 0.
    if (parsed > 0 && text->find_first_not_of("0123456789") == std::string::npos) size = static_cast<std::uint32_t>(parsed);
  }
  ob_log::DebugFormat("[OptionsTable::GetBigValPartSize] Value of size is '%u'.", size);
  return size;
}

std::string OptionsTable::Get(const std::string& name, const std::optional<std::string>& defaultValue) {
  // Lengths in bytes, as the parts were cut.
  CQuery total(m_connection, std::string("SELECT SUM(OCTET_LENGTH(value)) FROM options WHERE name = $1::text"));
  total.Bind(1, name);
  total.Exec();
  std::string result;
  // SUM over no rows is NULL, which reads as no value. A stored empty string sums to 0 and is
  // returned as it is, without the default.
  if (!total.GetInt64(0, 0)) {
    if (!defaultValue) ThrowMissing(name, OB_WHERE);
    result = *defaultValue;
  } else {
    result.reserve(static_cast<std::size_t>(*total.GetInt64(0, 0)));
    CQuery rows(m_connection, std::string("SELECT value FROM options WHERE name = $1::text ORDER BY ord"));
    rows.Bind(1, name);
    rows.Exec();
    for (int r = 0; r < rows.Rows(); ++r) {
      if (auto part = rows.GetString(r, 0)) result += *part;
    }
  }
  ob_log::DebugFormat("[OptionsTable::Get] Value of option '%s' is '%s'.", name, result);
  return result;
}

void OptionsTable::Set(const std::string& name, const std::string& value) {
  // Read before the write, so a new BigValPartSize is itself stored under the old size.
  const std::uint32_t partSize = GetBigValPartSize();
  auto writeParts = [&] {
    CTransaction transaction(m_connection);
    // The old rows go first: a value shrinking from three parts to two would otherwise keep its
    // third. If a later insert throws, the rollback brings them back.
    Remove(name);
    const std::vector<std::string> parts = SplitValue(value, partSize);
    if (parts.size() == 1) {
      CQuery insert(m_connection, std::string("INSERT INTO options (name, value) VALUES ($1::text, $2::text)"));
      insert.Bind(1, name);
      insert.Bind(2, value);
      insert.Exec();
    } else {
      CQuery insert(m_connection,
                    std::string("INSERT INTO options (name, value, ord) VALUES ($1::text, $2::text, $3::int)"));
      insert.Bind(1, name);
      // The name stays bound between executions, so slots 2 and 3 alone are bound again.
      for (std::size_t i = 0; i < parts.size(); ++i) {
        insert.Bind(2, parts[i]);
        insert.Bind(3, static_cast<std::int32_t>(i));
        insert.Exec();
      }
    }
    transaction.Commit();
  };
  if (value.size() > partSize) {
    writeParts();
  } else {
    CQuery existing(m_connection, std::string("SELECT value FROM options WHERE name = $1::text"));
    existing.Bind(1, name);
    existing.Exec();
    const int rows = existing.Rows();
    if (rows == 0) {
      CQuery insert(m_connection, std::string("INSERT INTO options (name, value) VALUES ($1::text, $2::text)"));
      insert.Bind(1, name);
      insert.Bind(2, value);
      insert.Exec();
    } else if (rows == 1) {
      CQuery update(m_connection, std::string("UPDATE options SET value = $2::text WHERE name = $1::text"));
      update.Bind(1, name);
      update.Bind(2, value);
      update.Exec();
    } else {
      // Several rows are left from a longer value. An UPDATE by name would put the new text into
      // each of them, so they are replaced by one row.
      writeParts();
    }
  }
  ob_log::DebugFormat("[OptionsTable::Set] Option '%s' was set to '%s'.", name, value);
}

void OptionsTable::Remove(const std::string& name) {
  CQuery remove(m_connection, std::string("DELETE FROM options WHERE name = $1::text"));
  remove.Bind(1, name);
  remove.Exec();
  ob_log::DebugFormat("[OptionsTable::Remove] Deleting option '%s' from database.", name);
}

void OptionsTable::Remove(const std::vector<std::string>& names) {
  for (const auto& name : names) Remove(name);
}

std::map<std::string, std::string> OptionsTable::GetAll() {
  // Parts in order, so that an option stored in parts is listed whole.
  CQuery query(m_connection, std::string("SELECT name, value FROM options ORDER BY name, ord"));
  query.Exec();
  std::map<std::string, std::string> out;
  for (int r = 0; r < query.Rows(); ++r) {
    const auto name = query.GetString(r, 0);
    const auto value = query.GetString(r, 1);
    // The first part creates the entry and later parts append to it, which is why the query must
    // order by ord.
    if (name) out[*name] += value ? *value : std::string();
  }
  return out;
}

std::map<std::string, std::string> OptionsTable::GetSinglePartOptions() {
  // A split option has ords 0, 1 and so on, so its sum is above 0 and HAVING drops it.
  CQuery query(m_connection, std::string("SELECT name, (ARRAY_AGG(value))[1] from options GROUP BY name HAVING "
                                         "SUM(ord) = 0 ORDER BY name"));
  query.Exec();
  std::map<std::string, std::string> out;
  for (int r = 0; r < query.Rows(); ++r) {
    const auto name = query.GetString(r, 0);
    const auto value = query.GetString(r, 1);
    if (name) out.emplace(*name, value ? *value : std::string());
  }
  return out;
}

std::string OptionsTable::GetOpt(const std::map<std::string, std::string>& options, const std::string& name,
                                 const std::optional<std::string>& defaultValue) {
  std::string result;
  const auto found = options.find(name);
  if (found != options.end()) {
    result = found->second;
  } else if (defaultValue) {
    result = *defaultValue;
  } else {
    ThrowMissing(name, OB_WHERE);
  }
  ob_log::DebugFormat("[OptionsTable::GetOpt] Value of option '%s' is '%s'.", name, result);
  return result;
}
