/*
 * Turns PKCS#11 return values into texts and exceptions. A failed call reaches PkcsThrow, which
 * wraps the value in an error code of the one category, logs it and throws; the category's message
 * goes back through Pkcs11ReturnText to the table. The table and the category are built at first
 * use and not changed afterwards, so threads share them without a lock.
 */
#include "libhwauth/pkcs11-error.h"

#include <map>

#include "commonlib/error.h"
#include "kerberos/log.h"

namespace {

const std::map<std::uint32_t, const char*>& Texts() {
  // Local to the function, so the table exists even when a text is asked for during the static
  // initialisation of another file.
  static const std::map<std::uint32_t, const char*> texts = {
      {0x00, "OK"}, {0x01, "Cancel"}, {0x02, "Host memory"}, {0x03, "Slot id invalid"}, {0x05, "General error"},
      {0x06, "Function failed"}, {0x07, "Arguments bad"}, {0x08, "No event"}, {0x09, "Need to create threads"},
      {0x0A, "Can't lock"}, {0x10, "Attribute read only"}, {0x11, "Attribute sensitive"},
      {0x12, "Attribute type invalid"}, {0x13, "Attribute value invalid"}, {0x20, "Data invalid"},
      {0x21, "Data len range"}, {0x30, "Device error"}, {0x31, "Device memory"}, {0x32, "Device removed"},
      {0x40, "Encrypted data invalid"}, {0x41, "Encrypted data len range"}, {0x50, "Function canceled"},
      {0x51, "Function not parallel"}, {0x54, "Function not supported"}, {0x60, "Key handle invalid"},
      {0x62, "Key size range"}, {0x63, "Key type inconsistent"}, {0x64, "Key not needed"}, {0x65, "Key changed"},
      {0x66, "Key needed"}, {0x67, "Key indigestible"}, {0x68, "Key function not permitted"},
      {0x69, "Key not wrappable"}, {0x6A, "Key unextractable"}, {0x70, "Mechanism invalid"},
      {0x71, "Mechanism param invalid"}, {0x82, "Object handle invalid"}, {0x90, "Operation active"},
      {0x91, "Operation not initialized"}, {0xA0, "PIN incorrect"}, {0xA1, "PIN invalid"}, {0xA2, "PIN len range"},
      {0xA3, "PIN expired"}, {0xA4, "PIN locked"}, {0xB0, "Session closed"}, {0xB1, "Session count"},
      {0xB3, "Session handle invalid"}, {0xB4, "Session parallel not supported"}, {0xB5, "Session read only"},
      {0xB6, "Session exists"}, {0xB7, "Session read only exists"}, {0xB8, "Session read write so exists"},
      {0xC0, "Signature invalid"}, {0xC1, "Signature length range"}, {0xD0, "Template incomplete"},
      {0xD1, "Template inconsistent"}, {0xE0, "Token not present"}, {0xE1, "Token not recognized"},
      {0xE2, "Token write protected"}, {0xF0, "Unwrapping key handle invalid"}, {0xF1, "Unwrapping key size range"},
      {0xF2, "Unwrapping key type inconsistent"}, {0x100, "User already logged in"}, {0x101, "User not logged in"},
      {0x102, "User PIN not initialized"}, {0x103, "User type invalid"}, {0x104, "Another user already logged in"},
      {0x105, "User too many types"}, {0x110, "Wrapped key invalid"}, {0x112, "Wrapped key length range"},
      {0x113, "Wrapping key handle invalid"}, {0x114, "Wrapping key size range"},
      {0x115, "Wrapping key type inconsistent"}, {0x120, "Random seed not supported"}, {0x121, "Random no rng"},
      {0x130, "Domain params invalid"}, {0x150, "Buffer too small"}, {0x160, "Saved state invalid"},
      {0x170, "Information sensitive"}, {0x180, "State unsaveable"}, {0x190, "Cryptoki not initialized"},
      {0x191, "Cryptoki already initialized"}, {0x1A0, "Mutex bad"}, {0x1A1, "Mutex not locked"},
      {0x200, "Function rejected"},
  };
  return texts;
}

// An error code holds an int, so values from 0x80000000 up travel as negative numbers and message
// casts them back before the lookup: 0x80000001 arrives as -2147483647 and still gives "Vendor
// defined error".
class CPkcs11Category final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return ""; }
  std::string message(int code) const override { return Pkcs11ReturnText(static_cast<std::uint32_t>(code)); }
};

}  // namespace

std::string Pkcs11ReturnText(std::uint32_t rv) {
  // Tested before the table, which has no entries in this range. Below it, a gap in the table
  // counts as unknown: 0xA0 gives "PIN incorrect", 0x04 gives "Unknown error".
  if (rv >= 0x80000000u) return "Vendor defined error";
  const auto it = Texts().find(rv);
  return it == Texts().end() ? "Unknown error" : it->second;
}

const boost::system::error_category& Pkcs11Category() {
  // Boost tells categories without an id apart by their address, so a second instance would make
  // equal values compare unequal.
  static const CPkcs11Category category;
  return category;
}

namespace hwauth {

void PkcsThrow(std::uint32_t rv, const char* file, int line, const char* function) {
  const std::string name = ob::QualifiedFunctionName(function);
  const boost::system::error_code ec(static_cast<int>(rv), Pkcs11Category());
  // Logging comes first because the next call must not return: the header declares this function
  // [[noreturn]]. For rv 0xA0 the code is 160 and its message "PIN incorrect".
  LogLibraryThrow("** [THROW] [PKCS] [0x%x] %s [%s:%d (%s)]", file, line, name, rv, ec.message());
  ob::ThrowErrorCode(ec, ob::FormatWhere(file, std::to_string(line).c_str(), name.c_str()));
}

}  // namespace hwauth
