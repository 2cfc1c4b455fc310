/*
 * Checks the last error, the message texts, the HRESULT helpers and the errno translations.
 * Expected texts are spelled out here instead of being read from the include tables, so a changed
 * table entry makes its row fail.
 */
#include "platform/base/errors.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>

TEST(Errors, LastErrorIsPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  // Starts at 1 so that the 0 must come from the new thread, whose last error begins there. The
  // join makes reading it here free of a race.
  DWORD other = 1;
  std::thread([&] { other = GetLastError(); }).join();
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(Errors, FormatMessageAndCategoryTexts) {
  struct Case {
    DWORD code;
    const char* formatted;  // FormatMessage's text, empty when the system has none
    const char* category;   // the system category's message
  };
  // 0x8007065D gets its text through its low half, 0x065D. "Unspecified error" has no full stop,
  // so the category strips only its line break. 0xABCD covers the unknown code.
  const auto cases = std::to_array<Case>({
      {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n", "The system cannot find the file specified"},
      {RPC_S_DUPLICATE_ENDPOINT, "The endpoint is a duplicate.\r\n", "The endpoint is a duplicate"},
      {0x8007065Du, "Data of this type is not supported.\r\n", "Data of this type is not supported"},
      {0x80004005u, "Unspecified error\r\n", "Unspecified error"},
      {0x8000FFFFu, "Catastrophic failure\r\n", "Catastrophic failure"},
      {0x0000ABCDu, "", "Unknown error"},
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    char buffer[512] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, c.code, 0,
                                   buffer, sizeof buffer, nullptr);
    // Building the string from n checks the returned count along with the text.
    EXPECT_EQ(std::string(buffer, n), c.formatted) << "row " << i;
    if (n == 0) {
      EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND) << "row " << i;
    }
    EXPECT_EQ(platform::SystemCategory().message(static_cast<int>(c.code)), c.category) << "row " << i;
  }
}

TEST(Errors, FormatMessageBufferRules) {
  char small[4];
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, small, sizeof small, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  wchar_t* allocated = nullptr;
  // The size of 0 does no harm, because allocation ignores it.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
                                 ERROR_ACCESS_DENIED, 0, reinterpret_cast<wchar_t*>(&allocated), 0, nullptr);
  // Stops the test before a null pointer could be read.
  ASSERT_NE(allocated, nullptr);
  EXPECT_EQ(std::wstring(allocated, n), L"Access is denied.\r\n");
  LocalFree(allocated);
}

// ERROR_DATATYPE_MISMATCH is 0x065D and gains the 0x8007 upper half; 0 stays 0, so success does
// not turn into a failure.
TEST(Errors, HresultFromWin32) {
  EXPECT_EQ(static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_DATATYPE_MISMATCH)), 0x8007065Du);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SUCCESS), 0);
  EXPECT_TRUE(FAILED(E_FAIL));
  EXPECT_EQ(static_cast<DWORD>(E_INVALIDARG), 0x80070057u);
}

TEST(Errors, ErrnoTranslation) {
  struct Case {
    int err;
    DWORD win32;
    int wsa;
  };
  // Rows that mean something on one side only check the fallbacks: ENOENT gives WSAEINVAL,
  // ECONNREFUSED gives ERROR_GEN_FAILURE.
  const auto cases = std::to_array<Case>({
      {ENOENT, ERROR_FILE_NOT_FOUND, WSAEINVAL},
      {EACCES, ERROR_ACCESS_DENIED, WSAEACCES},
      {EEXIST, ERROR_ALREADY_EXISTS, WSAEINVAL},
      {ECONNREFUSED, ERROR_GEN_FAILURE, WSAECONNREFUSED},
      {ETIMEDOUT, ERROR_TIMEOUT, WSAETIMEDOUT},
      {ECONNRESET, ERROR_GEN_FAILURE, WSAECONNRESET},
      {EADDRINUSE, ERROR_GEN_FAILURE, WSAEADDRINUSE},
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(platform::Win32FromErrno(cases[i].err), cases[i].win32) << "row " << i;
    EXPECT_EQ(platform::WsaFromErrno(cases[i].err), cases[i].wsa) << "row " << i;
  }
}
