// The machine identifiers and network checks: the adapter list through the
// library's seam, the disks, volumes and firmware table from a sources folder
// the test writes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "commonlib/testing/test-machine.h"
#include "pktlink/adapters.h"
#include "pktlink/pktlink.h"
#include "platform/base/errors.h"
#include "platform/memory/heap.h"

namespace {

namespace fs = std::filesystem;
using pktlink::SAdapter;
using Bytes = std::vector<std::uint8_t>;

// Initialised before main runs, and so before the first test. The MachineSources constructor needs
// KELVO_MACHINE_ROOT to be in the environment by the time it runs.
ob_test::CTestMachine* const g_machine = ob_test::InstallTestMachine("pktlink_seam_tests");

// Replaces the enumerator behind the seam with one that returns this fixed list and error. The
// list is captured by value, so the caller's copy may go away. The replacement stays until the
// next call, and the list is handed out even when the error is non-zero.
void UseAdapters(std::vector<SAdapter> list, DWORD error = 0) {
  pktlink::Adapters() = [list, error](std::vector<SAdapter>& out) {
    out = list;
    return error;
  };
}

TEST(NetworkChecks, UsableAddressesAndTeams) {
  struct Case {
    std::vector<SAdapter> list;
    DWORD error;
    BOOL valid;
  };
  const Case cases[] = {
      {{{"eth0", "Intel", {"169.254.1.2"}}, {"eth1", "Intel", {"10.0.0.5"}}}, 0, TRUE},
      {{{"eth0", "Intel", {"169.254.1.2"}}}, 0, FALSE},
      {{{"eth0", "Intel", {"10.0.0.5", "0.0.0.0"}}}, 0, FALSE},
      {{}, 0, FALSE},
      {{{"eth1", "Intel", {"10.0.0.5"}}}, 8, FALSE},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    UseAdapters(cases[i].list, cases[i].error);
    EXPECT_EQ(IsNetworkValid(), cases[i].valid) << "row " << i;
  }
  // The first adapter counts as a team because of its description. It is asked for as {5b1d}
  // though listed as {5B1D}, so names must match without regard to case. The second has no address
  // and must still be found.
  UseAdapters({{"{5B1D}", "Microsoft Network Adapter Multiplexor Driver", {"10.0.0.5"}}, {"eth1", "Intel", {}}});
  BOOL teamed = TRUE;
  EXPECT_EQ(IsAdapterInNicTeamingMode(L"{5b1d}", &teamed), 0u);
  EXPECT_TRUE(teamed);
  EXPECT_EQ(IsAdapterInNicTeamingMode(L"eth1", &teamed), 0u);
  EXPECT_FALSE(teamed);
  // Set back to TRUE so that the FALSE below proves the call writes its output even when it
  // returns 2 for an unknown adapter.
  teamed = TRUE;
  EXPECT_EQ(IsAdapterInNicTeamingMode(L"eth9", &teamed), 2u);
  EXPECT_FALSE(teamed);
  // A failed enumeration is reported as 2 as well, not as the enumerator's own 31.
  UseAdapters({}, 31);
  EXPECT_EQ(IsAdapterInNicTeamingMode(L"eth1", &teamed), 2u);
}

// A sources folder with disks, partitions, a mount table and a firmware table.
class MachineSources : public ::testing::Test {
 protected:
  MachineSources() {
    m_root = fs::path(::getenv("KELVO_MACHINE_ROOT")) / "sources";
    fs::create_directories(m_root / "dev");
    fs::create_directories(m_root / "proc/self");
    ::setenv("KELVO_MACHINE_SOURCES", m_root.c_str(), 1);
  }
  ~MachineSources() override { ::unsetenv("KELVO_MACHINE_SOURCES"); }

