/*
 * Frames calls on a wire stream and runs the opening exchange of a connection. Both paths share
 * WriteCallHeader but report a refusal differently: Exchange keeps only the daemon's text, while
 * ReadOpeningStatus also keeps the status as the error code. The opening functions use the stream
 * directly, without the channel's lock or broken flag, so RunPlainOpening must finish before a
 * channel uses the same stream.
 */
#include "rarod/call-channel.h"

#include <cstring>
#include <stdexcept>

#include "commonlib/error.h"
#include "commonlib/format.h"
#include "platform/base/errors.h"

namespace rarod {

namespace {

// The daemon's refusal, kept apart from stream failures so that only the latter
// break the channel.
struct CStatusRefusal {
  std::string text;
};

std::string UpToFirstZero(const std::string& text) { return std::string(text.c_str()); }

}  // namespace

void WriteCallHeader(CWireWriter& writer, std::int32_t callId) { writer(kProtocolVersion, callId); }

void CStreamCallChannel::Exchange(std::int32_t callId, const std::function<void(CWireWriter&)>& writeRequest,
                                  const std::function<void(CWireReader&)>& readResponse) {
  // Held through both callbacks. The mutex is not recursive, so a callback must not call Exchange
  // or IsBroken on this channel.
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_broken) {
    ob::ThrowError(WSAENOTCONN,
                   "the connection to the management daemon failed during an earlier call; connect again", OB_WHERE);
  }
  CWireWriter writer(m_stream);
  CWireReader reader(m_stream);
  std::string refusal;
  try {
    WriteCallHeader(writer, callId);
    writeRequest(writer);
    std::int32_t status = 0;
    reader(status);
    if (status != 0) {
      // If reading the refusal text itself fails, the exception reaches the catch-all below and
      // breaks the channel.
      reader(refusal);
      throw CStatusRefusal{UpToFirstZero(refusal)};
    }
    readResponse(reader);
    return;
  } catch (CStatusRefusal& r) {
    refusal = std::move(r.text);
  } catch (...) {
    m_broken = true;
    throw;
  }
  throw std::runtime_error(refusal);
}

bool CStreamCallChannel::IsBroken() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_broken;
}

const char* OpeningCallTypeName(OpeningCall call) {
  switch (call) {
    case OpeningCall::Introduce: return "CRarodIntroduceCall";
    case OpeningCall::InsecuredAuth: return "CInsecuredAuthCall";
    case OpeningCall::SecuredAuth: return "CSecuredAuthCall";
  }
  return "?";
}

void ReadOpeningStatus(CWireReader& reader, OpeningCall call) {
  std::int32_t status = 0;
  reader(status);
  if (status == 0) return;
  std::string text;
  reader(text);
  const std::string function = ob_str::Format("CCallResponce<struct %1%>::GetResult", OpeningCallTypeName(call));
  ob::ThrowError(status, text, ob::FormatWhere("rpccs/protocol", "262", function.c_str()));
}

void RunPlainOpening(IWireStream& stream) {
  CWireWriter writer(stream);
  CWireReader reader(stream);
  WriteCallHeader(writer, static_cast<std::int32_t>(OpeningCall::Introduce));
  writer(std::string());
  // Each status is read before the next header is written, so a refused introduction throws here
  // and the authentication call is never sent.
  ReadOpeningStatus(reader, OpeningCall::Introduce);
  WriteCallHeader(writer, static_cast<std::int32_t>(OpeningCall::InsecuredAuth));
  writer(std::int32_t{0});
  ReadOpeningStatus(reader, OpeningCall::InsecuredAuth);
}

}  // namespace rarod
