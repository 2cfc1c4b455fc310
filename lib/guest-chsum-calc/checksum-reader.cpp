#include "guest-chsum-calc/checksum-reader.h"

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cryptopp/cryptlib.h>

#include "commonlib/error.h"
#include "commonlib/format.h"
#include "commonlib/utf8.h"
#include "commonlib/winres.h"
#include "guest-chsum-calc/hasher-pool.h"
#include "platform/base/errors.h"

namespace {

namespace pt = boost::property_tree;

constexpr std::size_t kMaxPath = 260;
const std::wstring kExtendedPrefix = L"\\\\?\\";

// Message resources of the reader.
constexpr unsigned kProducerFailedText = 2178;  // arguments: the producer, its error text
constexpr unsigned kBadChecksumText = 2188;     // argument: the file's name

// A text of the installed resource modules, as UTF-8.
std::string ResourceText(unsigned id) { return ob_res::LoadStringUtf8(id); }

// The line that tells the user which file is being read.
void WriteInputLine(const std::wstring& path) { std::cout << "INPUT: " << ToUtf8(path) << std::endl; }

// The whole file as wide text; the file is UTF-8.
std::wstring ReadText(const std::wstring& shownPath) {
  std::wstring path = shownPath;
  // The extended-length prefix only lifts a length limit this platform does not have.
  if (path.rfind(kExtendedPrefix, 0) == 0) path.erase(0, kExtendedPrefix.size());
  errno = 0;
  std::ifstream file(ToUtf8(path), std::ios::binary);
  if (!file) {
    const int error = errno != 0 ? errno : ENOENT;
    ob::ThrowCode(error, OB_WHERE, ob::GenericCategory());
  }
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::wstring text;
  text.reserve(bytes.size());
  if (!ob_str::AppendValidUtf8(bytes, text)) {
    ob::ThrowError(ERROR_INVALID_DATA, "the checksum file is not UTF-8 text",
                   OB_WHERE);
  }
  return text;
}

// Seconds from the start of 1970 to a "YYYY-MM-DD hh:mm:ss[.fff]" time, fractions
// dropped toward zero.
std::int64_t SecondsSince1970(const std::wstring& text) {
  using namespace boost::posix_time;
  const ptime time = time_from_string(ToUtf8(text));
  const time_duration since = time - ptime(boost::gregorian::date(1970, 1, 1));
  return since.ticks() / time_duration::ticks_per_second();
}

// An unsigned decimal number; a minus sign would wrap to a huge offset, so it is refused
// like any other text that is not such a number.
std::uint64_t PartitionOffset(const pt::wptree& member) {
  const pt::wptree& node = member.get_child(L"partoff");
  const std::wstring& text = node.data();
  const auto first = text.find_first_not_of(L" \t\r\n");
  if (first != std::wstring::npos && text[first] == L'-') {
    throw pt::ptree_bad_data("conversion of data to type \"unsigned long\" failed", node.data());
  }
  return node.get_value<std::uint64_t>();
}

// The checksum's bytes: exactly the digest's length in hexadecimal digits.
rarod::Bytes DecodeChecksum(const std::string& hex, std::size_t digestSize, const std::wstring& dname) {
  bool valid = hex.size() == 2 * digestSize;
  rarod::Bytes bytes(digestSize, 0);
  for (std::size_t i = 0; valid && i < digestSize; ++i) {
    const auto nibble = [](char c) {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int high = nibble(hex[2 * i]);
    const int low = nibble(hex[2 * i + 1]);
    valid = high >= 0 && low >= 0;
    bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  if (!valid) {
    ob::ThrowError(E_FAIL, ob_str::Format(ResourceText(kBadChecksumText), ToUtf8(dname)),
                   OB_WHERE);
  }
  return bytes;
}

}  // namespace

std::wstring ReadCheckSums(const std::wstring& path, rarod::guest_checksums_t& checksums) {
  std::wstring shown = path;
  if (shown.size() > kMaxPath && shown.rfind(kExtendedPrefix, 0) != 0) shown = kExtendedPrefix + shown;
  WriteInputLine(shown);

  std::wistringstream text(ReadText(shown));
  pt::wptree tree;
  pt::read_json(text, tree);

  const std::wstring version = tree.get<std::wstring>(L"version");
  if (version.size() < 2 || version[0] != L'3' || version[1] != L'.') {
    ob::ThrowError(E_FAIL, "Unsupported format version", OB_WHERE);
  }
  const std::wstring vm = tree.get<std::wstring>(L"vm");
  const std::wstring comp = tree.get<std::wstring>(L"comp");
  std::string alg = ToUtf8(tree.get<std::wstring>(L"alg", L""));
  CHasherPool pool;
  if (alg.empty()) alg = pool.DefaultAlgorithm();
  const std::wstring err = tree.get<std::wstring>(L"err", L"");
  if (!err.empty()) {
    ob::ThrowError(E_FAIL, ob_str::Format(ResourceText(kProducerFailedText), ToUtf8(comp), ToUtf8(err)),
                   OB_WHERE);
  }
  pool.UseAlgorithm(alg);
  const std::size_t digestSize = pool.CurrentHasher()->DigestSize();

  for (const auto& [key, member] : tree.get_child(L"files")) {
    rarod::checksum_entry_t entry;
    entry.time = SecondsSince1970(member.get<std::wstring>(L"time"));
    const std::wstring diskid = member.get<std::wstring>(L"diskid");
    const std::uint64_t partoff = PartitionOffset(member);
    entry.fname = member.get<std::wstring>(L"fname");
    entry.dname = member.get<std::wstring>(L"dname");
    entry.chsum = DecodeChecksum(ToUtf8(member.get<std::wstring>(L"chsum")), digestSize, entry.dname);
    entry.alg = alg;
    checksums[diskid][partoff].push_back(std::move(entry));
  }
  return vm;
}