  // A disk needs both parts: the directory under sys/block that lists it and the image under dev
  // that holds its sectors.
  void Disk(const std::string& name, const Bytes& image) {
    fs::create_directories(m_root / "sys/block" / name);
    Write(m_root / "dev" / name, image);
  }
  // A partition's directory lies inside its disk's directory, which is what ties the two together.
  // Start and size are written in sectors, while the tests expect bytes, 512 to the sector.
  void Partition(const std::string& disk, const std::string& name, std::uint64_t start, std::uint64_t sectors,
                 const Bytes& boot) {
    fs::create_directories(m_root / "sys/block" / disk / name);
    std::ofstream(m_root / "sys/block" / disk / name / "start") << start << "\n";
    std::ofstream(m_root / "sys/block" / disk / name / "size") << sectors << "\n";
    Write(m_root / "dev" / name, boot);
  }
  void Mounts(const std::string& text) { std::ofstream(m_root / "proc/self/mountinfo") << text; }
  static void Write(const fs::path& file, const Bytes& data) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  // The disk signature lies at 440. The first partition entry starts at 446 with its type at +4,
  // and 0x07 there, unlike 0xEE, keeps the disk from looking like GPT. The sector ends in 55 AA.
  static Bytes Mbr(std::uint32_t signature) {
    Bytes s(512);
    std::memcpy(s.data() + 440, &signature, 4);
    s[446 + 4] = 0x07;
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
  }
  // Sector 0 is a protective MBR, marked by type 0xEE, and the GPT header fills the second sector
  // with the disk GUID at its offset 56. The first three GUID fields are little-endian, so 78 56
  // 34 12 reads as 0x12345678.
  static Bytes Gpt() {
    Bytes s(1024);
    s[446 + 4] = 0xEE;
    s[510] = 0x55;
    s[511] = 0xAA;
    std::memcpy(s.data() + 512, "EFI PART", 8);
    const std::uint8_t guid[16] = {0x78, 0x56, 0x34, 0x12, 0x34, 0x12, 0x00, 0x10, 1, 2, 3, 4, 5, 6, 7, 8};
    std::memcpy(s.data() + 512 + 56, guid, 16);
    return s;
  }
  // The serial's place and width depend on the file system: eight bytes at 72 for NTFS, four bytes
  // at 67 for FAT32. Every other kind yields an exFAT sector with no serial set.
  static Bytes Boot(const char* kind) {
    Bytes s(512);
    const std::string k = kind;
    if (k == "NTFS") {
      std::memcpy(s.data() + 3, "NTFS    ", 8);
      const std::uint64_t serial = 0x1122334455667788ull;
      std::memcpy(s.data() + 72, &serial, 8);
    } else if (k == "FAT32") {
      std::memcpy(s.data() + 82, "FAT32   ", 8);
      const std::uint32_t serial = 0xCAFEF00Du;
      std::memcpy(s.data() + 67, &serial, 4);
    } else {
      std::memcpy(s.data() + 3, "EXFAT   ", 8);
    }
    return s;
  }

