// CObError: the one exception class of the system's user-mode code. It carries an
// error code with its category, a UTF-8 message read with What() and the trace
// location of the throw site read with Where(). Its what() never gives the message
// (catch sites use ob::AsObError and What()). Thrown by value, caught by reference.
#pragma once

#include <exception>
#include <string>

#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#define OB_STRINGIZE_IMPL(x) #x
#define OB_STRINGIZE(x) OB_STRINGIZE_IMPL(x)

// The trace location of the current line: " [file:line (function)]". The file is
// the source path relative to the project, as the build names it.
// The function is its qualified name (template arguments kept, return type and
// parameter list dropped), e.g. "ob_asio::OB_READ_INT".
#define OB_WHERE \
  ::ob::FormatWhere(__FILE__, OB_STRINGIZE(__LINE__), ::ob::QualifiedFunctionName(__PRETTY_FUNCTION__).c_str())
// A trace location whose file and line are part of a unit's contract.
#define OB_WHERE_AT(file, line) \
  ::ob::FormatWhere(file, OB_STRINGIZE(line), ::ob::QualifiedFunctionName(__PRETTY_FUNCTION__).c_str())

namespace ob {

// A source of texts for codes that are not read against a Boost.System category
// (a table of texts kept by a subsystem). Errors made with it carry the system
// category and this source's text unchanged.
class IMessageCategory {
 public:
  virtual ~IMessageCategory() = default;
  virtual std::string message(int code) const = 0;
};

}  // namespace ob

class CObError : public boost::system::system_error {
 public:
  // Code and category: the category's text, converted from the ANSI code page.
  CObError(int code, const std::string& where, const boost::system::error_category& category);
  // Error code object: its category's text, converted from the ANSI code page when
  // the category has a name; used unchanged when the name is empty (a category
  // whose texts are already UTF-8).
  CObError(const boost::system::error_code& code, const std::string& where);
  // Message and category: code E_FAIL.
  CObError(const std::string& message, const std::string& where, const boost::system::error_category& category);
  // Code and message: the system category.
  CObError(int code, const std::string& message, const std::string& where);
  // Code and a message source: the system category, the source's text unchanged.
  CObError(int code, const std::string& where, const ob::IMessageCategory& messages);
  // A foreign exception: E_FAIL, the generic category, its what() and "<N/A>".
  explicit CObError(const std::exception& foreign);

  CObError(const CObError&) = default;
  CObError& operator=(const CObError&) = default;
  ~CObError() override = default;

  const char* what() const noexcept override;

  const std::string& What() const { return m_message; }
  const std::string& Where() const { return m_where; }
  std::int32_t Code() const { return code().value(); }

 private:
  std::string m_message;
  std::string m_where;
};

namespace ob {

// The fixed text every CObError's what() returns.
const std::string& ObErrorWhatText();

// The exception seen as a CObError when it is one (its what() is the fixed text),
// else null.
const CObError* AsObError(const std::exception& e);
// The message of a CObError, else what().
const char* GetExceptionText(const std::exception& e);
// The Code() of a CObError, else E_UNEXPECTED.
std::int32_t GetExceptionCode(const std::exception& e);
// A console program's last-resort report: "ERROR: ", GetExceptionText and a line
// end on standard error, flushed. Returns -1.
int PrintException(const std::exception& e);
// The qualified name of a function from the compiler's full signature text: the
// return type and parameter list are dropped; a template's "[with ...]" is kept.
std::string QualifiedFunctionName(const char* prettyFunction);
// " [" + file + ":" + line + " (" + function + ")]"
std::string FormatWhere(const char* file, const char* line, const char* function);

// The category of translated hardware faults: name "av_error_category", message
// "Access violation" for every code.
const boost::system::error_category& AccessViolationCategory();
// The system category of the platform: Windows error codes and HRESULTs.
const boost::system::error_category& SystemCategory();
// The generic category: errno values.
const boost::system::error_category& GenericCategory();

// ANSI code page text to UTF-8.
std::string AcpToUtf8(const std::string& text);

// The throws of an error code (a Windows error code, an HRESULT, any integral or
// enumeration value) from `where`: OB_WHERE at the throw site, so the location is
// the caller's, or a location fixed by a unit's contract (OB_WHERE_AT).
// With the category's text (the system category's unless told):
template <typename TCode>
[[noreturn]] void ThrowCode(TCode code, const std::string& where,
                            const boost::system::error_category& category = SystemCategory()) {
  throw CObError(static_cast<int>(code), where, category);
}
// With a message of the thrower's:
template <typename TCode>
[[noreturn]] void ThrowError(TCode code, const std::string& message, const std::string& where) {
  throw CObError(static_cast<int>(code), message, where);
}
// A message of the thrower's alone (code E_FAIL, the system category).
[[noreturn]] inline void ThrowMessage(const std::string& message, const std::string& where) {
  throw CObError(message, where, SystemCategory());
}
// An error code object with its own category.
[[noreturn]] inline void ThrowErrorCode(const boost::system::error_code& code, const std::string& where) {
  throw CObError(code, where);
}

}  // namespace ob
