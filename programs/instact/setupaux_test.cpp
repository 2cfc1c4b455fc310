// The helpers of the setup actions: hexadecimal text, the vCenter version order,
// the installed-product lookup and the private temporary folder.
#include "instact/setupaux.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "commonlib/error.h"
#include "commonlib/registry.h"
#include "commonlib/testing/run-program.h"
#include "commonlib/testing/test-machine.h"

namespace {

const wchar_t kUninstall[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

TEST(SetupAux, HexTextToBytes) {
  const struct {
    std::string text;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"", {}},
      {"0aFF", {0x0A, 0xFF}},
      {"0a1", {0x0A}},             // the last digit of an odd text is ignored
      {"0a 1b", {0x0A, 0x1B}},     // a non-digit is skipped, the size stays half the text
      {"zz", {0x00}},              // bytes without digits stay 0
  };
  for (const auto& c : cases) EXPECT_EQ(ob::HexDecode(c.text), c.bytes) << c.text;
}

TEST(SetupAux, VersionsOrderAsText) {
  const struct {
    std::wstring version;
    bool old;
  } cases[] = {
      {L"", true},          {L"5.5.0.42389", true}, {L"10.0", true},         {L"6.0.0.16571", false},
      {L"6.5.0.10000", false}, {L"6.0.0.2", false},  {L"6.0.0.16570", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ob::IsOldVCenterLayout(c.version), c.old) << c.version;
}

TEST(SetupAux, InstalledProductLookup) {
  const auto put = [](const std::wstring& sub, const std::wstring& name, const std::wstring& value) {
    CRegistryKey key((std::wstring(kUninstall) + L"\\" + sub).c_str(), HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    ASSERT_TRUE(key.SetValue(name, value));
  };
  put(L"a-none", L"Publisher", L"nobody");  // no DisplayName: skipped
  put(L"b-trailing", L"DisplayName", L"Other Product ");
  put(L"b-trailing", L"DisplayVersion", L"9");
  put(L"c-first", L"displayname", L"other PRODUCT");
  put(L"d-second", L"DisplayName", L"Other Product");
  put(L"d-second", L"DisplayVersion", L"2.0");
  // The first match (in enumeration order) decides, even without a version.
  EXPECT_EQ(ob::GetInstalledProductVersion(L"Other Product"), L"");
  put(L"c-first", L"DisplayVersion", L"1.0");
  EXPECT_EQ(ob::GetInstalledProductVersion(L"OTHER product"), L"1.0");
  EXPECT_EQ(ob::GetInstalledProductVersion(L"Other"), L"");
  EXPECT_EQ(ob::GetInstalledProductVersion(L"Missing"), L"");
  // A product key that cannot be opened is passed over, not the end of the search.
  const auto denyFirstMatch = [](const std::wstring& path) {
    if (path.find(L"c-first") != std::wstring::npos) {
      throw CObError(static_cast<int>(0x80070005u), "denied", OB_WHERE);
    }
    return CRegistryKey(path.c_str(), HKEY_LOCAL_MACHINE, KEY_QUERY_VALUE, false);
  };
  EXPECT_EQ(ob::GetInstalledProductVersion(L"Other Product", denyFirstMatch), L"2.0");
}

TEST(SetupAux, ThePrivateFolderIsOwnersOnlyAndGoesWithEverythingInIt) {
  std::filesystem::path kept;
  {
    const ob::CPrivateTempFolder folder;
    kept = folder.Path();
    struct stat st {};
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::ofstream(kept / "decrypted_data.bin") << "secret";
    if (::geteuid() == 0) {
      // Another user can neither read the file nor list the folder.
      for (const auto& target : {kept / "decrypted_data.bin", kept}) {
        const auto other = ob_test::RunProgram(
            "/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/ls", "-l", target.string()});
        EXPECT_NE(other.status, 0) << target;
        EXPECT_NE(other.err.find("Permission denied"), std::string::npos) << other.err;
        EXPECT_EQ(other.out, "");
      }
      const auto other = ob_test::RunProgram(
          "/usr/bin/setpriv",
          {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/cat", (kept / "decrypted_data.bin").string()});
      EXPECT_NE(other.status, 0);
      EXPECT_EQ(other.out, "");
    }
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(SetupAux, AFailingToolGivesItsOutput) {
  // Data the tool cannot parse: its own message is the error's text.
  try {
    ob::DecodeDataBySSLkey(L"/", "0102", L"/nonexistent", L"rui.key");
    ADD_FAILURE() << "no failure";
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), static_cast<std::int32_t>(0x80004005u));
    EXPECT_FALSE(e.What().empty());
  }
}

}  // namespace