  fs::path m_root;
};

TEST_F(MachineSources, BootSectorsAndIdentifiersOfTheDisks) {
  Disk("sda", Mbr(0xA1B2C3D4));
  Disk("sdb", Gpt());
  // An all-zero image is neither MBR nor GPT, so this device would fail the call if it were read
  // as a disk. The count of 2 shows that it is left out.
  Disk("loop0", Bytes(512));
  BYTE* sectors = nullptr;
  DWORD* ids = nullptr;
  DWORD count = 0;
  ASSERT_EQ(AgentGetMBR(&sectors, &ids, &count), 0u);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(ids[0], 0xA1B2C3D4u);
  // A GPT disk's 16-byte GUID is folded to 32 bits by XOR of its first three fields and each of
  // the last eight bytes, here 0x12345444.
  EXPECT_EQ(ids[1], 0x12345678u ^ 0x1234u ^ 0x1000u ^ 1u ^ 2u ^ 3u ^ 4u ^ 5u ^ 6u ^ 7u ^ 8u);
  EXPECT_EQ(sectors[510], 0x55);
  // The buffer holds one sector per disk, back to back, so 512 + 450 is the partition type of the
  // second disk. For GPT that sector is the protective MBR.
  EXPECT_EQ(sectors[512 + 450], 0xEE);
  HeapFree(GetProcessHeap(), 0, sectors);
  HeapFree(GetProcessHeap(), 0, ids);
  // A disk that is neither MBR nor GPT fails the whole call.
  Disk("sdc", Bytes(512));
  // Cleared because the old buffer has been freed; the check below then shows that a failed call
  // hands out no new one. The count still holds 2 and must drop to 0.
  sectors = nullptr;
  EXPECT_EQ(AgentGetMBR(&sectors, &ids, &count), 15u);
  EXPECT_EQ(sectors, nullptr);
  EXPECT_EQ(count, 0u);
}

TEST_F(MachineSources, VolumeSerialsAndTheirDisk) {
  Disk("sda", Mbr(0xA1B2C3D4));
  Partition("sda", "sda1", 2048, 4096, Boot("NTFS"));
  Partition("sda", "sda2", 8192, 100, Boot("FAT32"));
  Partition("sda", "sda3", 9000, 100, Boot("exFAT"));
  Mounts("22 1 8:1 / / rw - ntfs /dev/sda1 rw\n23 22 8:2 / /data rw,relatime - vfat /dev/sda2 rw\n");
  struct Case {
    const wchar_t* volume;
    DWORD result;
    ULONGLONG serial, offset, length;
  };
  // C stands for the volume mounted at /, here sda1; the others are given by device name. Sector
  // 2048 becomes byte offset 1048576. The exFAT volume fails with 31, and a name that climbs out
  // of the folder is not found.
  const Case cases[] = {
      {L"C", 0, 0x1122334455667788ull, 2048 * 512, 4096 * 512},
      {L"sda2", 0, 0xCAFEF00Dull, 8192 * 512, 100 * 512},
      {L"sda3", 31, 0, 0, 0},
      {L"../x", 2, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Offset and length start at 7 so that a zero offset after a failure can only come from the
    // call.
    ULONGLONG serial = 0, offset = 7, length = 7;
    DWORD disk = 0;
    EXPECT_EQ(AgentGetVolumeSN(c.volume, &serial, &disk, &offset, &length), c.result);
    if (c.result == 0) {
      EXPECT_EQ(serial, c.serial);
      EXPECT_EQ(disk, 0xA1B2C3D4u);
      EXPECT_EQ(offset, c.offset);
      EXPECT_EQ(length, c.length);
    } else {
      EXPECT_EQ(offset, 0u);
    }
  }
  WCHAR* relative = nullptr;
  ULONGLONG serial = 0;
  DWORD disk = 0;
  // Both / and /data are prefixes of this path. The FAT32 serial shows that the longer mount point
  // wins, and the relative path loses that prefix and its slash. Null is accepted for the offset
  // and length.
  ASSERT_EQ(AgentGetVolumeSNFromPath(L"/data/reports/a.txt", &relative, &disk, &serial, nullptr, nullptr), 0u);
  EXPECT_EQ(std::wstring(relative), L"reports/a.txt");
  EXPECT_EQ(serial, 0xCAFEF00Dull);
  HeapFree(GetProcessHeap(), 0, relative);
}

TEST_F(MachineSources, TheVirtualMachinesUuid) {
  BYTE uuid[16] = {};
  EXPECT_EQ(AgentGetSMBIOSuuid(uuid), 2u);  // no table at all
  Bytes table(200, 0);
  fs::create_directories(m_root / "sys/firmware/dmi/tables");
  Write(m_root / "sys/firmware/dmi/tables/DMI", table);
  EXPECT_EQ(AgentGetSMBIOSuuid(uuid), 1168u);
  const char product[] = "VMware Virtual Platform";
  // The UUID is expected 32 bytes before the product string: the string is at 100 and the UUID at
  // 68. Byte 0 must come back as 0xA0, so the first field is not byte-swapped.
  std::memcpy(table.data() + 100, product, sizeof product);
  for (int i = 0; i < 16; ++i) table[68 + i] = static_cast<std::uint8_t>(0xA0 + i);
  Write(m_root / "sys/firmware/dmi/tables/DMI", table);
  ASSERT_EQ(AgentGetSMBIOSuuid(uuid), 0u);
  EXPECT_EQ(uuid[0], 0xA0);
  EXPECT_EQ(uuid[15], 0xAF);
}

}  // namespace
