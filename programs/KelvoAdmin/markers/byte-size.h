// Readable byte sizes and the texts of the datastore information dialog.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rarod/records.h"

namespace markers {

// `bytes` in the largest unit (KB up to EB) that leaves a whole part below 1024,
// with exactly `decimals` digits of the fraction, cut and not rounded, after a
// ",": 500 bytes are "0,48 KB", 1048576 bytes "1,00 MB". Counts below one
// kilobyte are shown as a fraction of a kilobyte.
std::wstring FormatByteSize(std::uint64_t bytes, unsigned decimals);

// What the datastore information dialog shows, one text per control.
struct SDatastoreTexts {
  std::wstring name;
  std::wstring url;
  std::wstring type;
  std::wstring capacity;
  std::wstring freeSpace;
  std::wstring usedSpace;
  std::wstring hosts;
};

// The record's sizes are byte counts (capacity, then free space) carried in
// signed fields: they are read as unsigned. Free space above the capacity (a
// datastore that grew between two samples) shows a used space of 0 rather
// than one wrapped around 64 bits.
SDatastoreTexts DatastoreTexts(const rarod::datastore_t& datastore);

}  // namespace markers
