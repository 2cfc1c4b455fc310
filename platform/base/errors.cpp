/*
 * Keeps the last error of each thread and turns error codes into text. Two include tables are
 * expanded into arrays, which FindText merges into one map; SystemMessage adds the line break, and
 * the FormatMessage functions and the Boost category build on its result. FormatMessageW can ask a
 * module's message table before the system's. The errno functions are plain switches that read
 * neither errno nor the last error, so callers pass the value in.
 */
#include "platform/base/errors.h"
#include "platform/resource/resource.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>


namespace {

// The Win32 and WSA accessors share this value, so setting one overwrites the other. A new thread
// starts at 0.
thread_local DWORD t_lastError = 0;

struct Entry {
  DWORD code;
  const char* text;
};

constexpr Entry kWin32Texts[] = {
#define X(name, value, text) {value, text},
#include "platform/base/error_table.inc"
#undef X
};

// The u suffix is pasted onto the value, so the table must give plain integer literals; a named
// constant would turn into a different name.
constexpr Entry kHresultTexts[] = {
#define X(name, value, text) {value##u, text},
#include "platform/base/hresult_table.inc"
#undef X
};

// The map is built on the first call, which C++ does once even when threads arrive together, and
// is only read afterwards. The result is null for an unknown code.
const char* FindText(DWORD code) {
  static const std::unordered_map<DWORD, const char*> table = [] {
    std::unordered_map<DWORD, const char*> t;
    // emplace leaves an existing entry alone: for a code listed twice the first text wins, and
    // Win32 texts go before HRESULT texts.
    for (const auto& e : kWin32Texts) t.emplace(e.code, e.text);
    for (const auto& e : kHresultTexts) t.emplace(e.code, e.text);
    return t;
  }();
  if (auto it = table.find(code); it != table.end()) return it->second;
  // An HRESULT made from a Windows error code reads as that code's text.
  if ((code & 0xFFFF0000u) == 0x80070000u) {
    // 0x8007065D is looked up again as 0x065D. The full code was tried first, so an HRESULT with
    // its own text keeps it.
    if (auto it = table.find(code & 0xFFFFu); it != table.end()) return it->second;
  }
  return nullptr;
}

class CSystemCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "system"; }
  // The cast back to DWORD restores codes with the top bit set, which arrive as negative numbers.
  // The line break has to go before the full stop is looked for: "Access is denied.\r\n" becomes
  // "Access is denied".
  std::string message(int ev) const override {
    std::string text = platform::SystemMessage(static_cast<DWORD>(ev));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    if (text.empty()) return "Unknown error";
    return text;
  }
};

// Returns the number of characters without the terminator, or 0 with the last error set. Success
// leaves the last error as it was.
template <typename Char>
DWORD FormatMessageT(DWORD flags, DWORD messageId, Char* buffer, DWORD size) {
  if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string text = platform::SystemMessage(messageId);
  // A known text has at least its CR LF, so empty can only mean an unknown code.
  if (text.empty()) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  // The table is ASCII, so each byte is one character in either width.
  std::basic_string<Char> out(text.begin(), text.end());
  // With this flag `buffer` is really the address of a Char pointer and `size` is ignored. The
  // caller owns the block and gives it back through LocalFree, which is why it comes from malloc.
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    auto* mem = static_cast<Char*>(std::malloc((out.size() + 1) * sizeof(Char)));
    if (!mem) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    std::memcpy(mem, out.c_str(), (out.size() + 1) * sizeof(Char));
    *reinterpret_cast<Char**>(buffer) = mem;
    return static_cast<DWORD>(out.size());
  }
  // `size` counts characters, not bytes, and must include the terminator: the 19 characters of
  // "Access is denied.\r\n" need 20.
  if (out.size() + 1 > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, out.c_str(), (out.size() + 1) * sizeof(Char));
  return static_cast<DWORD>(out.size());
}

}  // namespace

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }
int WSAGetLastError() { return static_cast<int>(t_lastError); }
void WSASetLastError(int code) { t_lastError = static_cast<DWORD>(code); }

DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPSTR buffer, DWORD size, void*) {
  return FormatMessageT<char>(flags, messageId, buffer, size);
}

DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer, DWORD size,
                     void*) {
  // Without a source the module flag has no effect, and the system path decides whether its own
  // flag is present.
  if ((flags & FORMAT_MESSAGE_FROM_HMODULE) == 0 || source == nullptr) {
    return FormatMessageT<wchar_t>(flags, messageId, buffer, size);
  }
  // A module's message table; the system's table after it when both are asked.
  std::wstring text;
  if (!platform::ModuleMessage(static_cast<HMODULE>(const_cast<void*>(source)), messageId,
                               static_cast<WORD>(languageId), text)) {
    // When only the module was asked, this returns 0 without setting a last error of its own.
    return (flags & FORMAT_MESSAGE_FROM_SYSTEM) ? FormatMessageT<wchar_t>(flags, messageId, buffer, size) : 0;
  }
  // The system path checks this in FormatMessageT; the module path needs its own check before it
  // writes.
  if (buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Same contract as in FormatMessageT: a malloc block stored through `buffer`, released with
  // LocalFree.
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    auto* mem = static_cast<wchar_t*>(std::malloc((text.size() + 1) * sizeof(wchar_t)));
    if (!mem) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    std::memcpy(mem, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    *reinterpret_cast<wchar_t**>(buffer) = mem;
    return static_cast<DWORD>(text.size());
  }
  if (text.size() + 1 > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return static_cast<DWORD>(text.size());
}

// Pairs with the malloc calls above. Null is accepted, as free ignores it, and the null result
// means success as on Windows.
HANDLE LocalFree(HANDLE mem) {
  std::free(mem);
  return nullptr;
}

namespace platform {

std::string SystemMessage(DWORD code) {
  const char* text = FindText(code);
  if (!text) return {};
  return std::string(text) + "\r\n";
}

// One static object for the whole process, because Boost compares categories that have no id by
// address.
const boost::system::error_category& SystemCategory() {
  static const CSystemCategory category;
  return category;
}

// Several errno values share a code, so the mapping cannot be reversed. Unlisted values such as
// ECONNREFUSED end as ERROR_GEN_FAILURE.
DWORD Win32FromErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOSPC: return ERROR_DISK_FULL;
    case EBUSY: return ERROR_BUSY;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    // Windows likewise denies access when a directory is opened as a file.
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case ENOSYS:
    // On Linux EOPNOTSUPP has the same value, so it is covered here and a case for it would be a
    // duplicate label.
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    case EIO: return ERROR_GEN_FAILURE;
    case ECANCELED: return ERROR_OPERATION_ABORTED;
    default: return ERROR_GEN_FAILURE;
  }
}

int WsaFromErrno(int err) {
  switch (err) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAEBADF;
    case EACCES: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE: return WSAEMFILE;
    // Covers EAGAIN too on Linux, where both names have one value.
    case EWOULDBLOCK: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET:
    // Writing to a connection the peer has closed is reported as a reset.
    case EPIPE: return WSAECONNRESET;
    case ENOBUFS: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ENAMETOOLONG: return WSAENAMETOOLONG;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSAEINVAL;
  }
}

}  // namespace platform
