// The readers of the texts logsnap takes from the machine and its database:
// postgresql.conf, dpkg's status database and the audit events' bodies. They
// read whatever the file or row holds; nothing they meet ends the collection.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace logsnap {

// The first uncommented `log_directory = '<folder>'` of a postgresql.conf text;
// empty when there is none.
std::string LogDirectoryOf(std::istream& conf);

struct SPackage {
  std::string name;
  std::string version;
  std::string maintainer;
};

// The installed packages of dpkg's status database, in its order.
std::vector<SPackage> InstalledPackages(std::istream& status);

// The message id an insertion string refers to ("%%<n>" or "\x01<n>"), else 0.
std::uint32_t MessageReference(const std::string& text);

// An event's text: its body as a format with the insertion strings; nothing when
// the body is no valid format or expects another number of strings.
std::optional<std::string> FormatEventBody(const std::string& body, const std::vector<std::string>& strings);
// The text of such a corrupt event from the template `format` (%1% record, %2%
// body, %3% the strings), or from the built-in one when `format` is not usable.
std::string CorruptEventText(const std::string& format, std::uint32_t rec, const std::string& body,
                             const std::vector<std::string>& strings);
// The built-in template of a corrupt event.
const std::string& BuiltInCorruptEventFormat();

}  // namespace logsnap
