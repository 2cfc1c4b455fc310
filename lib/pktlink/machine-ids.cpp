// Machine identifiers and network checks, without the driver: the boot sectors and
// identifiers of the physical disks, the serial number of a volume, the SMBIOS
// system UUID of a VMware virtual machine, NIC teams and usable IPv4 addresses.
//
// The physical disks are the block devices of sys/block in name order (loop,
// RAM and optical devices left out), PhysicalDrive0 first, read from dev/<name>;
// a volume is a partition dev/<name> (its offset and length from
// sys/block/<disk>/<name>/start and size, in 512-byte sectors), a drive letter
// standing for the file system mounted on "/"; the volume of a path is the one
// mounted on the longest mount point of proc/self/mountinfo that holds it. The
// SMBIOS table is the raw firmware table sys/firmware/dmi/tables/DMI. All below
// SourcesRoot().
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "pktlink/adapters.h"
#include "pktlink/frame.h"
#include "pktlink/pktlink.h"
#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "platform/base/never-destroyed.h"
#include "platform/net/iphlpapi.h"

namespace fs = std::filesystem;

namespace pktlink {
namespace {

// AgentGetVolumeSN leaves this as the last error, next to its return of ERROR_GEN_FAILURE, when
// the boot sector has none of the file system marks it looks for.
constexpr DWORD kErrorEasNotSupported = 282;
// Returned by AgentGetVolumeSN when the start or size of the partition cannot be read.
constexpr DWORD kErrorNoMoreMedia = 1105;

// The platform's adapter list (GetAdaptersInfo): the size is asked first, then the
// list is read; an adapter list that grew in between is asked again.
DWORD ListAdapters(std::vector<SAdapter>& list) {
  std::vector<std::uint8_t> buffer;
  ULONG size = 0;
  DWORD e = GetAdaptersInfo(nullptr, &size);
  // After four tries a list that still outgrows its buffer is reported as ERROR_BUFFER_OVERFLOW.
  for (int attempt = 0; e == ERROR_BUFFER_OVERFLOW && attempt < 4; ++attempt) {
    buffer.assign(size, 0);
    e = GetAdaptersInfo(reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data()), &size);
  }
  // A machine without adapters is a success that adds nothing to the list.
  if (e == ERROR_NO_DATA) return 0;
  if (e != 0) return e;
  for (auto* info = reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data()); info != nullptr; info = info->Next) {
    SAdapter adapter;
    adapter.name = info->AdapterName;
    adapter.description = info->Description;
    for (const IP_ADDR_STRING* address = &info->IpAddressList; address != nullptr; address = address->Next)
      adapter.addresses.push_back(address->IpAddress.String);
    list.push_back(std::move(adapter));
  }
  return 0;
}

// The first call counts the ending zero, so 1 means an empty text and 0 a failure; both give an
// empty string. For "sda1" it returns 5, and the fifth character, the zero, is dropped at the end.
std::string Narrow(const wchar_t* text, UINT codePage) {
  const int n = WideCharToMultiByte(codePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(codePage, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.pop_back();
  return out;
}

// The argument must not start with a slash: joining an absolute path would replace the root
// instead of extending it.
fs::path Source(const fs::path& relative) { return fs::path(SourcesRoot()) / relative; }

// Reads `size` bytes from `offset` of a file: 0, 30 for a short read, or the error.
DWORD ReadAt(const fs::path& file, std::uint64_t offset, std::uint8_t* data, std::size_t size) {
  std::ifstream in(file, std::ios::binary);
  // Stands for any failure to open, whatever its cause; AgentGetMBR takes it as the end of the
  // disk list.
  if (!in) return ERROR_FILE_NOT_FOUND;
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(size));
  // A failed seek and a file that ends early both leave gcount below size.
  return static_cast<std::size_t>(in.gcount()) == size ? 0 : ERROR_READ_FAULT;
}

std::vector<std::string> PhysicalDisks() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(Source("sys/block"), ec)) {
    const std::string n = e.path().filename().string();
    if (n.rfind("loop", 0) == 0 || n.rfind("ram", 0) == 0 || n.rfind("zram", 0) == 0 || n.rfind("sr", 0) == 0) continue;
    names.push_back(n);
  }
  // A directory is listed in no fixed order, while AgentGetMBR numbers disks by position. The sort
  // goes by text: nvme0n1 comes before sda, and sdaa before sdb.
  std::sort(names.begin(), names.end());
  return names;
}

