#include "admcli/cfg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sstream>
#include <vector>

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include "commonlib/singleton.h"

#include "admcli/console.h"
#include "commonlib/error.h"
#include "commonlib/handle.h"
#include "commonlib/utf8.h"
#include "platform/base/errors.h"
#include "platform/base/replace-file.h"
#include "platform/base/utf16.h"

namespace admcli {

namespace {

namespace pt = boost::property_tree;

struct CFd {
  int fd = -1;
  ~CFd() {
    if (fd >= 0) ::close(fd);
  }
};

// An unsigned decimal number and nothing else; nullopt otherwise.
bool ParseTimeout(const std::wstring& text, unsigned int& value) {
  if (text.empty()) return false;
  unsigned long long n = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    n = n * 10 + static_cast<unsigned>(c - L'0');
    if (n > 0xFFFFFFFFull) return false;
  }
  value = static_cast<unsigned int>(n);
  return true;
}

void TakeIfSet(const pt::wptree& tree, const wchar_t* path, std::wstring& field) {
  const auto value = tree.get_optional<std::wstring>(pt::wptree::path_type(path, L'/'));
  if (value && !value->empty()) field = *value;
}

}  // namespace

CCfgImpl& CCfgImpl::Instance() { return ob::TSingleton<CCfgImpl>::Instance(); }

void CCfgImpl::Read(const std::wstring& path) {
  CFd file;
  file.fd = ::open(Utf8(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) ob::ThrowCode(errno, OB_WHERE, ob::GenericCategory());
  // The file may hold a password and decides which account logs in: one that
  // another user could have written is not taken.
  struct stat status {};
  if (::fstat(file.fd, &status) != 0) ob::ThrowCode(errno, OB_WHERE, ob::GenericCategory());
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (status.st_uid != ::geteuid() && status.st_uid != 0)) {
    ob::ThrowMessage("Configuration file " + Utf8(path) + " can be changed by other users; it is not read", OB_WHERE);
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[1024];
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0) ob::ThrowCode(errno, OB_WHERE, ob::GenericCategory());
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  // The tool writes UTF-16LE with its mark; a file an editor saved as UTF-8
  // (with or without its mark, no zero byte in it) is read as that.
  std::wstring text;
  const bool utf8Mark = bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF;
  const bool utf16Mark = bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE;
  if (!utf16Mark && (utf8Mark || std::find(bytes.begin(), bytes.end(), 0) == bytes.end())) {
    text = FromUtf8(std::string(bytes.begin() + (utf8Mark ? 3 : 0), bytes.end()));
  } else {
    text = platform::utf16::FromBytesLE(bytes.data(), bytes.size() & ~std::size_t{1});
    if (!text.empty() && text[0] == 0xFEFF) text.erase(0, 1);
  }
  std::wistringstream stream(text);
  pt::wptree tree;
  pt::ini_parser::read_ini(stream, tree);

  TakeIfSet(tree, L"rarod/host", m_host);
  TakeIfSet(tree, L"rarod/port", m_port);
  unsigned int timeout = GetDefaultTimeout();
  const auto timeoutText = tree.get_optional<std::wstring>(pt::wptree::path_type(L"rarod/timeout", L'/'));
  if (!timeoutText || !ParseTimeout(*timeoutText, timeout)) timeout = GetDefaultTimeout();
  m_timeout = timeout;
  TakeIfSet(tree, L"kerberos/principal", m_principal);
  TakeIfSet(tree, L"kerberos/password", m_password);
}

std::u16string CCfgImpl::Text() const {
  std::wstring text(1, static_cast<wchar_t>(0xFEFF));
  std::wstring rarod;
  if (!m_host.empty()) rarod += L"host=" + m_host + L"\n";
  if (!m_port.empty()) rarod += L"port=" + m_port + L"\n";
  if (m_timeout != GetDefaultTimeout()) rarod += L"timeout=" + std::to_wstring(m_timeout) + L"\n";
  std::wstring kerberos;
  if (!m_principal.empty()) kerberos += L"principal=" + m_principal + L"\n";
  if (!m_password.empty()) kerberos += L"password=" + m_password + L"\n";
  if (!rarod.empty()) text += L"[rarod]\n" + rarod;
  if (!kerberos.empty()) text += L"[kerberos]\n" + kerberos;
  return platform::utf16::Encode(text);
}

void CCfgImpl::Write(const std::wstring& path) const {
  const std::u16string units = Text();
  std::string bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t unit : units) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  // Replaced whole, for its owner only (an existing file too: it holds the
  // password): a full disk, a failed write or a kill leaves the earlier file
  // as it was, and the failure names its cause.
  if (platform::ReplaceFileWhole(std::filesystem::path(Utf8(path)), bytes, 0600, false) != ERROR_SUCCESS) {
    ob::ThrowCode(errno, OB_WHERE, ob::GenericCategory());
  }
}

}  // namespace admcli
