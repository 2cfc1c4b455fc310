// Kerberos error texts and credential diagnostics.
//
// CKrb5ErrorTable: the system's texts (string resources) for the Kerberos
// and administration interface codes users meet most; every other code gets the
// library's own text. Built once on first use (thread-safe), read-only after.
// GetPrincipalName and LogCredentials use the process-wide Kerberos context and
// end with the Kerberos throw when the library cannot name a principal.
#pragma once

#include "kerberos/krb5_headers.h"

#include <map>
#include <string>

class CKrb5ErrorTable {
 public:
  CKrb5ErrorTable();
  // The process's table, built on first use (serialised) and destroyed at exit.
  static const CKrb5ErrorTable& MakeInstance();
  const std::map<int, std::string>& Texts() const { return m_texts; }

 private:
  std::map<int, std::string> m_texts;
};

// One row of the table: code and the string resource that holds its text.
struct KerberosErrorText {
  int code;
  unsigned resourceId;
};
const KerberosErrorText* KerberosErrorTable(std::size_t* count);

// flags 0: the principal with its realm; KRB5_PRINCIPAL_UNPARSE_NO_REALM: without.
std::string GetPrincipalName(krb5_principal& principal, int flags);

// DEBUG lines with the ticket's principals, encryption type and times.
void LogCredentials(const krb5_creds& ticket);
