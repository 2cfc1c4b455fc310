// One uniform log line for a caught exception:
//   "[CODE: 0x<code in lower-case hex>] <message>. <trace location>."
// followed by " (<context>)." when a non-empty context is given. The message and
// context are arguments of the format, never part of it, so a "%" in them is
// printed as it is. The line is written only when its level passes the logger's
// threshold. None of these functions throws.
#pragma once

#include <exception>
#include <string>

#include "commonlib/error.h"

namespace ob_log {

// A CObError as it is; any other exception as CObError(exception) (E_FAIL, its
// what(), location "<N/A>").
void LogException(int level, const std::exception& exception, const char* context);
// LogException at level 1.
void LogError(const std::exception& exception, const char* context = nullptr);
void FormatErrorLine(int level, const CObError& error, const char* context);

// The text FormatErrorLine writes.
std::string ErrorLineText(const CObError& error, const char* context);

}  // namespace ob_log
