/*
 * Opens one replay cache under a freshly drawn name and lets authentication contexts be freed
 * without taking it along. krb5_auth_con_free closes whatever replay cache a context still holds,
 * so the shared handle is taken out of the context first.
 */
#include "kerberos/replay.h"

#include <algorithm>

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "kerberos/context.h"
#include "commonlib/singleton.h"

template <typename Tag>
CReplayCacheImpl<Tag>::CReplayCacheImpl() {
  // A random (version 4) UUID names the cache; the generator draws from the
  // system's random source and throws when it cannot.
  std::string text = boost::uuids::to_string(boost::uuids::random_generator()());
  // The text form has 36 characters, 32 digits and 4 hyphens; 32 remain.
  text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
  name = text;
  krb5_data nameData{};
  nameData.length = static_cast<unsigned int>(name.size());
  nameData.data = name.data();
  OB_KRB_CHECK(krb5_get_server_rcache(KrbContext(), &nameData, &rcache), "kerberos/replay", 49);
}

template class CReplayCacheImpl<CSecuredClientTag>;

CReplayCacheImpl<CSecuredClientTag>& InitReplayCache() {
  return ob::TSingleton<CReplayCacheImpl<CSecuredClientTag>>::Instance();
}

void ReleaseAuthContext(krb5_auth_context authContext) {
  if (authContext == nullptr) return;
  // Nothing thrown while detaching escapes, so the free below still runs.
  try {
    (void)krb5_auth_con_setrcache(KrbContext(), authContext, nullptr);
  } catch (...) {
  }
  krb5_auth_con_free(KrbContext(), authContext);
}
