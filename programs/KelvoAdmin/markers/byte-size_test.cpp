#include "programs/KelvoAdmin/markers/byte-size.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(FormatByteSize, UnitsAndCutFractions) {
  struct Case {
    std::uint64_t bytes;
    unsigned decimals;
    const wchar_t* text;
  };
  const Case cases[] = {
      {0, 2, L"0,00 KB"},
      {500, 2, L"0,48 KB"},
      {1536, 2, L"1,50 KB"},
      {1048575, 2, L"1023,99 KB"},  // cut, never rounded up into the next unit
      {1048576, 2, L"1,00 MB"},
      {1073741824ULL, 2, L"1,00 GB"},
      {1073741824ULL + 6 * 1048576ULL, 2, L"1,00 GB"},
      {1610612736ULL, 2, L"1,50 GB"},
      {18446744073709551615ULL, 2, L"15,99 EB"},
      {1536, 0, L"1, KB"},
      {1024 + 1, 4, L"1,0009 KB"},  // leading zeros of a small fraction
  };
  for (const Case& c : cases) EXPECT_EQ(markers::FormatByteSize(c.bytes, c.decimals), c.text) << c.bytes;
}

TEST(DatastoreTexts, SizesHostsAndFreeSpaceAboveCapacity) {
  rarod::datastore_t d;
  d.uid = L"ds-1";
  d.name = L"store";
  d.url = L"ds:///vmfs/volumes/1/";
  d.type = L"VMFS";
  d.list = {L"h1", L"h2"};
  d.size_a = 1610612736LL * 2;
  d.size_b = 1610612736LL;
  markers::SDatastoreTexts t = markers::DatastoreTexts(d);
  EXPECT_EQ(t.name, L"store");
  EXPECT_EQ(t.url, L"ds:///vmfs/volumes/1/");
  EXPECT_EQ(t.type, L"VMFS");
  EXPECT_EQ(t.capacity, L"3,00 GB");
  EXPECT_EQ(t.freeSpace, L"1,50 GB");
  EXPECT_EQ(t.usedSpace, L"1,50 GB");
  EXPECT_EQ(t.hosts, L"h1, h2");

  // Free space above the capacity: used 0, not a count wrapped around 64 bits.
  d.size_b = d.size_a + 1;
  d.list.clear();
  t = markers::DatastoreTexts(d);
  EXPECT_EQ(t.usedSpace, L"0,00 KB");
  EXPECT_EQ(t.hosts, L"");
  // Counts past the signed range are read as unsigned byte counts.
  d.size_a = -1;
  d.size_b = 0;
  EXPECT_EQ(markers::DatastoreTexts(d).capacity, L"15,99 EB");
}

}  // namespace
