/*
 * Converts a TokenMedium to bytes and back; the library reads back empty.
 */
#include "libprincipal/provider.h"

#include "rpccs/wire.h"

void TokenMedium::Write(ob_asio::Bytes& out) const { ob_wire::Append(out, *this); }

TokenMedium TokenMedium::Read(ob_asio::Bytes& in) {
  TokenMedium medium;
  ob_wire::Take(in, medium);
  return medium;
}
