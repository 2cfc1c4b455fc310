// The daemon's half of the Kerberos send-authentication exchange ("v1.0", mutual
// authentication), as the stand-in runs it between the request and the answer of
// the Kerberos authentication call.
//
// Each exchange makes a library context of its own, so connections are served on
// their own threads without sharing one, and the context reads the Kerberos
// environment (KRB5_CONFIG, KRB5_KTNAME, ...) as it stands when the exchange starts.
// AcceptKerberosLogin never throws for a Kerberos failure: the library has already
// told the client, and the outcome carries the code and text for the record.
// CheckKerberosSettings throws CObError (the library's code and text).
#pragma once

#include <cstdint>
#include <string>

namespace rarod_standin {

struct CKerberosSettings {
  // The keytab holding the service's keys, as the library names keytabs ("FILE:path"
  // or a path); empty for the library's default keytab (KRB5_KTNAME).
  std::string keytab;
  // The principal clients must ask a ticket for, such as "svc/REALM@REALM"; empty
  // accepts a ticket for any principal with a key in the keytab.
  std::string service;
};

struct CKerberosOutcome {
  std::int32_t code = 0;  // 0 when the client was authenticated, else the library's code
  std::string client;     // the client principal the ticket proved
  std::string text;       // the library's text for a failure
};

// Checks what can be checked before a client comes: a keytab that is named can be
// read, and a service principal that is named parses and has a key in the keytab.
// Nothing is checked for an empty setting, so a stand-in that serves only plain
// connections starts without any Kerberos set-up.
void CheckKerberosSettings(const CKerberosSettings& settings);

// Runs the exchange on a connected socket, reading and writing it directly.
CKerberosOutcome AcceptKerberosLogin(int socket, const CKerberosSettings& settings);

}  // namespace rarod_standin
