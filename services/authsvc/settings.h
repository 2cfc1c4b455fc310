// The service's settings as the authentication engine reads them: what the
// configuration of one service instance holds once the authentication server
// has sent it. Every getter is a plain read of the current value under the
// implementation's own lock; none throws. The service host's configuration
// implements it; tests use authsvc/testing/settings-double.h.
#pragma once

#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "authsvc/auth-client.h"

namespace authsvc {

class IServiceSettings : public IAuthClientSettings {
 public:
  // The configuration has been received from the authentication server.
  virtual bool Online() const = 0;
  // The server announced working mode 2.
  virtual bool DisasterMode() const = 0;
  // Set when the configuration is stopped at service stop.
  virtual bool Stopped() const = 0;
  // The authentication server this instance serves.
  virtual std::string OskelServer() const = 0;
  virtual boost::asio::ip::tcp::endpoint RarodServerEndpoint() const = 0;
  virtual boost::asio::ip::tcp::endpoint UmgmtServerEndpoint() const = 0;
  // Service principal of the management and user-management servers.
  virtual std::string RarodServicePrincipal() const = 0;
  // The service's own Kerberos principal.
  virtual std::string AuthsvcPrincipal() const = 0;
  // Port of the management daemon's task-status publisher ("3803" unless set).
  virtual std::string AsyncTaskPort() const = 0;
};

}  // namespace authsvc
