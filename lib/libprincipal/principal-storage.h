// Where the client keeps the last active principal between runs, per user: the
// credential "Kelvo User Data" of the calling user's store holds its binary form
// (the password inside it enciphered). An older layout is still read, once, and
// converted: HKCU "SOFTWARE\Orbeline\Kelvo\" value "UserName" (the user name as
// hexadecimal text of its bytes) with the enciphered password block as the
// credential's hexadecimal text.
//
// WinPrincipalStorage holds nothing and opens what it needs on every call; the
// store's failures are logged and swallowed (a missing credential reads as
// nothing), registry failures pass to the caller. CLastActivePrincipal runs on
// its caller's thread and has no lock of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "libprincipal/factory.h"

class IPrincipalStorage {
 public:
  virtual ~IPrincipalStorage() = default;
  // The older layout's user name text; unchanged when there is none.
  virtual void GetUserName(std::string& name) = 0;
  virtual void GetData(std::vector<std::uint8_t>& data) = 0;
  // The older layout's secret text.
  virtual void GetText(std::string& text) = 0;
  // Stores the data and removes the older layout's user name.
  virtual void SetData(const std::vector<std::uint8_t>& data) = 0;
  virtual void SetText(const std::string& text) = 0;
};

class WinPrincipalStorage : public IPrincipalStorage {
 public:
  void GetUserName(std::string& name) override;
  void GetData(std::vector<std::uint8_t>& data) override;
  void GetText(std::string& text) override;
  void SetData(const std::vector<std::uint8_t>& data) override;
  void SetText(const std::string& text) override;
};

class CLastActivePrincipal {
 public:
  CLastActivePrincipal(std::shared_ptr<IPrincipalFactory> factory, std::shared_ptr<IPrincipalStorage> storage)
      : m_factory(std::move(factory)), m_storage(std::move(storage)) {}
  virtual ~CLastActivePrincipal() = default;

  // The stored principal (null when there is none); an older layout is
  // converted and stored in the current one. A failure ends the load with what
  // was read so far. An older password block that is not a whole block is
  // dropped (the user stays).
  virtual void Load(std::shared_ptr<CSecurityPrincipal>& principal);
  // Stores the principal; without keepPassword its password is left out (and
  // given back to it afterwards).
  virtual void Save(const std::shared_ptr<CSecurityPrincipal>& principal, bool keepPassword);

 private:
  std::shared_ptr<IPrincipalFactory> m_factory;
  std::shared_ptr<IPrincipalStorage> m_storage;
};

// Bytes of hexadecimal text (two digits a byte, first high, either case; other
// characters are skipped, an odd last digit is dropped).
std::vector<std::uint8_t> DecodeHex(const std::string& text);
