// The tool's configuration file ("admcli.cfg" unless -f names another): the
// daemon's host and port, the call time-out and the Kerberos principal and
// password. UTF-16LE code units with a byte-order mark, INI syntax:
//   [rarod]     host=, port=, timeout=  (seconds; 180 unless a number is given)
//   [kerberos]  principal=, password=
// The file holds a password: it is written for its owner only (0600, also when it
// existed), and a file that another user could have written is refused on reading.
#pragma once

#include <string>

namespace admcli {

class CCfgImpl {
 public:
  static CCfgImpl& Instance();

  // Loads the file; fields it does not set keep their values. Throws CObError (the
  // errno of a failed open, E_FAIL for a file others can write) or the INI reader's
  // error, before any field changes.
  void Read(const std::wstring& path);
  // Creates or replaces the file; throws CObError with the errno when it cannot.
  void Write(const std::wstring& path) const;

  static unsigned int GetDefaultTimeout() { return 180; }
  const std::wstring& GetHost() const { return m_host; }
  const std::wstring& GetPort() const { return m_port; }
  const std::wstring& GetPrincipal() const { return m_principal; }
  const std::wstring& GetPassword() const { return m_password; }
  unsigned int GetTimeout() const { return m_timeout; }
  void SetHost(const std::wstring& value) { m_host = value; }
  void SetPort(const std::wstring& value) { m_port = value; }
  void SetPrincipal(const std::wstring& value) { m_principal = value; }
  void SetPassword(const std::wstring& value) { m_password = value; }

  // The file's text, byte-order mark first, as Write puts it.
  std::u16string Text() const;

  CCfgImpl() = default;

 private:
  std::wstring m_host;
  std::wstring m_port;
  std::wstring m_principal;
  std::wstring m_password;
  unsigned int m_timeout = 180;
};

}  // namespace admcli
