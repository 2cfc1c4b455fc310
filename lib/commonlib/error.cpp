/*
 * Builds exceptions that carry a code, a UTF-8 message and a throw location, and reads them back
 * through a plain std::exception reference. The constructors differ in where the message comes
 * from and whether it is converted. what() gives one fixed text, which AsObError uses to recognise
 * the type; GetExceptionText and GetExceptionCode depend on that check. Separately,
 * QualifiedFunctionName trims a compiler signature and FormatWhere wraps the result into a
 * location string.
 */
#include "commonlib/error.h"

#include <cstdio>
#include <string_view>

#include "commonlib/str.h"
#include "platform/base/codepage.h"
#include "platform/base/errors.h"

namespace {

class CAccessViolationCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "av_error_category"; }
  std::string message(int) const override { return "Access violation"; }
};

// The base's text for a code is the category's message; computed the same way the
// base's what() would before any prefix is added.
std::string CategoryText(int code, const boost::system::error_category& category) {
  return category.message(code);
}

// A category whose texts are already UTF-8 says so with an empty name. (A null
// name cannot be used for that: Boost.System's own exception text reads the name.)
bool IsUtf8Category(const boost::system::error_category& category) {
  const char* name = category.name();
  return name == nullptr || *name == '\0';
}

}  // namespace

// Converts whatever the category returns without looking at its name; only the error_code form
// below leaves UTF-8 texts alone.
CObError::CObError(int code, const std::string& where, const boost::system::error_category& category)
    : boost::system::system_error(code, category),
      m_message(ob::AcpToUtf8(CategoryText(code, category))),
      m_where(where) {}

// Converting a text that is already UTF-8 would garble its non-ASCII letters, hence the choice by
// category.
CObError::CObError(const boost::system::error_code& code, const std::string& where)
    : boost::system::system_error(code),
      m_message(!IsUtf8Category(code.category()) ? ob::AcpToUtf8(CategoryText(code.value(), code.category()))
                                                  : CategoryText(code.value(), code.category())),
      m_where(where) {}

CObError::CObError(const std::string& message, const std::string& where, const boost::system::error_category& category)
    : boost::system::system_error(static_cast<int>(E_FAIL), category), m_message(message), m_where(where) {}

CObError::CObError(int code, const std::string& message, const std::string& where)
    : boost::system::system_error(code, ob::SystemCategory()), m_message(message), m_where(where) {}

CObError::CObError(int code, const std::string& where, const ob::IMessageCategory& messages)
    : boost::system::system_error(code, ob::SystemCategory()), m_message(messages.message(code)), m_where(where) {}

// A CObError arriving here as a std::exception would leave only the fixed what() text as its
// message.
CObError::CObError(const std::exception& foreign)
    : boost::system::system_error(static_cast<int>(E_FAIL), ob::GenericCategory()),
      m_message(foreign.what()),
      m_where("<N/A>") {}

const char* CObError::what() const noexcept { return ob::ObErrorWhatText().c_str(); }

namespace ob {

// Made during static initialisation, before any code of the program runs.
static const std::string g_whatText = "Where-part unavailable. Use What() instead of what()";
// Boost.System tells categories without an id apart by address, so every caller must get this same
// object.
static const CAccessViolationCategory g_avCategory;

const std::string& ObErrorWhatText() { return g_whatText; }

const CObError* AsObError(const std::exception& e) {
  const char* text = e.what();
  if (text == nullptr || g_whatText.compare(text) != 0) return nullptr;
  // The cast rests on the text comparison alone, so no other exception type may return this text
  // from what().
  return static_cast<const CObError*>(&e);
}

const char* GetExceptionText(const std::exception& e) {
  // The pointer leads into the exception's own string and is valid only while that exception
  // lives.
  if (const CObError* err = AsObError(e)) return err->What().c_str();
  return e.what();
}

std::int32_t GetExceptionCode(const std::exception& e) {
  if (const CObError* err = AsObError(e)) return err->Code();
  return static_cast<std::int32_t>(E_UNEXPECTED);
}

int PrintException(const std::exception& e) {
  std::string line = "ERROR: ";
  line += GetExceptionText(e);
  line += "\n";
  // Pending standard output goes first, so the error appears after it when both streams share a
  // terminal.
  std::fflush(stdout);
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  return -1;
}

// For "int ns::F(int) [with T = int]" the suffix is set aside, the list and the return type are
// cut, and "ns::F [with T = int]" results.
std::string QualifiedFunctionName(const char* prettyFunction) {
  if (prettyFunction == nullptr) return {};
  std::string_view text(prettyFunction);
  std::string_view with;
  if (const auto pos = text.find(" [with "); pos != std::string_view::npos) {
    with = text.substr(pos);
    text = text.substr(0, pos);
  }
  // The parameter list is the last top-level parenthesised group.
  const auto close = text.rfind(')');
  if (close == std::string_view::npos) return std::string(text) + std::string(with);
  int depth = 0;
  std::size_t open = std::string_view::npos;
  // Scans back from the last ')' to its matching '(', so the inner parentheses of a function
  // pointer parameter don't end the search. Anything after the list, such as a trailing const, is
  // dropped.
  for (std::size_t i = close + 1; i-- > 0;) {
    if (text[i] == ')') ++depth;
    else if (text[i] == '(' && --depth == 0) {
      open = i;
      break;
    }
  }
  if (open == std::string_view::npos) return std::string(text) + std::string(with);
  std::string_view name = text.substr(0, open);
  // The return type ends at the last blank outside template brackets.
  int angle = 0;
  std::size_t start = 0;
  // In "std::map<int, int> ns::F" the blank after the comma is at depth 1 and is skipped, so the
  // name starts at "ns::F". The blank in "A::operator bool" belongs to the name and is skipped
  // too.
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '<') ++angle;
    else if (name[i] == '>') --angle;
    else if (name[i] == ' ' && angle == 0 && name.substr(i + 1, 8) != "operator" &&
             !(i >= 8 && name.substr(i - 8, 8) == "operator")) {
      start = i + 1;
    }
  }
  return std::string(name.substr(start)) + std::string(with);
}

std::string FormatWhere(const char* file, const char* line, const char* function) {
  std::string out = " [";
  // Null parts count as empty, so three nulls give " [: ()]".
  out += file ? file : "";
  out += ":";
  out += line ? line : "";
  out += " (";
  out += function ? function : "";
  out += ")]";
  return out;
}

const boost::system::error_category& AccessViolationCategory() { return g_avCategory; }

const boost::system::error_category& SystemCategory() { return platform::SystemCategory(); }

const boost::system::error_category& GenericCategory() { return boost::system::generic_category(); }

std::string AcpToUtf8(const std::string& text) {
  return ob_str::ToNarrow(ob_str::ToWide(text, CP_ACP), CP_UTF8);
}

}  // namespace ob
