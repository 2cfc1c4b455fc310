// Control devices: a driver's control device opened by name with CreateFileW and
// driven with DeviceIoControl, with Windows' results.
//
// A device "\\.\NAME" is a Unix domain socket "devices/NAME" under the machine
// root, served by the process that stands for the driver (CDeviceServer). One open
// handle is one connection; any number of control calls may follow each other on
// it (calls on one handle from several threads are serialised). The wire:
//   on connect, the server sends u32 0 (accepted) or a Windows error (refused);
//   a call sends u32 code, u32 input length, u32 output length, the input bytes;
//   the answer is u32 NTSTATUS, u32 byte count, that many bytes (at most the
//   output length). Integers little-endian.
// Opening a device nobody serves gives ERROR_FILE_NOT_FOUND (the driver is not
// loaded). Only root and the account the server runs as may use a device; any
// other caller is refused with ERROR_ACCESS_DENIED (checked with the socket's
// peer credentials). A connection the server drops during a call fails that call
// with ERROR_DEVICE_NOT_CONNECTED.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "platform/kernel/kernel.h"

using NTSTATUS = LONG;
using LPOVERLAPPED = void*;

inline constexpr NTSTATUS STATUS_SUCCESS = 0;
inline constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = static_cast<NTSTATUS>(0x80000005u);
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = static_cast<NTSTATUS>(0xC0000001u);
inline constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = static_cast<NTSTATUS>(0xC0000002u);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000Du);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = static_cast<NTSTATUS>(0xC0000010u);
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022u);
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = static_cast<NTSTATUS>(0xC0000023u);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034u);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = static_cast<NTSTATUS>(0xC0000035u);
inline constexpr NTSTATUS STATUS_INVALID_SID = static_cast<NTSTATUS>(0xC0000078u);
inline constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = static_cast<NTSTATUS>(0xC000009Au);
inline constexpr NTSTATUS STATUS_DEVICE_NOT_CONNECTED = static_cast<NTSTATUS>(0xC000009Du);
inline constexpr NTSTATUS STATUS_NOT_SUPPORTED = static_cast<NTSTATUS>(0xC00000BBu);

inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

// The Windows error a driver's status reaches the caller as.
DWORD RtlNtStatusToDosError(NTSTATUS status);

// Opens a device ("\\.\NAME"); other names are not devices: ERROR_PATH_NOT_FOUND.
HANDLE CreateFileW(LPCWSTR name, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                   DWORD creationDisposition, DWORD flags, HANDLE templateFile);
// Input and output may be the same buffer. Fails with the error of the driver's
// status; a warning status (STATUS_BUFFER_OVERFLOW) still returns the bytes.
BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID input, DWORD inputLength, LPVOID output, DWORD outputLength,
                     LPDWORD bytesReturned, LPOVERLAPPED overlapped);

namespace platform::device {

// One control call as the driver sees it: the block holds the input bytes and is
// sized to the larger of the two lengths (zeros after the input), as a
// METHOD_BUFFERED driver finds its system buffer. The handler writes its answer
// into the block, sets `bytes` (at most outputLength) and returns its status.
struct SRequest {
  DWORD code = 0;
  DWORD inputLength = 0;
  DWORD outputLength = 0;
  std::vector<std::uint8_t> block;
  DWORD bytes = 0;
};
using DeviceHandler = std::function<NTSTATUS(SRequest&)>;

struct SLimits {
  unsigned maxConnections = 16;        // more are refused with ERROR_BUSY
  DWORD maxBlock = 1u << 20;           // a longer call ends its connection
  unsigned idleMilliseconds = 60000;   // a connection silent this long is closed
};

// Serves one device name under the current machine root until destroyed. The
// handler runs on the connection's thread; handlers of several connections may
// run at once.
class CDeviceServer {
 public:
  // Throws std::system_error when the name is served already or the socket
  // cannot be made.
  CDeviceServer(const std::wstring& name, DeviceHandler handler, SLimits limits = {});
  ~CDeviceServer();
  CDeviceServer(const CDeviceServer&) = delete;
  CDeviceServer& operator=(const CDeviceServer&) = delete;

 private:
  struct Impl;
  std::shared_ptr<Impl> m_impl;
};

}  // namespace platform::device
