// CSharedMemory: the 1024-byte named section through which a client program hands
// a login and passwords to the authentication service during an RPC call.
//
// The service makes a section without a name ("Global\{GUID}", a new random GUID),
// sends Name() to the client through the call's callback, and reads the items back
// once the callback has returned; the client opens the section by that name and
// writes the items in the same order. Items are a 4-byte length in host order
// followed by that many bytes; nothing marks the end (unwritten bytes are zero).
//
// A section made while the thread serves an RPC call can be opened only by the
// service's account and the caller's user; otherwise only by its creator. The side
// that created the section wipes it before letting it go, so the texts do not
// outlive the hand-over in the section.
//
// Copies share the section and the cursor. No lock: one thread uses an object at a
// time. Throws CObError: E_INVALIDARG when an item does not fit or a length runs
// past the section; the system's code when the section cannot be made or mapped.
#pragma once

#include <memory>
#include <string>

#include "commonlib/shredder.h"
#include "platform/base/types.h"

class CSharedMemory {
 public:
  static constexpr std::size_t kSize = 1024;

  // Creates the section under the name, or opens it when it exists.
  explicit CSharedMemory(const std::string& name);
  // A section under a new name, "Global\" followed by a new random GUID.
  CSharedMemory();
  // The existing section of that name, never a new one: a client writes its
  // secrets only into the section the service made (the system's code, 2 when
  // there is none).
  static CSharedMemory OpenExisting(const std::string& name);

  const std::string& Name() const;

  CSharedMemory& operator>>(std::string& text);
  CSharedMemory& operator>>(ob_str::shredded_string& text);
  CSharedMemory& operator<<(const std::string& text);
  CSharedMemory& operator<<(const ob_str::shredded_string& text);

  class CImpl;

 private:
  explicit CSharedMemory(std::shared_ptr<CImpl> impl) : m_impl(std::move(impl)) {}
  std::shared_ptr<CImpl> m_impl;
};

// The attributes sections are made with, and the one user besides the service's
// account who may open them: the caller of the RPC call the thread serves, else
// the process's own user. Handles are not inherited.
struct SSharedMemorySecurity {
  SECURITY_ATTRIBUTES attributes;
  std::uint32_t user;
};
SSharedMemorySecurity GetSharedMemorySecurityAttributes();

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" from a cryptographic random source.
std::string NewGuidText();