// The identifier of a disk: its MBR signature, or the folded GUID of a GPT disk;
// 15 for a disk with neither.
DWORD DiskIdentifier(const fs::path& disk, DWORD& id) {
  std::uint8_t sector[1024];
  if (const DWORD e = ReadAt(disk, 0, sector, 512); e != 0) return e;
  if (sector[510] != 0x55 || sector[511] != 0xAA) return ERROR_INVALID_DRIVE;
  // Byte 4 of the first partition entry is its type; 0xEE marks the protective MBR in front of a
  // GPT, whose header lies in the next sector.
  if (sector[446 + 4] == 0xEE) {
    if (const DWORD e = ReadAt(disk, 512, sector + 512, 512); e != 0) return e;
    if (std::memcmp(sector + 512, "EFI PART", 8) != 0) return ERROR_INVALID_DRIVE;
    // The disk GUID takes 16 bytes from offset 56 of the GPT header.
    const std::uint8_t* g = sector + 512 + 56;
    std::uint32_t d1;
    std::uint16_t d2, d3;
    std::memcpy(&d1, g, 4);
    std::memcpy(&d2, g + 4, 2);
    std::memcpy(&d3, g + 6, 2);
    // Only the first field reaches the top 16 bits of the identifier, and the last eight bytes
    // touch just its lowest byte. The fields 0x12345678, 0x1111 and 0x0101 followed by eight zero
    // bytes give 0x12344668.
    id = d1 ^ d2 ^ d3;
    for (int i = 8; i < 16; ++i) id ^= g[i];
    return 0;
  }
  std::memcpy(&id, sector + 440, 4);
  return 0;
}

std::optional<std::uint64_t> ReadNumber(const fs::path& file) {
  std::ifstream in(file);
  std::uint64_t v;
  // A missing file and a text that is not a number both end as nullopt.
  if (in >> v) return v;
  return std::nullopt;
}

struct SMount {
  std::string point;
  std::string device;  // dev/<name>
};

std::vector<SMount> Mounts() {
  std::vector<SMount> mounts;
  std::ifstream in(Source("proc/self/mountinfo"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, numbers, root, point, word;
    fields >> id >> parent >> numbers >> root >> point;
    // The number of optional fields varies from line to line, so words are skipped up to the lone
    // dash; type and source follow it.
    while (fields >> word && word != "-") {
    }
    std::string type, source;
    fields >> type >> source;
    // Keeps only mounts whose source is a device file, and stores /dev/sda1 as sda1.
    if (source.rfind("/dev/", 0) == 0) mounts.push_back({point, source.substr(5)});
  }
  return mounts;
}

}  // namespace

// The one source that both network checks below ask for their adapters; it starts out as
// ListAdapters.
AdapterSource& Adapters() {
  static platform::TNeverDestroyed<AdapterSource> source(ListAdapters);
  return *source;
}

// Read from the environment at each call; a variable that is set but empty counts as not set.
std::string SourcesRoot() {
  const char* root = std::getenv("KELVO_MACHINE_SOURCES");
  return root != nullptr && *root != '\0' ? root : "/";
}

}  // namespace pktlink

using namespace pktlink;

