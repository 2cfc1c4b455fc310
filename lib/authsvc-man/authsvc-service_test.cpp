// Instance names and their filters, the service tool's command lines, and the
// tool itself run through the system folder against the supervisor: quoting of
// the program path, display names, descriptions, exit codes.
#include "authsvc-man/authsvc-service.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "commonlib/error.h"
#include "platform/base/errors.h"
#include "platform/service/testing/service_fixture.h"

namespace {

namespace fs = std::filesystem;
using platform::svc::testing::CServiceFixture;

// Ties the name builder to the filters: the names built here with a number, a suffix, both or
// neither follow the pattern that the filters take apart again.
TEST(AuthsvcInstance, NamesAndFilters) {
  EXPECT_EQ(Authsvc_man::authsvc_instance_name(0, L""), L"authsvc");
  EXPECT_EQ(Authsvc_man::authsvc_instance_name(0, L"abc"), L"authsvc-abc");
  EXPECT_EQ(Authsvc_man::authsvc_instance_name(12, L""), L"authsvc12");
  EXPECT_EQ(Authsvc_man::authsvc_instance_name(3, L"Xy12ab34"), L"authsvc3-Xy12ab34");

  const auto any = Authsvc_man::make_instance_name_filter();
  for (const wchar_t* name : {L"authsvc", L"authsvc7", L"authsvc7-abc", L"authsvc-abc"}) {
    EXPECT_TRUE(any->matches(name)) << name;
  }
  // These fail for different reasons: a letter right after the prefix, a letter among the digits,
  // text before the prefix, a capital letter, and a name shorter than the prefix.
  for (const wchar_t* name : {L"authsvcx", L"authsvc7x-abc", L"xauthsvc7", L"Authsvc7", L"auth"}) {
    EXPECT_FALSE(any->matches(name)) << name;
  }
  const auto seven = Authsvc_man::make_instance_id_filter(7);
  EXPECT_TRUE(seven->matches(L"authsvc7"));
  EXPECT_TRUE(seven->matches(L"authsvc7-abc"));
  // "authsvc70" begins with the name of instance 7, so this fails if the filter compares
  // beginnings instead of whole numbers.
  EXPECT_FALSE(seven->matches(L"authsvc70"));
  EXPECT_FALSE(seven->matches(L"authsvc"));
  const auto zero = Authsvc_man::make_instance_id_filter(0);
  // Id 0 can be written as no number or as "0", with or without a suffix.
  for (const wchar_t* name : {L"authsvc", L"authsvc0", L"authsvc-abc"}) EXPECT_TRUE(zero->matches(name)) << name;
  EXPECT_FALSE(zero->matches(L"authsvc1"));
  // The number does not fit into 64 bits; the length check has to answer false before the
  // conversion can throw.
  EXPECT_FALSE(zero->matches(L"authsvc99999999999999999999"));
}

TEST(AuthsvcInstance, CommandLines) {
  // The blank in "Program Files" shows why the escaped quotes are needed: they must enclose the
  // path alone, with the id after them.
  EXPECT_EQ(Authsvc_man::authsvc_create_command_line(L"authsvc5", L"C:\\Program Files\\P\\authsvc.exe", 5, L"S"),
            L"create authsvc5 type= own start= auto error= normal binPath= \"\\\"C:\\Program "
            L"Files\\P\\authsvc.exe\\\" 5\" DisplayName= \"Kelvo Client Authentication Service for S\"");
  EXPECT_EQ(Authsvc_man::authsvc_description_command_line(L"authsvc5"),
            L"description authsvc5 \"Orbeline Kelvo Client Authentication Service\"");
  EXPECT_EQ(Authsvc_man::authsvc_rename_command_line(L"authsvc5", L"0123456789abcdef"),
            L"config authsvc5 DisplayName= \"Kelvo Client Authentication Service 0123456789abcdef\"");
  // The counting runner stands in for the tool. A count of 0 after the refused names proves that
  // the check comes before the first command, not between create and describe.
  int runs = 0;
  const Authsvc_man::Service_control_runner count = [&](const std::wstring&) { ++runs; };
  for (const wchar_t* server : {L"a\"b", L"", L"a\nb"}) {
    EXPECT_THROW(Authsvc_man::authsvc_service_create(count, L"authsvc", L"/p/authsvc.exe", 0, server), CObError);
  }
  EXPECT_EQ(runs, 0);
}

class ServiceTool : public CServiceFixture {};

TEST_F(ServiceTool, CreatesDescribesAndRenamesThroughTheSystemFolder) {
  // A program folder with blanks in its name.
  const fs::path folder = m_root / "Program Files" / "P";
  // The folder is also the runner's working folder, so it has to exist before the tool is started.
  fs::create_directories(folder);
  const auto runner = Atoms::make_service_control_runner(folder.wstring(), nullptr);
  const std::wstring program = (folder / "authsvc.exe").wstring();
  Authsvc_man::authsvc_service_create(runner, L"authsvc5", program, 5, L"server one");
  m_installed.push_back(L"authsvc5");

  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE s = OpenServiceW(scm, L"authsvc5", SERVICE_ALL_ACCESS);
  ASSERT_NE(s, nullptr);
  // The structure and the texts it points to share this one buffer. Each later query overwrites
  // it, so config shows the new values without being set again.
  std::vector<std::uint8_t> buffer(4096);
  DWORD needed = 0;
  ASSERT_TRUE(QueryServiceConfigW(s, reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(buffer.data()), 4096, &needed));
  const auto* config = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buffer.data());
  // The escaping is used up on the way through the tool: the stored command line keeps plain
  // quotes around the path and the id outside them.
  EXPECT_EQ(std::wstring(config->lpBinaryPathName), L"\"" + program + L"\" 5");
  EXPECT_EQ(std::wstring(config->lpDisplayName), L"Kelvo Client Authentication Service for server one");
  EXPECT_EQ(config->dwStartType, SERVICE_AUTO_START);
  EXPECT_EQ(config->dwServiceType, SERVICE_WIN32_OWN_PROCESS);

