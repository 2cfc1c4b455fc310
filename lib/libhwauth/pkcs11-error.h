// The texts of PKCS#11 return values and the error category pkcs11_error through
// which a failed Cryptoki call becomes a CObError; the check of a Cryptoki call
// logs "** [THROW] [PKCS] [0x%x] %s [%s:%d (%s)]" at WARNING and throws.
#pragma once

#include <cstdint>
#include <string>

#include <boost/system/error_category.hpp>

// The standard's name of the value in sentence case; "Vendor defined error" from
// 0x80000000 up, "Unknown error" for any other value not in the standard's list.
std::string Pkcs11ReturnText(std::uint32_t rv);

const boost::system::error_category& Pkcs11Category();
inline const boost::system::error_category& pkcs11_error = Pkcs11Category();

namespace hwauth {

[[noreturn]] void PkcsThrow(std::uint32_t rv, const char* file, int line, const char* function);

}  // namespace hwauth

#define OB_PKCS_CHECK(call)                                                              \
  do {                                                                                   \
    if (const auto ob_pkcs_rv_ = (call); ob_pkcs_rv_ != CKR_OK) {                        \
      ::hwauth::PkcsThrow(static_cast<std::uint32_t>(ob_pkcs_rv_), kFile, __LINE__, __PRETTY_FUNCTION__); \
    }                                                                                    \
  } while (0)
