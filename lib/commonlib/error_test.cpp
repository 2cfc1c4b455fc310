/*
 * Pins down what CObError keeps from its different constructors and what the free functions in ob
 * read back from an exception. Tables of rows drive the longer tests, and each failed check prints
 * its row number. Categories are compared by address, so another category with the same name would
 * not pass.
 */
#include "commonlib/error.h"

#include <gtest/gtest.h>

#include <array>
#include <new>
#include <stdexcept>

#include "platform/base/errors.h"

namespace {

// Adds nothing of its own, so it shows that ob::AsObError also recognises a class derived from
// CObError.
class CDerivedError : public CObError {
 public:
  using CObError::CObError;
};

// An error built with this takes its message from here yet reports ob::SystemCategory() as its
// category.
struct CTableMessages : ob::IMessageCategory {
  std::string message(int code) const override { return "table text " + std::to_string(code); }
};

}  // namespace

TEST(ObError, ConstructorForms) {
  struct Case {
    CObError error;
    std::int32_t code;
    const boost::system::error_category* category;
    std::string message;
    std::string where;
  };
  const CTableMessages table;
  // Rows that pass no code, such as an explicit text or a foreign exception, expect E_FAIL. Codes
  // are signed 32-bit numbers, so 0xC0000005 is cast before it is compared.
  const auto cases = std::to_array<Case>({
      {CObError(ERROR_FILE_NOT_FOUND, " [a:1 (f)]", ob::SystemCategory()), 2, &ob::SystemCategory(),
       "The system cannot find the file specified", " [a:1 (f)]"},
      {CObError(0x1234, "w", ob::SystemCategory()), 0x1234, &ob::SystemCategory(), "Unknown error", "w"},
      {CObError(boost::system::error_code(ENOENT, ob::GenericCategory()), "w"), ENOENT, &ob::GenericCategory(),
       "No such file or directory", "w"},
      {CObError("explicit", "w", ob::GenericCategory()), static_cast<std::int32_t>(E_FAIL), &ob::GenericCategory(),
       "explicit", "w"},
      {CObError(7, std::string("seven"), "w"), 7, &ob::SystemCategory(), "seven", "w"},
      {CObError(5, "w", table), 5, &ob::SystemCategory(), "table text 5", "w"},
      {CObError(static_cast<int>(0xC0000005u), "w", ob::AccessViolationCategory()),
       static_cast<std::int32_t>(0xC0000005u), &ob::AccessViolationCategory(), "Access violation", "w"},
      {CObError(std::runtime_error("foreign")), static_cast<std::int32_t>(E_FAIL), &ob::GenericCategory(), "foreign",
       "<N/A>"},
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(c.error.Code(), c.code) << "row " << i;
    EXPECT_EQ(&c.error.code().category(), c.category) << "row " << i;
    EXPECT_EQ(c.error.What(), c.message) << "row " << i;
    EXPECT_EQ(c.error.Where(), c.where) << "row " << i;
    // The text is the same in every row, so code that needs the message has to call What().
    EXPECT_STREQ(c.error.what(), "Where-part unavailable. Use What() instead of what()") << "row " << i;
    const CObError copy = c.error;
    EXPECT_EQ(copy.Code(), c.code) << "row " << i;
    EXPECT_EQ(copy.What(), c.message) << "row " << i;
    EXPECT_EQ(copy.Where(), c.where) << "row " << i;
    EXPECT_EQ(&copy.code().category(), c.category) << "row " << i;
  }
}

TEST(ObError, AnsiMessagesBecomeUtf8) {
  // A category whose texts are in the ANSI code page (windows-1251 here).
  struct CAnsiCategory : boost::system::error_category {
    const char* name() const noexcept override { return "ansi"; }
    std::string message(int) const override { return "\xce\xf8\xe8\xe1\xea\xe0"; }
  } ansi;
  struct CUtf8Category : boost::system::error_category {
    const char* name() const noexcept override { return ""; }
    std::string message(int) const override { return "\xd0\x9e"; }
  } utf8;
  // The first byte 0xCE becomes the pair D0 9E, so six ANSI bytes give twelve in UTF-8. The second
  // text is UTF-8 already and must not be encoded twice.
  EXPECT_EQ(CObError(1, "w", ansi).What(), "\xd0\x9e\xd1\x88\xd0\xb8\xd0\xb1\xd0\xba\xd0\xb0");
  EXPECT_EQ(CObError(boost::system::error_code(1, utf8), "w").What(), "\xd0\x9e");
}

TEST(ObError, QualifiedFunctionNames) {
  struct Case {
    const char* pretty;
    const char* name;
  };
  // The return type, parameters and trailing const go, while a "[with ...]" part stays. The space
  // in std::map<int, int> must not start the name, and the first "()" of operator()(int) belongs
  // to it.
  const auto cases = std::to_array<Case>({
      {"void ob_asio::OB_READ_INT(std::vector<unsigned char>&, uint32_t*)", "ob_asio::OB_READ_INT"},
      {"std::string ob_str::ComToMultiByte(const VARIANT&)", "ob_str::ComToMultiByte"},
      {"static void ob::TResource<Traits>::CheckValue(Handle) [with Traits = X<void*, &F>; Handle = void*]",
       "ob::TResource<Traits>::CheckValue [with Traits = X<void*, &F>; Handle = void*]"},
      {"virtual void {anonymous}::A::Run() const", "{anonymous}::A::Run"},
      {"bool ns::C::operator()(int) const", "ns::C::operator()"},
      {"std::map<int, int> ns::F(std::function<void(int)>)", "ns::F"},
      {"main", "main"},
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(ob::QualifiedFunctionName(cases[i].pretty), cases[i].name) << "row " << i;
  }
}

TEST(ObError, RecognitionAndFreeFunctions) {
  const CObError ob(5, std::string("denied"), "w");
  const CDerivedError derived(6, std::string("derived"), "w");
  const std::runtime_error foreign("other");
  const std::bad_alloc alloc;

  // The result points at the object passed in, not at a copy, so it must not outlive that
  // exception.
  EXPECT_EQ(ob::AsObError(ob), &ob);
  EXPECT_EQ(ob::AsObError(derived), &derived);
  EXPECT_EQ(ob::AsObError(foreign), nullptr);
  EXPECT_STREQ(ob::GetExceptionText(ob), "denied");
  EXPECT_STREQ(ob::GetExceptionText(foreign), "other");
  EXPECT_EQ(ob::GetExceptionCode(derived), 6);
  // A bare std::bad_alloc gives 0x8000FFFF here, whereas wrapping a foreign exception in CObError
  // gives E_FAIL.
  EXPECT_EQ(static_cast<std::uint32_t>(ob::GetExceptionCode(alloc)), 0x8000FFFFu);
  EXPECT_EQ(ob::FormatWhere("f.cpp", "12", "ns::F()"), " [f.cpp:12 (ns::F())]");
  EXPECT_STREQ(ob::AccessViolationCategory().name(), "av_error_category");

  try {
    throw CObError(1, std::string("thrown"), OB_WHERE);
  } catch (const std::exception& e) {
    const CObError* err = ob::AsObError(e);
    ASSERT_NE(err, nullptr);
    // Only the stable parts of the location are searched for, since the line number moves with
    // edits. TestBody is the method that GoogleTest makes of the test's code.
    EXPECT_NE(err->Where().find("commonlib/error_test.cpp:"), std::string::npos) << err->Where();
    EXPECT_NE(err->Where().find("TestBody"), std::string::npos) << err->Where();
  }
}
