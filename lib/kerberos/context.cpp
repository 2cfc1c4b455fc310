#include "kerberos/context.h"


#include <atomic>
#include <thread>

#include "kerberos/log.h"
#include "commonlib/singleton.h"

CKerberosContextImpl* g_pKerberosContext = nullptr;

namespace {

const char kFile[] = "kerberos/context";

}  // namespace

namespace {

std::atomic<std::thread::id> g_contextThread;

// A thread's own library context, freed when the thread ends.
struct CThreadContext {
  krb5_context context = nullptr;
  ~CThreadContext() {
    if (context) krb5_free_context(context);
  }
};
thread_local CThreadContext t_context;

}  // namespace

CKerberosContextImpl::CKerberosContextImpl() {
  OB_KRB_CHECK(krb5_init_context(&context), kFile, 24);
  // From here a failure must free the library context: the destructor will not run.
  try {
    OB_KRB_CHECK(krb5_get_profile(context, &profile), kFile, 25);
    char* realm = nullptr;
    OB_KRB_CHECK(krb5_get_default_realm(context, &realm), kFile, 28);
    try {
      defaultRealm = realm;
    } catch (...) {
      krb5_free_default_realm(context, realm);
      throw;
    }
    krb5_free_default_realm(context, realm);
    // The pre-authentication request context set-up the library once needed here
    // is done by the library itself in every initial-credentials request.
  } catch (...) {
    if (profile) profile_release(profile);
    krb5_free_context(context);
    throw;
  }
  g_contextThread = std::this_thread::get_id();
  g_pKerberosContext = this;
}

CKerberosContextImpl::~CKerberosContextImpl() {
  g_pKerberosContext = nullptr;
  if (profile) profile_release(profile);
  krb5_free_context(context);
}

// Destroyed at exit after every process-wide object made from it (the replay
// cache asks for it while it is made, so it is destroyed first).
void InitKerberosContext() { (void)ob::TSingleton<CKerberosContextImpl>::Instance(); }

CKerberosContextImpl& GetKerberosContext() {
  if (CKerberosContextImpl* instance = g_pKerberosContext) return *instance;
  return ob::TSingleton<CKerberosContextImpl>::Instance();
}

krb5_context KrbContext() {
  CKerberosContextImpl& process = GetKerberosContext();
  if (std::this_thread::get_id() == g_contextThread.load()) return process.context;
  if (!t_context.context) OB_KRB_CHECK(krb5_init_context(&t_context.context), kFile, 74);
  return t_context.context;
}

namespace ob_krb {

void KerberosThrow(krb5_error_code code, const char* file, int line, const char* function) {
  const boost::system::error_code ec(static_cast<int>(code), KerberosCategory());
  const std::string text = ec.message();
  const std::string name = ob::QualifiedFunctionName(function);
  LogLibraryThrow("** [THROW] [KERBEROS] [0x%x] %s [%s:%d (%s)]", file, line, name, static_cast<std::uint32_t>(code),
                  text);
  ob::ThrowErrorCode(ec, ob::FormatWhere(file, std::to_string(line).c_str(), name.c_str()));
}

}  // namespace ob_krb

namespace ob_krb {

std::string CurrentDefaultRealm() {
  try {
    char* realm = nullptr;
    if (krb5_get_default_realm(KrbContext(), &realm) != 0 || realm == nullptr) return {};
    std::string text = realm;
    krb5_free_default_realm(KrbContext(), realm);
    return text;
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace ob_krb
