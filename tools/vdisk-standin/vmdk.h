// Virtual disk images of the stand-in: a text descriptor with flat extents
// ("monolithicFlat", "vmfs", "twoGbMaxExtentFlat", one or several extents) and the
// hosted sparse extent ("monolithicSparse": header, grain directory and tables,
// grains allocated on write). Any other kind is refused when the image is opened.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "vixdisk-api/vix-disk-lib.h"

namespace vdisk {

// Error values of the stand-in (low 32 bits); their texts are ErrorText's.
enum Error : std::uint32_t {
  kFailed = 0x2001,
  kNotInitialized = 0x2002,
  kInvalidArgument = 0x2003,
  kUnknownHost = 0x2004,
  kConnectionRefused = 0x2005,
  kLoginFailed = 0x2006,
  kThumbprintMismatch = 0x2007,
  kFileNotFound = 0x2008,
  kUnsupportedFormat = 0x2009,
  kMalformedImage = 0x200A,
  kOutOfRange = 0x200B,
  kIoError = 0x200C,
  kInvalidHandle = 0x200D,
  kPathRefused = 0x200E,
  kReadOnly = 0x200F,
};

// The text of an error's low 32 bits; unknown values get a generic text.
const char* ErrorText(std::uint32_t code);

// A failure inside the stand-in: its error value (a detail such as errno may
// stand in the high 32 bits) and what went wrong, for the stand-in's log.
struct Failure {
  VixError value;
  std::string detail;
};
[[noreturn]] void Fail(Error code, std::string detail, int sysError = 0);

// One open image, writable sector by sector.
class CImage {
 public:
  virtual ~CImage() = default;
  virtual std::uint64_t Capacity() const = 0;
  virtual std::uint32_t ExtentCount() const = 0;
  // Writes count sectors from buffer at sector start; start + count must not
  // pass the capacity.
  virtual void Write(std::uint64_t start, std::uint64_t count, const std::uint8_t* buffer) = 0;
  // Makes the written data durable.
  virtual void Flush() = 0;
};

// Opens the image whose descriptor (or sparse file) is at path.
std::unique_ptr<CImage> OpenImage(const std::filesystem::path& path);

// The parsed text descriptor (exposed for tests).
struct Extent {
  std::string access;  // "RW", "RDONLY", "NOACCESS"
  std::uint64_t sectors = 0;
  std::string type;  // "FLAT", "VMFS", "SPARSE", ...
  std::string file;
  std::uint64_t offset = 0;
};
struct Descriptor {
  std::string createType;
  std::string parentCid;
  std::vector<Extent> extents;
};
Descriptor ParseDescriptor(const std::string& text);

}  // namespace vdisk
