// CTokenFile: the credentials file "5647" on an iButton medium: the format mark 4
// (32-bit big-endian; read and not checked), then the binary form of CCredentials.
// Errors of the hardware library are CObError in hwapi_error; an empty file is
// CObError 38; a short record the stream operation's CObError 38.
#pragma once

#include <memory>

#include "libhwauth/mirel-hwapi.h"
#include "libprincipal/credentials.h"

class CTokenFile {
 public:
  explicit CTokenFile(mirel::MirelHwMedia* media) : m_media(media) {}
  std::shared_ptr<CCredentials> Read();
  void Write(const std::shared_ptr<CCredentials>& credentials);

 private:
  mirel::MirelHwMedia* m_media;  // not owned
};
