// Settings a test sets field by field; reads and writes take one lock, so a
// test may change a value while the engine runs.
#pragma once

#include <mutex>

#include "authsvc/settings.h"

namespace authsvc_test {

// Plain values without a lock of their own: a test fills them in freely before handing them to
// CSettingsDouble, and from then on changes go through Change.
struct SettingsValues {
  int recoveryInterval = 10;
  std::uint32_t serverAddress = 0x7F000001;  // 127.0.0.1
  std::string serverPrincipal;
  std::string realAddress;
  bool online = true;
  bool disasterMode = false;
  bool stopped = false;
  std::string oskelServer = "auth.test";
  boost::asio::ip::tcp::endpoint rarodServerEndpoint{boost::asio::ip::make_address("127.0.0.1"), 3802};
  // Port 0 is only a placeholder that no connection can reach, so a test that connects here must
  // set a real port.
  boost::asio::ip::tcp::endpoint umgmtServerEndpoint{boost::asio::ip::make_address("127.0.0.1"), 0};
  std::string rarodServicePrincipal;
  std::string authsvcPrincipal;
  std::string asyncTaskPort = "3803";
};

// The defaults with what a client reads set.
inline SettingsValues ClientValues(int recoveryInterval, std::string serverPrincipal, std::string realAddress) {
  SettingsValues values;
  values.recoveryInterval = recoveryInterval;
  values.serverPrincipal = std::move(serverPrincipal);
  values.realAddress = std::move(realAddress);
  return values;
}

// Holds one SettingsValues and answers each getter from it through Get. Every getter locks by
// itself, so two getters called in a row may see values from before and after a Change.
class CSettingsDouble : public authsvc::IServiceSettings {
 public:
  CSettingsDouble() = default;
  explicit CSettingsDouble(SettingsValues values) : m_values(std::move(values)) {}

  // Changes values under the lock: settings.Change([](auto& v) { v.online = false; }).
  template <typename F>
  void Change(F&& change) {
    // Held for the whole callback, so several fields set in one Change appear together to the next
    // reader. The callback must use its argument and not call this object's getters, which would
    // take the same non-recursive lock again.
    std::lock_guard lock(m_lock);
    change(m_values);
  }

  int RecoveryInterval() const override { return Get(&SettingsValues::recoveryInterval); }
  std::uint32_t ServerAddress() const override { return Get(&SettingsValues::serverAddress); }
  std::string ServerPrincipal() const override { return Get(&SettingsValues::serverPrincipal); }
  std::string RealAddress() const override { return Get(&SettingsValues::realAddress); }
  bool Online() const override { return Get(&SettingsValues::online); }
  bool DisasterMode() const override { return Get(&SettingsValues::disasterMode); }
  bool Stopped() const override { return Get(&SettingsValues::stopped); }
  std::string OskelServer() const override { return Get(&SettingsValues::oskelServer); }
  boost::asio::ip::tcp::endpoint RarodServerEndpoint() const override {
    return Get(&SettingsValues::rarodServerEndpoint);
  }
  boost::asio::ip::tcp::endpoint UmgmtServerEndpoint() const override {
    return Get(&SettingsValues::umgmtServerEndpoint);
  }
  std::string RarodServicePrincipal() const override { return Get(&SettingsValues::rarodServicePrincipal); }
  std::string AuthsvcPrincipal() const override { return Get(&SettingsValues::authsvcPrincipal); }
  std::string AsyncTaskPort() const override { return Get(&SettingsValues::asyncTaskPort); }

 private:
  // The member pointer picks the field and T follows from it, so one locked read serves all the
  // getters; Get(&SettingsValues::online) returns a bool.
  template <typename T>
  T Get(T SettingsValues::*field) const {
    std::lock_guard lock(m_lock);
    // The copy for the return value is made before the guard releases the lock, so a string cannot
    // change while it is being copied.
    return m_values.*field;
  }

  // Mutable because the const getters have to lock it.
  mutable std::mutex m_lock;
  SettingsValues m_values;
};

}  // namespace authsvc_test
