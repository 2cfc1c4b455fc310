// The virtual-disk library's interface as vdiskclean calls it: ten plain C entry
// points over opaque connection and disk handles. The library lies outside the
// system; this header declares what the program passes and relies on, and the
// test stand-in under tools/ implements the same names.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 0 is success; any other value is an error. Only the low 32 bits name the error;
// the high bits may carry a detail (an errno value, say).
typedef uint64_t VixError;
#define VIX_OK ((VixError)0)

typedef struct VixDiskConnection* VixDiskLibConnection;
typedef struct VixDiskDisk* VixDiskLibHandle;

typedef void (*VixDiskLibLogFunc)(const char* format, ...);

// Credential kinds of a connection.
#define VIXDISKLIB_CRED_USER_PASSWORD 1u

// The connection's parameters. Callers clear the record, then fill what they use;
// texts are UTF-8 and end in a zero byte. A port of 0 is the library's default.
typedef struct VixDiskLibConnectParams {
  const char* vmPath;
  const char* serverName;
  const char* thumbprint;
  uint32_t credentialType;
  const char* userName;
  const char* password;
  uint32_t port;
} VixDiskLibConnectParams;

// What the library tells of an open disk; owned by the library.
typedef struct VixDiskLibInfo {
  uint64_t capacity;  // sectors of 512 bytes
  uint32_t extentCount;
} VixDiskLibInfo;

#define VIXDISKLIB_SECTOR_SIZE 512u

VixError VixDiskLib_InitEx(uint32_t majorVersion, uint32_t minorVersion, VixDiskLibLogFunc log,
                           VixDiskLibLogFunc warning, VixDiskLibLogFunc panic, const char* libraryFolder,
                           const char* configFile);
VixError VixDiskLib_Connect(const VixDiskLibConnectParams* params, VixDiskLibConnection* connection);
// Ends a connection; its disks are closed before.
VixError VixDiskLib_Disconnect(VixDiskLibConnection connection);
VixError VixDiskLib_Open(VixDiskLibConnection connection, const char* path, uint32_t flags, VixDiskLibHandle* disk);
VixError VixDiskLib_GetInfo(VixDiskLibHandle disk, VixDiskLibInfo** info);
VixError VixDiskLib_Write(VixDiskLibHandle disk, uint64_t startSector, uint64_t sectorCount, const uint8_t* buffer);
void VixDiskLib_FreeInfo(VixDiskLibInfo* info);
VixError VixDiskLib_Close(VixDiskLibHandle disk);
// The text of an error, in UTF-8; the caller releases it with VixDiskLib_FreeErrorText.
// The locale is not used (null).
char* VixDiskLib_GetErrorText(VixError error, const char* locale);
void VixDiskLib_FreeErrorText(char* text);

#ifdef __cplusplus
}
#endif
