/*
 * Maps a fixed-size named section into the process and passes length-prefixed texts through it.
 * CSharedMemory only forwards to CImpl, which owns the handle and the view and moves one cursor
 * for both reading and writing. An object that has written therefore goes on after its own items,
 * and reading them back takes another object made on the same name. Creation first asks
 * GetSharedMemorySecurityAttributes whom to admit, then makes the section, restricts it to that
 * user and maps it.
 */
#include "rpccs/shared-mem.h"

#include <string.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>

#include "commonlib/error.h"
#include "commonlib/format.h"
#include "commonlib/log/logger.h"
#include "platform/base/errors.h"
#include "platform/kernel/kernel.h"
#include "platform/security/impersonation.h"

class CSharedMemory::CImpl {
 public:
  // A constructor that throws never gets its destructor run, so each failure here goes through
  // Fail(), which releases what was acquired so far.
  CImpl(const std::string& name, bool openOnly) : m_name(name) {
    OB_SCOPE_TRACE(ob_str::Format("[SHARED_MEMORY] [NAME: %s]", name));
    if (openOnly) {
      m_section = OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name.c_str());
      if (m_section == nullptr) Fail();
    } else {
      SSharedMemorySecurity security = GetSharedMemorySecurityAttributes();
      m_section = CreateFileMappingA(INVALID_HANDLE_VALUE, &security.attributes, PAGE_READWRITE, 0,
                                     static_cast<DWORD>(kSize), name.c_str());
      if (m_section == nullptr) Fail();
      // CreateFileMappingA also succeeds for a name already in use and tells it only through the
      // last error, so this must be read before another call can change it.
      m_created = ::GetLastError() != ERROR_ALREADY_EXISTS;
      // The section carries a password: besides the service only its one user may
      // open it, before any other process could learn its name.
      if (m_created && !platform::kernel::RestrictSectionToUser(m_section, security.user)) Fail();
    }
    m_view = static_cast<std::uint8_t*>(MapViewOfFile(m_section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, kSize));
    if (m_view == nullptr) Fail();
    m_cursor = m_view;
    m_end = m_view + kSize;
  }

  ~CImpl() {
    if (m_view != nullptr) {
      // The wipe needs the view still mapped. explicit_bzero is used because a plain memset before
      // the unmapping could be optimised away.
      if (m_created) ::explicit_bzero(m_view, kSize);
      UnmapViewOfFile(m_view);
    }
    if (m_section != nullptr) CloseHandle(m_section);
  }

  // A copy would unmap the same view and close the same handle a second time; sharing goes through
  // the shared_ptr in CSharedMemory.
  CImpl(const CImpl&) = delete;
  CImpl& operator=(const CImpl&) = delete;

  const std::string& Name() const { return m_name; }

  CImpl& operator>>(std::string& text) {
    // ReadLength() both checks the length and moves the cursor to the text, so it has to run
    // before m_cursor is used.
    const std::uint32_t n = ReadLength();
    text.assign(reinterpret_cast<const char*>(m_cursor), n);
    m_cursor += n;
    return *this;
  }

  CImpl& operator>>(ob_str::shredded_string& text) {
    const std::uint32_t n = ReadLength();
    text.assign(reinterpret_cast<const char*>(m_cursor), n);
    m_cursor += n;
    return *this;
  }

  CImpl& operator<<(const std::string& text) { return Write(text.data(), text.size()); }
  CImpl& operator<<(const ob_str::shredded_string& text) { return Write(text.data(), text.size()); }

 private:
  [[noreturn]] void Fail() {
    // Taken first, since the release calls below may replace the last error.
    const DWORD code = ::GetLastError();
    if (m_view != nullptr) UnmapViewOfFile(m_view);
    if (m_section != nullptr) CloseHandle(m_section);
    m_view = nullptr;
    m_section = nullptr;
    ob::ThrowCode(code, OB_WHERE);
  }

  // The location is fixed text given by the caller, not taken from the compiler;
  // shared-mem_test.cpp compares it literally, so both change together.
  static CObError BadLength(int line, const char* function) {
    return CObError(static_cast<int>(E_INVALIDARG),
                    ob::FormatWhere("shared-mem", std::to_string(line).c_str(), function), ob::SystemCategory());
  }

  std::size_t Left() const { return static_cast<std::size_t>(m_end - m_cursor); }

  // On a length that runs too far the cursor already stands behind it, so reading cannot resume at
  // the next item after the error.
  std::uint32_t ReadLength() {
    if (Left() < sizeof(std::uint32_t)) throw BadLength(47, "CSharedMemory::CImpl::operator >>");
    std::uint32_t n = 0;
    // Copied because an item can start at an odd offset: after "alice" the next length lies at 9.
    // The check and the caller then use this one copy, even if another process rewrites the
    // section meanwhile.
    std::memcpy(&n, m_cursor, sizeof n);
    m_cursor += sizeof n;
    if (n > Left()) throw BadLength(52, "CSharedMemory::CImpl::operator >>");
    return n;
  }

  CImpl& Write(const char* data, std::size_t size) {
    if (Left() < sizeof(std::uint32_t)) throw BadLength(61, "CSharedMemory::CImpl::operator <<");
    // A text longer than 32 bits of length cannot fit either; its length is
    // written saturated so the reader fails as for any other oversized item.
    const std::uint32_t n = size > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(size);
    std::memcpy(m_cursor, &n, sizeof n);
    m_cursor += sizeof n;
    // Checked after the length is stored: in an empty section 1020 bytes fit exactly, while 1021
    // leave their length behind and throw, and a reader then refuses that length too.
    if (size > Left()) throw BadLength(67, "CSharedMemory::CImpl::operator <<");
    std::memcpy(m_cursor, data, size);
    m_cursor += size;
    return *this;
  }

  std::string m_name;
  HANDLE m_section = nullptr;
  std::uint8_t* m_view = nullptr;
  std::uint8_t* m_cursor = nullptr;
  std::uint8_t* m_end = nullptr;
  // Set only in the object whose call made the section; the destructor wipes only then, so an
  // opener leaves its items for the other side.
  bool m_created = false;
};

