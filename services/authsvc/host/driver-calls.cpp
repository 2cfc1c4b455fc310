/*
 * Wraps calls into the driver so that a non-zero return code becomes a logged exception. Each
 * wrapper opens a trace, throws inside its own try block so that the handler can log the code and
 * text, and rethrows to the caller.
 */
#include "authsvc/host/driver-calls.h"

#include <cstring>

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "platform/base/errors.h"

namespace authsvc_host {

namespace {

// Codes carrying the driver library's mark become plain Windows codes; others pass unchanged.
DWORD Unmarked(DWORD code) { return Isz0Error(code) ? z0ErrorToWin32Error(code) : code; }

}  // namespace

void CallDriver(const std::string& name, DWORD (*function)(DWORD), DWORD argument) {
  ob_log::CTextTrace trace("[CALL_DRIVER] [" + name + "]");
  try {
    const DWORD code = function(argument);
    if (code != 0) {
      ob::ThrowCode(Unmarked(code), OB_WHERE);
    }
  } catch (const std::exception& e) {
    ob_log::Print(ob_log::WARNING_LEVEL, "** [CALL_DRIVER] [%s] 0x%x %s", name.c_str(),
                  static_cast<unsigned>(ob::GetExceptionCode(e)), ob::GetExceptionText(e));
    // A bare throw keeps the original exception and its code for the caller.
    throw;
  }
}

void CallDriver(const std::string& name, const DrvProxyMacRecord& record) {
  ob_log::CTextTrace trace("[CALL_DRIVER] [" + name + "]");
  try {
    const DWORD code = SetProxyMAC(&record);
    if (code != 0) {
      ob::ThrowCode(Unmarked(code), OB_WHERE);
    }
  } catch (const std::exception& e) {
    ob_log::Print(ob_log::WARNING_LEVEL, "** [CALL_DRIVER] [%s] 0x%x %s", name.c_str(),
                  static_cast<unsigned>(ob::GetExceptionCode(e)), ob::GetExceptionText(e));
    throw;
  }
}

void SetDriverNat(bool nat) {
  ob_log::CTextTrace trace(std::string("[SET_NAT] ") + (nat ? "1" : "0"));
  try {
    DrvStateRecord record{};
    // The current options are read first because SetOptions replaces the whole word: 0x0E06E03E
    // with NAT on is written back as 0x0E06E23E. If the query fails, nothing is written.
    if (const DWORD code = Query(&record); code != 0) {
      ob::ThrowCode(Unmarked(code), OB_WHERE);
    }
    const DWORD options = record.options;
    if (const DWORD code = SetOptions(WithNat(options, nat)); code != 0) {
      ob::ThrowCode(Unmarked(code), OB_WHERE);
    }
  } catch (const std::exception& e) {
    ob_log::Print(ob_log::WARNING_LEVEL, "** [CALL_DRIVER] [SetNAT] 0x%x %s",
                  static_cast<unsigned>(ob::GetExceptionCode(e)), ob::GetExceptionText(e));
    throw;
  }
}

}  // namespace authsvc_host
