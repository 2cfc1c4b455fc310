/*
 * Renders byte counts as decimal-comma texts by whole-number division, with no floating point, and
 * fills the datastore dialog's strings from one record with two digits for each size.
 */
#include "byte-size.h"

namespace markers {

std::wstring FormatByteSize(std::uint64_t bytes, unsigned decimals) {
  static constexpr const wchar_t* kUnits[] = {L" KB", L" MB", L" GB", L" TB", L" PB", L" EB", L" ZB"};
  std::uint64_t v = bytes;
  std::size_t unit = 0;
  // Leaves v below 1024 * 1024, one step finer than the unit shown, so that the fraction can still
  // be read from it: 1610612736 becomes 1572864, then 1536, which prints as 1,50 GB.
  while (v / 1024 >= 1024) {
    v /= 1024;
    ++unit;
  }
  const std::uint64_t whole = v / 1024;
  std::uint64_t remainder = v % 1024;
  std::wstring text = std::to_wstring(whole) + L",";
  // Long division of remainder / 1024, one digit at a time: cut, never rounded.
  for (unsigned i = 0; i < decimals; ++i) {
    remainder *= 10;
    text += static_cast<wchar_t>(L'0' + remainder / 1024);
    remainder %= 1024;
  }
  return text + kUnits[unit];
}

SDatastoreTexts DatastoreTexts(const rarod::datastore_t& datastore) {
  const auto capacity = static_cast<std::uint64_t>(datastore.size_a);
  const auto freeSpace = static_cast<std::uint64_t>(datastore.size_b);
  SDatastoreTexts texts{datastore.name, datastore.url, datastore.type, FormatByteSize(capacity, 2),
                        FormatByteSize(freeSpace, 2), FormatByteSize(freeSpace > capacity ? 0 : capacity - freeSpace, 2),
                        {}};
  for (const std::wstring& host : datastore.list) {
    if (!texts.hosts.empty()) texts.hosts += L", ";
    texts.hosts += host;
  }
  return texts;
}

}  // namespace markers