CSharedMemory::CSharedMemory(const std::string& name) : m_impl(std::make_shared<CImpl>(name, false)) {}

CSharedMemory CSharedMemory::OpenExisting(const std::string& name) {
  return CSharedMemory(std::make_shared<CImpl>(name, true));
}

CSharedMemory::CSharedMemory() : CSharedMemory("Global\\" + NewGuidText()) {}

const std::string& CSharedMemory::Name() const { return m_impl->Name(); }

CSharedMemory& CSharedMemory::operator>>(std::string& text) {
  *m_impl >> text;
  return *this;
}

CSharedMemory& CSharedMemory::operator>>(ob_str::shredded_string& text) {
  *m_impl >> text;
  return *this;
}

CSharedMemory& CSharedMemory::operator<<(const std::string& text) {
  *m_impl << text;
  return *this;
}

CSharedMemory& CSharedMemory::operator<<(const ob_str::shredded_string& text) {
  *m_impl << text;
  return *this;
}

SSharedMemorySecurity GetSharedMemorySecurityAttributes() {
  SSharedMemorySecurity security{{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE},
                                 static_cast<std::uint32_t>(::geteuid())};
  // A thread that already acts for its caller keeps doing so; otherwise it acts
  // for the caller just long enough to learn who that is.
  if (const auto caller = platform::CurrentImpersonation()) {
    // This impersonation was not begun here, so it is not reverted here either.
    security.user = caller->uid;
  } else if (RpcImpersonateClient(nullptr) == 0) {
    if (const auto impersonated = platform::CurrentImpersonation()) security.user = impersonated->uid;
    RpcRevertToSelf();
  }
  return security;
}

std::string NewGuidText() {
  std::random_device random;
  std::uint8_t bytes[16];
  for (std::size_t i = 0; i < sizeof bytes; i += 4) {
    const std::uint32_t word = random();
    std::memcpy(bytes + i, &word, 4);
  }
  // For example 0xAB becomes 0x4B, so the third group of the text starts with 4; below, 0xFF
  // becomes 0xBF, and the fourth group starts with 8, 9, A or B.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant 1
  // 32 hex digits, 4 hyphens, 2 braces and the terminating null.
  char text[39];
  std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}
