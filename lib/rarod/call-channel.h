// The call channel: what every management call needs from the connection. One
// exchange writes the header (int32 4, int32 call id) and the request fields,
// reads the int32 status and then either the response fields (status 0) or the
// daemon's error text.
//
// CStreamCallChannel frames calls on any wire stream the caller owns and keeps
// alive. It serialises exchanges with its own lock, so calls from several threads
// never interleave. A non-zero status throws std::runtime_error whose text is the
// daemon's error text up to its first zero byte; the stream is still in step and the
// channel stays usable. Any other failure inside an exchange (a socket error, a
// short or malformed response, a request field that cannot be encoded) leaves the
// byte stream out of step: the channel is then broken, and every later call throws
// CObError WSAENOTCONN at once instead of reading another call's late bytes. The
// owner drops a broken channel and connects again.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "rarod/wire.h"

namespace rarod {

// The version word that opens every request.
inline constexpr std::int32_t kProtocolVersion = 4;

class ICallChannel {
 public:
  virtual ~ICallChannel() = default;
  virtual void Exchange(std::int32_t callId, const std::function<void(CWireWriter&)>& writeRequest,
                        const std::function<void(CWireReader&)>& readResponse) = 0;
};

class CStreamCallChannel final : public ICallChannel {
 public:
  explicit CStreamCallChannel(IWireStream& stream) : m_stream(stream) {}

  void Exchange(std::int32_t callId, const std::function<void(CWireWriter&)>& writeRequest,
                const std::function<void(CWireReader&)>& readResponse) override;
  bool IsBroken() const;

 private:
  IWireStream& m_stream;
  mutable std::mutex m_lock;
  bool m_broken = false;
};

// The calls that open a connection, with their own ids and types.
enum class OpeningCall : std::int32_t { Introduce = 0, InsecuredAuth = 1, SecuredAuth = 2 };
const char* OpeningCallTypeName(OpeningCall call);

void WriteCallHeader(CWireWriter& writer, std::int32_t callId);
// Reads the status of an opening call; a non-zero status reads the error text and
// throws CObError with the status as code and the text as message.
void ReadOpeningStatus(CWireReader& reader, OpeningCall call);
// The opening exchange of a connection without Kerberos: the introduce call with an
// empty principal, then the unauthenticated authentication call with 0.
void RunPlainOpening(IWireStream& stream);

}  // namespace rarod