  Authsvc_man::authsvc_service_rename(runner, L"authsvc5", L"tail");
  ASSERT_TRUE(QueryServiceConfigW(s, reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(buffer.data()), 4096, &needed));
  EXPECT_EQ(std::wstring(config->lpDisplayName), L"Kelvo Client Authentication Service tail");

  Authsvc_man::authsvc_service_set_dependencies(L"authsvc5", {L"Eventlog", L"Netlogon"});
  ASSERT_TRUE(QueryServiceConfigW(s, reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(buffer.data()), 4096, &needed));
  // The explicit length of 18 is two names of 8 characters, each with its null. Without it the
  // text would end after "Eventlog".
  EXPECT_EQ(std::wstring(config->lpDependencies, 18), std::wstring(L"Eventlog\0Netlogon\0", 18));

  // A second create of the same name: the tool's exit code (the error's low
  // byte, all a process exit status holds here) is the error.
  try {
    Authsvc_man::authsvc_service_create(runner, L"authsvc5", program, 5, L"server one");
    // Reached when no exception came, which would mean that the tool's exit code was lost.
    FAIL();
  } catch (const CObError& e) {
    // ERROR_SERVICE_EXISTS is 1073, or 0x431, so the low byte that arrives is 0x31, or 49.
    EXPECT_EQ(e.Code(), static_cast<int>(ERROR_SERVICE_EXISTS & 0xFF));
    EXPECT_NE(e.Where().find("authsvc_service_atoms:80"), std::string::npos);
  }
  try {
    Atoms::perform_service_controller(L"create broken", folder.wstring(), nullptr);
    FAIL();
  } catch (const CObError& e) {
    // A create with a name and nothing else is refused by the tool; 1639 is 0x667, which leaves
    // 103 in the low byte.
    EXPECT_EQ(e.Code(), 1639 & 0xFF);
  }
  CloseServiceHandle(s);
  CloseServiceHandle(scm);
}

}  // namespace
