/*
 * Compares the formatted text with exact strings for hand-made Windows records, and the running
 * system's text with what uname reports. The helper leaves the system name empty, which selects
 * the Windows branch, and leaves the suite bits and the R2 flag at their defaults.
 */
#include "commonlib/sys/os-version.h"

#include <sys/utsname.h>

#include <gtest/gtest.h>

namespace {

ob::COsVersionRecord Win(std::uint32_t major, std::uint32_t minor, std::uint32_t build, std::uint8_t productType,
                         std::uint16_t arch, std::optional<std::uint32_t> edition, std::wstring sp = L"") {
  ob::COsVersionRecord r;
  r.major = major;
  r.minor = minor;
  r.build = build;
  r.productType = productType;
  r.architecture = arch;
  r.edition = edition;
  r.servicePack = std::move(sp);
  return r;
}

TEST(OsVersion, WindowsRecordsGiveTheDocumentedTexts) {
  struct Case {
    ob::COsVersionRecord record;
    const char* text;
  };
  // Some rows fix edge cases. Edition 0x41 has no table row, so the space ending "Windows 8.1 "
  // meets the one before "(build" and two remain. Version 6.4 has an edition but no product name.
  const Case cases[] = {
      {Win(6, 3, 9600, 1, 9, 0x30), "Microsoft Windows 8.1 Professional (build 6.3.9600), 64-bit"},
      {Win(10, 0, 19045, 1, 9, 0x30), "Microsoft Windows 10 Professional (build 10.0.19045), 64-bit"},
      {Win(6, 3, 9600, 3, 9, 0x07), "Microsoft Windows Server 2012 R2 Server Standard (build 6.3.9600), 64-bit"},
      {Win(6, 1, 7601, 1, 0, 0x30, L"Service Pack 1"),
       "Microsoft Windows 7 Professional Service Pack 1 (build 6.1.7601), 32-bit"},
      {Win(5, 1, 2600, 1, 0, std::nullopt, L"Service Pack 3"),
       "Microsoft Windows XP Professional Service Pack 3 (build 5.1.2600)"},
      {Win(6, 3, 9600, 1, 9, 0x41), "Microsoft Windows 8.1  (build 6.3.9600), 64-bit"},
      {Win(6, 4, 9800, 1, 9, 0x30), "Microsoft Professional (build 6.4.9800), 64-bit"},
      {Win(6, 3, 9600, 1, 9, 0x00), "Microsoft Windows 8.1 An unknown product (build 6.3.9600), 64-bit"},
      {Win(6, 3, 9600, 1, 9, 0x23),
       "Microsoft Windows 8.1 Windows Server 2008 without Hyper - V for Windows Essential Server Solutions (build "
       "6.3.9600), 64-bit"},
  };
  for (const Case& c : cases) EXPECT_EQ(ob::FormatOsVersion(c.record), c.text);
}

TEST(OsVersion, RunningLinuxNamesItselfNotWindows) {
  const std::string text = ob::GetOSVersion();
  struct utsname name {};
  ASSERT_EQ(::uname(&name), 0);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(text.rfind(std::string(name.sysname) + " " + name.release, 0), 0u) << text;
  EXPECT_EQ(text.find("Windows"), std::string::npos) << text;
}

}  // namespace
