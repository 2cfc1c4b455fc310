// The one MIT Kerberos library context of the process (CKerberosContextImpl),
// made on first use and destroyed at exit; the Kerberos throw, the one way a failed
// library call is logged and reported; and owners that release every library
// object through that context when their scope ends (a release never throws).
//
// The library allows a context to be used by one thread at a time only, while
// credentials caches, keytabs and replay caches may be shared between threads.
// So the process context serves the thread that made it, and every other thread
// that calls the library gets a context of its own (KrbContext), made on its
// first use from the same configuration and freed when the thread ends. Objects
// made through one thread's context may be used and released through another's.
// Creation of the process context is serialised.
// GetKerberosContext throws CObError (Kerberos category) when the library context
// cannot be made, and std::logic_error "Dead Reference Detected" once when asked
// after its destruction at exit.
#pragma once

#include "kerberos/krb5_headers.h"

#include <string>
#include <utility>

#include <boost/system/error_category.hpp>

#include "commonlib/error.h"

class CKerberosContextImpl {
 public:
  CKerberosContextImpl();
  ~CKerberosContextImpl();
  CKerberosContextImpl(const CKerberosContextImpl&) = delete;
  CKerberosContextImpl& operator=(const CKerberosContextImpl&) = delete;

  const std::string& GetDefaultRealm() const { return defaultRealm; }

  krb5_context context = nullptr;
  profile_t profile = nullptr;
  std::string defaultRealm;
};

// The instance, or null before it exists and after its destruction.
extern CKerberosContextImpl* g_pKerberosContext;

void InitKerberosContext();
CKerberosContextImpl& GetKerberosContext();
// The library context of the calling thread (see above). Throws as
// GetKerberosContext does, or CObError when the thread's context cannot be made.
krb5_context KrbContext();

namespace ob_krb {

// The Boost.System category of Kerberos library and administration interface
// codes; its texts are UTF-8 (empty name).
const boost::system::error_category& KerberosCategory();

// Logs "** [THROW] [KERBEROS] [0x%x] %s [%s:%d (%s)]" at WARNING and throws
// CObError(code, Kerberos category) with the trace location of file, line and
// function.
[[noreturn]] void KerberosThrow(krb5_error_code code, const char* file, int line, const char* function);

// The default realm that the Kerberos configuration names now (read through the
// calling thread's context, not the one kept since the process context was
// made); empty when it names none or no context can be made.
std::string CurrentDefaultRealm();

// Owner of one library object, released with Free through the process context.
template <typename T, auto Free>
class TKrbHandle {
 public:
  TKrbHandle() = default;
  explicit TKrbHandle(T handle) : m_handle(handle) {}
  ~TKrbHandle() { Reset(); }
  TKrbHandle(const TKrbHandle&) = delete;
  TKrbHandle& operator=(const TKrbHandle&) = delete;
  TKrbHandle(TKrbHandle&& other) noexcept : m_handle(std::exchange(other.m_handle, T{})) {}
  TKrbHandle& operator=(TKrbHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      m_handle = std::exchange(other.m_handle, T{});
    }
    return *this;
  }

  T& Get() { return m_handle; }
  T Get() const { return m_handle; }
  // For a library call that fills the handle; whatever was held is released first.
  T* Out() {
    Reset();
    return &m_handle;
  }
  T Release() { return std::exchange(m_handle, T{}); }
  void Reset() noexcept {
    if (m_handle) {
      try {
        (void)Free(KrbContext(), m_handle);
      } catch (...) {
      }
      m_handle = T{};
    }
  }

 private:
  T m_handle{};
};

using CPrincipal = TKrbHandle<krb5_principal, &krb5_free_principal>;
using CCache = TKrbHandle<krb5_ccache, &krb5_cc_close>;
using CKeytab = TKrbHandle<krb5_keytab, &krb5_kt_close>;
using CUnparsedName = TKrbHandle<char*, &krb5_free_unparsed_name>;
using CApRepEncPart = TKrbHandle<krb5_ap_rep_enc_part*, &krb5_free_ap_rep_enc_part>;
using CKrbError = TKrbHandle<krb5_error*, &krb5_free_error>;
using CKeyblock = TKrbHandle<krb5_keyblock*, &krb5_free_keyblock>;
using CInitCredsOpt = TKrbHandle<krb5_get_init_creds_opt*, &krb5_get_init_creds_opt_free>;

// Contents of a krb5_creds record, zeroed at start and freed at the end.
class CCredsContents {
 public:
  CCredsContents() = default;
  ~CCredsContents() {
    try {
      krb5_free_cred_contents(KrbContext(), &creds);
    } catch (...) {
    }
  }
  CCredsContents(const CCredsContents&) = delete;
  CCredsContents& operator=(const CCredsContents&) = delete;

  krb5_creds creds{};
};

// Contents of a krb5_data record the library filled.
class CDataContents {
 public:
  CDataContents() = default;
  ~CDataContents() {
    try {
      krb5_free_data_contents(KrbContext(), &data);
    } catch (...) {
    }
  }
  CDataContents(const CDataContents&) = delete;
  CDataContents& operator=(const CDataContents&) = delete;

  krb5_data data{};
};

}  // namespace ob_krb

// The category of Kerberos library codes under the name the rest of the system
// gives it.
inline const boost::system::error_category& kerberos_error = ob_krb::KerberosCategory();

// Calls a Kerberos library function and ends with the Kerberos throw at the trace
// location file:line when it fails.
#define OB_KRB_CHECK(call, file, line)                                     \
  do {                                                                      \
    if (const krb5_error_code ob_krb_code_ = (call); ob_krb_code_ != 0) {   \
      ::ob_krb::KerberosThrow(ob_krb_code_, file, line, __PRETTY_FUNCTION__); \
    }                                                                       \
  } while (0)
