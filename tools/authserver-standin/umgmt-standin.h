// A stand-in of the authentication server's user-management side, for tests of
// the protocol calls. On a loopback port it serves each connection on a thread of
// its own (an idle client holds up no other): reads the introduction, answers it, runs the server half of the Kerberos
// send-authentication exchange with the default keytab, reads one call, opens
// its private message, records the request and answers as configured: the
// password change with a status, the service principals with the configured
// list. It can also answer the introduction or the call with an error, stay
// silent after the introduction, or drop the connection.
//
// Runs its own threads; configure it before the client connects. Destruction
// shuts every open connection down and joins every thread.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace authserver_standin {

class CUmgmtStandin {
 public:
  enum class Mode { Serve, SilentAfterIntroduction, DropAfterIntroduction };
  // How the connection is secured after the introduction: the Kerberos
  // send-authentication exchange with private messages, or a GSS-API context
  // whose tokens travel as length-prefixed buffers (the setup calls 2, 4, 5).
  enum class Security { Private, Gss };

  struct Status {
    std::uint32_t code = 0;
    std::string text;
  };

  // What a connection brought.
  struct Seen {
    std::uint32_t introVersion = 0, introCall = 0;
    std::string introAddress;
    std::uint16_t introPort = 0;
    std::string introPrincipal;
    std::string authenticatedClient;  // from the Kerberos exchange
    std::uint32_t callVersion = 0, callId = 0;
    std::vector<std::string> strings;  // the decrypted request: three texts or the names
    std::vector<std::uint32_t> numbers;  // the integers of a setup call's request
    bool complete = false;             // the answer to the call was written
  };

  // Listens on `address` (a loopback address), a port of the system's choice.
  explicit CUmgmtStandin(const std::string& address = "127.0.0.1");
  ~CUmgmtStandin();
  CUmgmtStandin(const CUmgmtStandin&) = delete;
  CUmgmtStandin& operator=(const CUmgmtStandin&) = delete;

  std::uint16_t Port() const;

  Mode mode = Mode::Serve;
  Security security = Security::Private;
  Status introduction;     // the answer to the introduction
  Status transport;        // a non-zero code answers the call itself with an error
  Status record;           // the status inside the sealed answer record
  // The principals answered to call 3, in order: name and packed keys.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> principals;
  // The answers to the setup calls: call 2 answers `principals`' first entry (or
  // the requested name with no keys when it is empty), call 4 `vpx` and call 5
  // `database` (audit password, configuration password).
  std::pair<std::string, std::uint32_t> vpx;
  std::pair<std::string, std::string> database;
  // When set, call 2 answers what this makes of the requested name and the
  // use-existing flag (a principal made in the test's realm and its packed keys).
  std::function<std::pair<std::string, std::vector<std::uint8_t>>(const std::string& name, bool useExisting)>
      makeComputerPrincipal;
  // The keytab of the GSS acceptor ("FILE:..."; the default keytab when empty).
  std::string acceptorKeytab;
  // When set, the sealed answer record is exactly these bytes.
  std::optional<std::vector<std::uint8_t>> rawRecord;

  // Waits (up to 30 s) until n connections have ended, then returns what the n-th
  // to end brought.
  std::optional<Seen> WaitForConnection(std::size_t n);
  // The entries of a keytab file in the packed form the setup call answers
  // (kt::Unpack's form).
  static std::vector<std::uint8_t> PackKeytab(const std::string& keytabName);
  // What makeComputerPrincipal does against a test's KDC fixture `realm` (of
  // the realm `realmName`, outliving the stand-in): "<name>$" made with a
  // random key (an existing account reused), its keys exported to a keytab in
  // the realm's folder and packed.
  template <typename TRealm>
  static auto ComputerPrincipalsOf(TRealm& realm, std::string realmName) {
    return [&realm, realmName](const std::string& name, bool) {
      const std::string principal = name + "$";
      try {
        realm.Kadmin("getprinc " + principal);
      } catch (const std::exception&) {
        realm.AddRandomKeyPrincipal(principal);
      }
      const std::filesystem::path keytab = realm.Folder() / ("made-" + name + ".keytab");
      std::filesystem::remove(keytab);
      realm.ExportKeytab(principal, keytab);
      return std::make_pair(principal + "@" + realmName, PackKeytab("FILE:" + keytab.string()));
    };
  }
  // Connections accepted so far.
  std::size_t Accepted() const;

 private:
  // Serves one connection; returns what it brought.
  Seen Serve(boost::asio::ip::tcp::socket& s);

  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace authserver_standin
