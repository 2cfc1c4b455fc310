// The hardware-token provider interface: a provider keeps the media present now,
// raises its change event (CEventSource) after every update of that list, and
// reads or writes a user's credentials on one medium.
//
// A provider's media are guarded by its media lock, which is held for no call
// out; the change event is raised with the event lock (CEventSource) only.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commonlib/shredder.h"
#include "libprincipal/event-source.h"
#include "commonlib/stream-ops-bin.h"

class CCredentials;
using Password = ob_str::shredded_string;

struct TokenMedium {
  std::string name;
  std::string idText;
  std::vector<std::uint8_t> idBytes;
  std::int32_t kind = 0;  // 0: a PKCS#11 token; otherwise the iButton media type
  std::uint32_t slot = 0;
  std::string userName;
  // The library that serves the medium (a provider's own key; not part of the
  // binary form): two libraries may number their slots alike.
  std::string library;

  // Same medium: equal id bytes.
  bool SameMedium(const TokenMedium& other) const { return idBytes == other.idBytes; }
  // Binary form: name, id text, id bytes (u32 length, bytes), kind, slot, user
  // name; integers big-endian, strings with a u32 length.
  template <typename TIo>
  void Fields(TIo& io) {
    io(name, idText, idBytes, kind, slot, userName);
  }
  void Write(ob_asio::Bytes& out) const;
  static TokenMedium Read(ob_asio::Bytes& in);
};

using MediaList = std::list<std::shared_ptr<TokenMedium>>;

class IProvider : public CEventSource {
 public:
  ~IProvider() override = default;
  virtual void Poll() = 0;
  virtual void Write(const TokenMedium& medium, const Password& pin,
                     const std::shared_ptr<CCredentials>& credentials) = 0;
  virtual std::shared_ptr<CCredentials> Read(const TokenMedium& medium, const Password& pin) = 0;
  // A copy of the media present now.
  virtual void ListMedia(MediaList& out) = 0;
};

class IETokenProvider : public IProvider {};
class IIButtonProvider : public IProvider {};
