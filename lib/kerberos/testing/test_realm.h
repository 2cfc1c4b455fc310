// The realm the Kerberos tests of this folder share within one test program, with
// its standard principals made once: users with passwords (one that must
// pre-authenticate), a user and the service "svc" with random keys in the default
// keytab.
#pragma once

#include <mutex>

#include "kerberos/testing/kdc_fixture.h"

namespace ob_test {

inline constexpr char kAlicePassword[] = "Alice-Pass1";
inline constexpr char kBobPassword[] = "Bob-Pass1";

inline CKdcRealm& TestRealm() {
  static std::once_flag once;
  std::call_once(once, [] {
    CKdcRealm& realm = SharedRealm();
    realm.AddPrincipal("alice", kAlicePassword);
    realm.AddPrincipal("bob", kBobPassword, "+requires_preauth");
    realm.AddRandomKeyPrincipal("keyuser");
    realm.AddRandomKeyPrincipal("svc/" + realm.Realm());
    realm.ExportKeytab("keyuser", realm.DefaultKeytab());
    realm.ExportKeytab("svc/" + realm.Realm(), realm.DefaultKeytab());
  });
  return SharedRealm();
}

}  // namespace ob_test
