// The process-wide server replay cache that every secured channel's
// authentication context uses, and the release of those contexts that leaves the
// shared cache open. Made on first use under a lock, deleted at exit (the cache
// itself stays open to the end of the process). Failures throw CObError.
#pragma once

#include <string>

#include "kerberos/krb5_headers.h"

template <typename Tag>
class CReplayCacheImpl {
 public:
  CReplayCacheImpl();
  krb5_rcache rcache = nullptr;
  // The 32 hexadecimal digits the cache was named after.
  std::string name;
};

struct CSecuredClientTag;
CReplayCacheImpl<CSecuredClientTag>& InitReplayCache();

// Detaches any replay cache, then frees the context; nothing for null.
void ReleaseAuthContext(krb5_auth_context authContext);
