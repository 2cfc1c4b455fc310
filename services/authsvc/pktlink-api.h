// The exports of the driver control library that the engine calls, and the
// user record they take. The record is byte-packed and little-endian, as the
// packet-signing driver reads it; the key bytes follow it in the add request.
// The program that links the engine links the library (tests link its double).
#pragma once

#include <bit>
#include <cstdint>

#include "platform/base/types.h"

#pragma pack(push, 1)
struct DrvUserRecord {
  std::uint32_t userId = 0;
  std::uint32_t terminalSessionId = 0;
  std::uint8_t sid[68] = {};
  std::uint16_t keyLength = 0;
  std::uint8_t reserved[4] = {};
  std::int32_t processId = 0;
  // First octet in the high byte.
  std::uint32_t serverAddress = 0;
};
#pragma pack(pop)
static_assert(sizeof(DrvUserRecord) == 90);
static_assert(std::endian::native == std::endian::little, "the driver reads the record little-endian");

extern "C" {
// 0 on success; a plain Windows code for bad arguments or a device that cannot
// be opened; a device-control failure as its code | 0xE0000000.
DWORD ClientAddUser(DrvUserRecord* record, const BYTE* key, DWORD keyLength);
DWORD ClientDelUser(DrvUserRecord* record);
BOOL Isz0Error(DWORD code);
DWORD z0ErrorToWin32Error(DWORD code);
}