// Hands out two arrays with one slot per disk: the first sector, and the identifier from
// DiskIdentifier. Both have room for 255 disks however many are found, and belong to the caller on
// success with a count above 0. With no disk the result is 0, null pointers and a count of 0.
DWORD AgentGetMBR(BYTE** sectors, DWORD** diskIds, DWORD* count) noexcept {
  if (sectors == nullptr || diskIds == nullptr || count == nullptr) return ERROR_INVALID_PARAMETER;
  *sectors = nullptr;
  *diskIds = nullptr;
  *count = 0;
  auto* sectorArray = static_cast<BYTE*>(Allocate(255 * 512));
  auto* idArray = static_cast<DWORD*>(Allocate(255 * 4));
  if (sectorArray == nullptr || idArray == nullptr) {
    Free(sectorArray);
    Free(idArray);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  const auto disks = PhysicalDisks();
  DWORD found = 0;
  for (; found < 255 && found < disks.size(); ++found) {
    const fs::path disk = Source("dev") / disks[found];
    DWORD e = ReadAt(disk, 0, sectorArray + found * 512, 512);
    // Disks before this one are kept: if the second of three cannot be opened, the count is 1.
    if (e == ERROR_FILE_NOT_FOUND) break;  // the disk cannot be opened: the list ends
    // A disk without an identifier fails the whole call, not just its own slot.
    if (e == 0) e = DiskIdentifier(disk, idArray[found]);
    if (e != 0) {
      Free(sectorArray);
      Free(idArray);
      return e;
    }
  }
  if (found == 0) {
    Free(sectorArray);
    Free(idArray);
    return 0;
  }
  *sectors = sectorArray;
  *diskIds = idArray;
  *count = found;
  return 0;
}

// Finds the disk that holds the volume, takes the serial number from the volume's boot sector and
// the identifier from the disk. Offset and length are cleared at once, even for a bad argument,
// while serial and diskId are written only on success. Each output pointer may be null, but the
// disk must have an identifier even if nobody asks for it.
DWORD AgentGetVolumeSN(const WCHAR* volume, ULONGLONG* serial, DWORD* diskId, ULONGLONG* offset, ULONGLONG* length) noexcept {
  if (offset != nullptr) *offset = 0;
  if (length != nullptr) *length = 0;
  if (volume == nullptr) return ERROR_INVALID_PARAMETER;
  const std::wstring name(volume);
  if (name.size() >= 260) return ERROR_INVALID_PARAMETER;
  std::string device;
  // Any single character counts as a drive letter, and which one it is makes no difference.
  if (name.size() == 1) {
    for (const SMount& m : Mounts()) {
      // The loop runs on, so of several mounts on "/" the last one listed counts.
      if (m.point == "/") device = m.device;
    }
    if (device.empty()) return ERROR_FILE_NOT_FOUND;
  } else {
    device = Narrow(volume, CP_UTF8);
    // The name is joined to dev and sys/block below, so it has to be one plain path part.
    if (device.find('/') != std::string::npos || device == ".." || device == ".") return ERROR_FILE_NOT_FOUND;
  }
  // The disk that holds the partition.
  std::string disk;
  for (const std::string& d : PhysicalDisks()) {
    // A partition appears as a folder inside its disk's folder. The name of a whole disk is not
    // found this way and ends in ERROR_INVALID_DRIVE.
    if (fs::exists(Source("sys/block") / d / device)) disk = d;
  }
  if (disk.empty()) return ERROR_INVALID_DRIVE;
  std::uint8_t boot[512];
  if (const DWORD e = ReadAt(Source("dev") / device, 0, boot, sizeof boot); e != 0) return e;
  ULONGLONG value = 0;
  // Each file system has its name and serial number at its own offsets: NTFS at 3 and 72, FAT32 at
  // 82 and 67, FAT16 and FAT12 at 54 and 39. NTFS serials have 8 bytes; the FAT ones have 4, so
  // the upper half of value stays 0.
  if (std::memcmp(boot + 3, "NTFS    ", 8) == 0) {
    std::memcpy(&value, boot + 72, 8);
  } else if (std::memcmp(boot + 82, "FAT32   ", 8) == 0) {
    std::uint32_t v;
    std::memcpy(&v, boot + 67, 4);
    value = v;
  } else if (std::memcmp(boot + 54, "FAT16   ", 8) == 0 || std::memcmp(boot + 54, "FAT12   ", 8) == 0) {
    std::uint32_t v;
    std::memcpy(&v, boot + 39, 4);
    value = v;
  } else {
    SetLastError(kErrorEasNotSupported);
    return ERROR_GEN_FAILURE;
  }
  DWORD id = 0;
  if (const DWORD e = DiskIdentifier(Source("dev") / disk, id); e != 0) return e;
  if (offset != nullptr || length != nullptr) {
    const auto start = ReadNumber(Source("sys/block") / disk / device / "start");
    const auto sectors = ReadNumber(Source("sys/block") / disk / device / "size");
    if (!start || !sectors) return kErrorNoMoreMedia;
    // A start of 2048 sectors gives an offset of 1048576 bytes.
    if (offset != nullptr) *offset = *start * 512;
    if (length != nullptr) *length = *sectors * 512;
  }
  if (serial != nullptr) *serial = value;
  if (diskId != nullptr) *diskId = id;
  return 0;
}

// Resolves the path, picks the mount that holds it and leaves the rest to AgentGetVolumeSN. The
// text in relativePath is the path below the mount point, in a block that the caller owns; it is
// made only after the volume was read successfully.
DWORD AgentGetVolumeSNFromPath(const WCHAR* path, WCHAR** relativePath, DWORD* diskId, ULONGLONG* serial,
                               ULONGLONG* offset, ULONGLONG* length) noexcept {
  if (relativePath != nullptr) *relativePath = nullptr;
  if (path == nullptr) return ERROR_INVALID_PARAMETER;
  std::error_code ec;
  const std::string text = Narrow(path, CP_UTF8);
  // Links are followed in the part of the path that exists; the rest may be missing.
  const fs::path full = fs::weakly_canonical(fs::absolute(text, ec), ec);
  if (ec) return ERROR_PATH_NOT_FOUND;
  const std::string fullText = full.string();
  const SMount* best = nullptr;
  const auto mounts = Mounts();
  for (const SMount& m : mounts) {
    // The added slash keeps /mnt/data from claiming /mnt/database.
    const bool holds = m.point == "/" || fullText == m.point || fullText.rfind(m.point + "/", 0) == 0;
    if (holds && (best == nullptr || m.point.size() > best->point.size())) best = &m;
  }
  if (best == nullptr) return ERROR_BAD_PATHNAME;
  const std::wstring device(best->device.begin(), best->device.end());
  // The serial and disk arguments stand in the opposite order in the two functions.
  const DWORD result = AgentGetVolumeSN(device.c_str(), serial, diskId, offset, length);
  if (result != 0 || relativePath == nullptr) return result;
  // For /mnt/data/a/b.txt on /mnt/data this skips 10 characters and leaves a/b.txt. If the path is
  // the mount point itself, min keeps the start within the text, where substr would otherwise
  // throw.
  std::string rest = fullText.substr(best->point == "/" ? 1 : std::min(fullText.size(), best->point.size() + 1));
  const int n = MultiByteToWideChar(CP_UTF8, 0, rest.c_str(), -1, nullptr, 0);
  // The block comes zeroed, so it already holds an ended, empty text before the conversion.
  auto* out = static_cast<WCHAR*>(Allocate(32768 * sizeof(WCHAR)));
  if (out == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  if (n > 0 && n < 32768) MultiByteToWideChar(CP_UTF8, 0, rest.c_str(), -1, out, n);
  *relativePath = out;
  return 0;
}

// Searches the raw table for one of two product names and copies the 16 bytes that begin 32 bytes
// before it, in their stored order. In a 27-byte SMBIOS system structure the UUID is at offset 8;
// after a first string of 13 bytes, zero included, the product name begins at 40, which is 32
// further on. If neither name is found, uuid is left untouched.
DWORD AgentGetSMBIOSuuid(BYTE* uuid) noexcept {
  if (uuid == nullptr) return ERROR_INVALID_PARAMETER;
  Log(kLogVerbose, "Vista+ SMBIOS reader started");
  std::ifstream in(Source("sys/firmware/dmi/tables/DMI"), std::ios::binary);
  if (!in) return ERROR_FILE_NOT_FOUND;
  const std::vector<char> table((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  static const char kPlatform[] = "VMware Virtual Platform";  // 24 bytes with its zero
  static const char kSeven[] = "VMware7,1";                   // 10 bytes with its zero
  // Starting at 32 keeps the copy inside the table, and the 24 bytes of the longer name bound both
  // comparisons.
  for (std::size_t i = 32; i + 24 <= table.size(); ++i) {
    // The ending zero is compared too, so a longer name that merely begins like this does not
    // match.
    if (std::memcmp(table.data() + i, kPlatform, sizeof kPlatform) == 0 ||
        std::memcmp(table.data() + i, kSeven, sizeof kSeven) == 0) {
      std::memcpy(uuid, table.data() + i - 32, 16);
      return 0;
    }
  }
  return ERROR_NOT_FOUND;
}

// The first adapter whose name matches, upper and lower case alike, decides the answer. A failed
// listing is logged with its own code but returned as ERROR_FILE_NOT_FOUND, the same as an unknown
// name.
DWORD IsAdapterInNicTeamingMode(const WCHAR* adapterName, BOOL* teamed) noexcept {
  if (adapterName == nullptr || teamed == nullptr) return ERROR_INVALID_PARAMETER;
  *teamed = FALSE;
  const std::string name = Narrow(adapterName, CP_ACP).substr(0, 259);
  std::vector<SAdapter> list;
  if (const DWORD e = Adapters()(list); e != 0) {
    Log(kLogError, "GetAdaptersInfo returned %u", e);
    return ERROR_FILE_NOT_FOUND;
  }
  const auto same = [](const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             // tolower is undefined for negative values, which a plain char can have, hence the
             // casts.
             return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
  };
  for (const SAdapter& a : list) {
    if (!same(a.name, name)) continue;
    *teamed = a.description.find("Multiplexor") != std::string::npos ? TRUE : FALSE;
    return 0;
  }
  return ERROR_FILE_NOT_FOUND;
}

BOOL IsNetworkValid() noexcept {
  std::vector<SAdapter> list;
  if (Adapters()(list) != 0) return FALSE;
  std::size_t unusable = 0;
  for (const SAdapter& a : list) {
    const bool bad = std::any_of(a.addresses.begin(), a.addresses.end(), [](const std::string& ip) {
      return ip.compare(0, 7, "169.254") == 0 || ip.compare(0, 7, "0.0.0.0") == 0;
    });
    if (bad) ++unusable;
  }
  // An empty or fully unusable list gives FALSE, as the count is then equal to the size.
  return unusable < list.size() ? TRUE : FALSE;
}
