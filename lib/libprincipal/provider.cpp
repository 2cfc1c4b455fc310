#include "libprincipal/provider.h"

void TokenMedium::Write(ob_asio::Bytes& out) const {
  ob_asio::OB_WRITE_STRING(out, name);
  ob_asio::OB_WRITE_STRING(out, idText);
  ob_asio::OB_WRITE_STRING(out, idBytes);
  ob_asio::WriteNetInt32(out, static_cast<std::uint32_t>(kind));
  ob_asio::WriteNetInt32(out, slot);
  ob_asio::OB_WRITE_STRING(out, userName);
}

TokenMedium TokenMedium::Read(ob_asio::Bytes& in) {
  TokenMedium medium;
  ob_asio::OB_READ_STRING(in, medium.name);
  ob_asio::OB_READ_STRING(in, medium.idText);
  ob_asio::OB_READ_STRING(in, medium.idBytes);
  medium.kind = static_cast<std::int32_t>(ob_asio::ReadNetInt32(in));
  medium.slot = ob_asio::ReadNetInt32(in);
  ob_asio::OB_READ_STRING(in, medium.userName);
  return medium;
}
