/*
 * Turns an exception into one log line and passes it to the logger. LogError and LogException lead
 * to FormatErrorLine, which logs the text that ErrorLineText builds.
 */
#include "commonlib/log/error-line.h"

#include "commonlib/format.h"
#include "commonlib/log/logger.h"

namespace ob_log {

std::string ErrorLineText(const CObError& error, const char* context) {
  if (context != nullptr && *context != '\0') {
    return ob_str::Format("[CODE: 0x%1$x] %2%. %3%. (%4%).", error.Code(), error.What(), error.Where(), context);
  }
  return ob_str::Format("[CODE: 0x%1$x] %2%. %3%.", error.Code(), error.What(), error.Where());
}

void FormatErrorLine(int level, const CObError& error, const char* context) {
  try {
    const std::string text = ErrorLineText(error, context);
    // The finished text goes in as an argument, so a "%" in it is not read as a directive.
    Print(level, "%s", text.c_str());
  } catch (...) {
  }
}

void LogException(int level, const std::exception& exception, const char* context) {
  try {
    if (const CObError* error = ob::AsObError(exception)) {
      FormatErrorLine(level, *error, context);
    } else {
      // Building the wrapper can itself throw, which is why this function has its own catch.
      FormatErrorLine(level, CObError(exception), context);
    }
  } catch (...) {
  }
}

void LogError(const std::exception& exception, const char* context) { LogException(1, exception, context); }

}  // namespace ob_log
