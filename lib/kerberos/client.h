// Kerberos client identities (CCredentialsBase) and the secured client.
//
// CNativeCredentials get a TGT (or a named service's ticket) from the KDC with a
// password or with a keytab and keep it in a private MEMORY cache.
// CWindowsCredentials read the logon session's cache: here the Kerberos library's
// default cache of the process's user, or, while impersonating the client of a
// local RPC call, the cache of that caller's session.
// Objects are made by the factories, shared, and used by one thread at a time;
// SelectForGss acts on the calling thread only. Failures throw CObError (the
// Kerberos throw for library calls). Passwords are only ever held in
// ob_str::shredded_string and never logged.
//
// CSecuredClient runs the send-authentication exchange on a connected socket and
// leaves a secured channel for private messages on that connection.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <boost/function.hpp>

#include "kerberos/channel.h"
#include "kerberos/context.h"
#include "kerberos/krb5_headers.h"
#include "commonlib/shredder.h"

class CCredentialsBase {
 public:
  virtual ~CCredentialsBase() = default;
  virtual krb5_ccache& CredentialsCache() = 0;
  virtual krb5_principal& Principal() = 0;
  virtual const std::string& PrincipalName() const = 0;
  virtual void Renew() = 0;
  // End time minus start time of the TGT held, in seconds.
  virtual std::int32_t LifeTime() const = 0;
  // Starts acting for the client of the current local RPC call where this kind of
  // credentials asks for it; the result ends it (and must not outlive this object).
  virtual boost::function<void()> Impersonate() = 0;
  // Makes this object's cache the one the GSS-API uses on the calling thread.
  virtual void SelectForGss() = 0;
};

// What both kinds hold: the principal, its text, the cache and the TGT's times.
class CCredentialsFields : public CCredentialsBase {
 public:
  CCredentialsFields() = default;
  ~CCredentialsFields() override;
  CCredentialsFields(const CCredentialsFields&) = delete;
  CCredentialsFields& operator=(const CCredentialsFields&) = delete;
  krb5_ccache& CredentialsCache() override { return m_cache; }
  krb5_principal& Principal() override { return m_principal; }
  const std::string& PrincipalName() const override { return m_principalName; }
  std::int32_t LifeTime() const override;

 protected:
  void CopyTimes(const krb5_creds& creds);

  std::string m_principalName;
  krb5_principal m_principal = nullptr;
  krb5_ccache m_cache = nullptr;
  // The cache was made for this object alone (a native identity's private
  // memory cache): it goes with the object, tickets and keys included. A cache
  // found (the logon session's) is only let go.
  bool m_cacheIsOwn = false;
  krb5_ticket_times m_times{};
};

class CNativeCredentials : public CCredentialsFields {
 public:
  // Credentials with a password; service empty for the TGT.
  CNativeCredentials(const std::string& userName, const ob_str::shredded_string& password,
                     const std::string& service = std::string());
  // Credentials from a keytab: the default keytab, or the memory keytab named
  // after the principal.
  CNativeCredentials(const std::string& userName, bool useDefaultKeytab);

  void Renew() override;
  boost::function<void()> Impersonate() override;
  void SelectForGss() override;

 private:
  void CreatePrincipal(const std::string& userName);
  void CreateCredentialsCache();
  void StoreCredentials(krb5_creds& credentials);
  void InitWithPassword(const std::string& userName, const ob_str::shredded_string& password,
                        const std::string& service);
  void InitWithKeytab(const std::string& userName, bool useDefaultKeytab);
};

class CWindowsCredentials : public CCredentialsFields {
 public:
  explicit CWindowsCredentials(bool impersonate);

  void Renew() override;
  boost::function<void()> Impersonate() override;
  void SelectForGss() override;

 private:
  bool m_impersonate;
  // The logon session's cache as the library names it, fixed at construction.
  std::string m_cacheName;
};

std::shared_ptr<CCredentialsBase> CreateNativeCredentials(const std::string& userName,
                                                          const ob_str::shredded_string& password);
std::shared_ptr<CCredentialsBase> CreateNativeCredentials(const std::string& userName,
                                                          const ob_str::shredded_string& password,
                                                          const std::string& service);
std::shared_ptr<CCredentialsBase> CreateNativeCredentials(const std::string& userName, bool useDefaultKeytab);
// A password given as a literal would otherwise pick the keytab form.
std::shared_ptr<CCredentialsBase> CreateNativeCredentials(const std::string& userName, const char* password) = delete;
std::shared_ptr<CCredentialsBase> CreateWindowsCredentials(bool impersonate);

std::string GetCredentialsPrincipal(CCredentialsBase& credentials);
std::string GetCredentialsPrincipal(const std::shared_ptr<CCredentialsBase>& credentials);
std::string GetCredentialsRealm(CCredentialsBase& credentials);
bool HasDefaultKeytab();
// True when the process's default credentials cache names a principal (it has
// been initialised, by kinit or by the service's own logon). Never throws.
bool HasCachedPrincipal();

// The secured client: socket is a connected TCP stream (a file descriptor) that
// stays the caller's; service is the first component of the server's principal,
// whose realm is the client's.
class CSecuredClient : public CSecuredChannel {
 public:
  CSecuredClient(int socket, const std::string& service, CCredentialsBase& credentials);
  ~CSecuredClient() override;
};

std::shared_ptr<ISecuredChannel> CreateSecuredClient(int socket, const std::string& service,
                                                     CCredentialsBase& credentials);
