// The error record that a procedure or a callback answers with when it caught an
// exception, filled the same way on both ends of the interfaces: a CObError gives
// its code and message; any other exception E_UNEXPECTED and its what(). A code
// of 0 (a failure that named none) becomes E_FAIL.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "authsvc-contract/rpc-contract.h"
#include "commonlib/error.h"
#include "platform/base/errors.h"

namespace authsvc_rpc {

inline void FillRpcError(const std::exception& error, SRpcError& record) {
  const std::int32_t code = ob::GetExceptionCode(error);
  record.code = code != 0 ? code : static_cast<std::int32_t>(E_FAIL);
  record.message = std::string(ob::GetExceptionText(error));
}

}  // namespace authsvc_rpc
