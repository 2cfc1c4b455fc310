// The registration steps as one transaction against the supervisor, the
// registry and an install folder: a failure injected at each step in turn, with
// what the rollback leaves (registry, files, services) and the order in which
// it undid things; the successful addition and its removal.
#include "authsvc-man/enqueuers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "authsvc-man/authsvc-service.h"
#include "authsvc-man/registration-key.h"
#include "commonlib/error.h"
#include "commonlib/registry.h"
#include "platform/base/errors.h"
#include "platform/service/testing/service_fixture.h"

namespace {

namespace fs = std::filesystem;
using Services::Service_start_type;

// Keeps the traced texts in the order they arrive, since the tests compare the order of the undo
// steps and not just their presence. Add puts its own failure line in the same list.
class Recording_tracer final : public Core::Multilevel_tracer {
 public:
  void trace(int level, const std::wstring& text) override {
    // Texts above level 3 are dropped, so a line a test expects has to be traced at level 3 or
    // below.
    if (level <= 3) lines.push_back(text);
  }
  std::vector<std::wstring> lines;
};

// Writes a keytab where the step says, or fails.
class Fake_maker final : public Authsvc_man::Computer_principal_maker {
 public:
  explicit Fake_maker(bool fail) : m_fail(fail) {}
  void create_computer_principal(std::int32_t, const std::wstring&, const std::wstring& config,
                                 const std::wstring& keytab, const std::wstring&, const ob_str::shredded_wstring&,
                                 const Authsvc_man::Server_config&, bool) override {
    // Holds the steps to their order: the principal step may only run once new_server_add has
    // written the configuration file. Checked before the injected refusal, so a wrong order shows
    // up in the refusal case too.
    if (!fs::exists(fs::path(config))) throw CObError(E_FAIL, "no configuration file", OB_WHERE);
    // Thrown before any keytab is written, so the rollback of this case has only the old keytab to
    // bring back.
    if (m_fail) throw CObError(0x2A, "the server refused", OB_WHERE);
    // Differs from the "old keys" of SetUp, so reading the file tells whether the new keytab or
    // the restored one is in place.
    std::ofstream(fs::path(keytab)) << "new keys";
  }

 private:
  bool m_fail;
};

// A file that cannot be opened reads as an empty string, not as an error. Binary mode keeps "\r\n"
// as written, which the check for the "[libdefaults]" line relies on.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives each test an install folder, a stored principal and service instances for the steps to
// work on. m_scm stays open from SetUp to TearDown, and State and the tests open services through
// it.
class RegistrationSteps : public platform::svc::testing::CServiceFixture {
 protected:
  void SetUp() override {
    m_install = m_root / "install";
    fs::create_directories(m_install / "Kerberos");
    // The link is an entry of the install folder like the others, which is why "authsvc" appears
    // in the expected file lists.
    fs::create_symlink(platform::svc::testing::ProgramFolder() / "kelvo-test-service", m_install / "authsvc");
    CRegistryKey product(L"SOFTWARE\\Orbeline\\Kelvo", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    // A successful add rewrites this value to "old", so finding the full text again proves that a
    // rollback restored it.
    product.SetValue(std::wstring(L"AuthsvcPrincipal"), std::wstring(L"CORP\\old$"));
    // What an earlier registration left: a configuration file and a keytab of
    // id 0, and an instance whose registration is gone (a lost one).
    std::ofstream(m_install / "krb5.0.ini") << "old config";
    // The 0 in both file names is the id Add passes, so the add meets files at the very paths it
    // writes and must keep them for a rollback.
    std::ofstream(m_install / "Kerberos/krb5kt.0") << "old keys";
    m_scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    // The new instance depends on this service; one case deletes it to make the start fail.
    SC_HANDLE eventlog = Install(m_scm, L"Eventlog");
    CloseServiceHandle(eventlog);
    // An instance belongs to this installation by its command line: the quoted program path under
    // the install folder, then the registration id, here 7.
    const std::wstring ours = L"\"" + (m_install.wstring() + L"\\authsvc.exe") + L"\" 7";
    SC_HANDLE lost = CreateServiceW(m_scm, L"authsvc7", L"Kelvo Client Authentication Service for gone",
                                    SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                    SERVICE_ERROR_NORMAL, ours.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(lost, nullptr);
    ASSERT_TRUE(StartServiceW(lost, 0, nullptr));
    // A start request returns before the service runs. Without the wait the steps could meet an
    // instance that is still starting, and the undo lines would no longer be predictable.
    ASSERT_TRUE(WaitForState(lost, SERVICE_RUNNING));
    CloseServiceHandle(lost);
    m_installed.insert(m_installed.begin(), L"authsvc7");
    // Another installation's instance: neither ours nor lost.
    SC_HANDLE other = CreateServiceW(m_scm, L"authsvc3", L"other", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                     SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, L"\"/elsewhere\\authsvc.exe\" 3",
                                     nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    CloseServiceHandle(other);
    m_installed.push_back(L"authsvc3");
    m_config.realm = L"SRV.LOCAL";
    m_config.realms = {{L"SRV.LOCAL", {{L"srv", L""}}}};
  }
  void TearDown() override {
    // The add creates its service itself, so SetUp could not list it; the names have to be in
    // m_installed before the base TearDown runs. A name already there is not added twice.
    for (const auto& name : {L"authsvc", L"authsvc-x"}) {
      if (std::find(m_installed.begin(), m_installed.end(), name) == m_installed.end()) {
        m_installed.insert(m_installed.begin(), name);
      }
    }
    CloseServiceHandle(m_scm);
    CServiceFixture::TearDown();
  }

  // Adds "srv" with a computer principal as the client does; true when it
  // committed.
  bool Add(bool makerFails, const std::shared_ptr<Recording_tracer>& tracer) {
    // Declared outside the try block, so a failed add rolls back on the way out of the function,
    // after the catch has recorded its FAILED line. The tests find the rollback's lines by that
    // marker.
    auto owner = Transact::MakeTransaction(tracer);
    const auto handle = owner->MakeHandle();
    try {
      const std::wstring install = m_install.wstring();
      // Runs first, so its undo runs last: the lost service comes back only after everything the
      // later steps did is undone.
      Enqueuers::remove_lost_services(install, handle, tracer);
      Enqueuers::new_server_add(install, 0, handle, L"srv", m_config, false, tracer);
      Enqueuers::new_server_create_computer_principal(install, 0, handle, L"srv", L"admin", {}, m_config,
                                                      std::make_shared<Fake_maker>(makerFails), tracer);
      Enqueuers::new_server_create_authsvc_service(install, 0, handle, L"srv", false, tracer);
      owner->Commit();
      return true;
    } catch (const CObError& e) {
      // Code 0x2A, for example, is recorded as "FAILED 42".
      tracer->lines.push_back(L"FAILED " + std::to_wstring(e.Code()));
      return false;
    }
  }

  std::wstring Stored() { return Authsvc_man::get_stored_computer_principal(); }
  DWORD State(const wchar_t* name) {
    SC_HANDLE s = OpenServiceW(m_scm, name, SERVICE_QUERY_STATUS);
    // 0 stands for "no such service". It cannot be mistaken for a state, as the Windows states
    // start at 1 (SERVICE_STOPPED).
    if (!s) return 0;
    SERVICE_STATUS st{};
    QueryServiceStatus(s, &st);
    CloseServiceHandle(s);
    return st.dwCurrentState;
  }
  // The lines of the tracer from the first failure on.
  static std::vector<std::wstring> After(const std::vector<std::wstring>& lines, const std::wstring& from) {
    // rfind with position 0 can match only at the start of the line, so this is a prefix test:
    // "FAILED" finds "FAILED 42". With no match the result is empty.
    auto it = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.rfind(from, 0) == 0; });
    return std::vector<std::wstring>(it, lines.end());
  }
  static std::vector<std::wstring> Matching(const std::vector<std::wstring>& lines,
                                            const std::vector<std::wstring>& prefixes) {
    std::vector<std::wstring> out;
    for (const auto& l : lines) {
      for (const auto& p : prefixes) {
        if (l.rfind(p, 0) == 0) {
          out.push_back(l);
          // Leaves the prefix loop, so a line that fits several prefixes is still taken once.
          break;
        }
      }
    }
    return out;
  }
  // The machine as the addition found it.
  void ExpectUnchanged() {
    // The whole authsvc key must be gone, not just registration 0 below it: SetUp makes only the
    // product key, so the add created this one.
    EXPECT_FALSE(Authsvc_man::authsvc_key_exists());
    EXPECT_EQ(Stored(), L"CORP\\old$");
    EXPECT_EQ(Read(m_install / "krb5.0.ini"), "old config");
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(m_install)) files.push_back(e.path().lexically_relative(m_install));
    // Directory iteration has no fixed order. Sorting compares bytes, so the upper-case "Kerberos"
    // comes before "authsvc". The list is exact: one forgotten backup fails the comparison.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"Kerberos", "Kerberos/krb5kt.0", "authsvc", "krb5.0.ini"}));
    // Read without waiting, so the rollback must not return before the service runs again.
    EXPECT_EQ(State(L"authsvc7"), static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(Services::make_service_start_type_provider(L"authsvc7")->get_service_start_type(),
              Service_start_type::auto_start);
    EXPECT_EQ(State(L"authsvc"), 0u);
    EXPECT_EQ(State(L"authsvc3"), static_cast<DWORD>(SERVICE_STOPPED));
  }

  fs::path m_install;
  SC_HANDLE m_scm = nullptr;
  Authsvc_man::Server_config m_config;
};

// All cases run in turn on one machine state, without a new SetUp, so each must leave it as found.
// The case that deletes Eventlog has to stay last, because nothing installs that service again.
TEST_F(RegistrationSteps, AFailureAtEachStepRollsBackNewestFirst) {
  // The lines that show what the rollback did, in the order it did them.
  const std::vector<std::wstring> undoLines = {L"Setting ", L"Starting service", L"Stopping service",
                                               L"Deleting service", L"Function failed"};
  const struct {
    const char* name;
    std::function<void()> inject;
    bool makerFails;
    // Compared exactly. Where the new instance was already created, its stop and deletion come
    // before the three lines that bring authsvc7 back.
    std::vector<std::wstring> undone;
  } cases[] = {
      {"the configuration file cannot be written",
       [this] {
         // A link to a folder that does not exist: no file to back up, none
         // can be made.
         fs::rename(m_install / "krb5.0.ini", m_install / "keep");
         fs::create_symlink("/nonexistent-folder/krb5.0.ini", m_install / "krb5.0.ini");
       },
       false,
       {L"Setting manual start start type for service authsvc7", L"Starting service authsvc7...",
        L"Setting auto start start type for service authsvc7"}},
      {"the server refuses the computer principal", nullptr, true,
       {L"Setting manual start start type for service authsvc7", L"Starting service authsvc7...",
        L"Setting auto start start type for service authsvc7"}},
      {"the instance cannot be created (its name is taken)",
       [this] {
         // The path lies outside the install folder, so the service is not taken for a lost one;
         // only its name collides. No expected line stops or deletes authsvc: the rollback must
         // leave alone a service the add did not create.
         SC_HANDLE s = CreateServiceW(m_scm, L"authsvc", L"taken", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                      SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, L"/elsewhere/x 0", nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
         CloseServiceHandle(s);
       },
       false,
       {L"Setting manual start start type for service authsvc7", L"Starting service authsvc7...",
        L"Setting auto start start type for service authsvc7"}},
      {"the instance does not start (what it depends on is gone)",
       [this] {
         // The instance is created before its start fails, so this is the case whose rollback has
         // a service to delete.
         SC_HANDLE s = OpenServiceW(m_scm, L"Eventlog", SERVICE_ALL_ACCESS);
         DeleteService(s);
         CloseServiceHandle(s);
       },
       false,
       {L"Stopping service authsvc...", L"Deleting service authsvc...",
        L"Setting manual start start type for service authsvc7", L"Starting service authsvc7...",
        L"Setting auto start start type for service authsvc7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.inject) c.inject();
    const auto tracer = std::make_shared<Recording_tracer>();
    ASSERT_FALSE(Add(c.makerFails, tracer));
    // "Function failed" is among the prefixes but in no expected list, so such a line during the
    // rollback fails the case.
    const auto undone = Matching(After(tracer->lines, L"FAILED"), undoLines);
    EXPECT_EQ(undone, c.undone);
    // Put back what the injection changed, then the machine is as it was.
    if (fs::is_symlink(m_install / "krb5.0.ini")) {
      // The condition asks is_symlink because exists would follow the link to the missing folder
      // and answer false. The file kept aside then returns with its old content.
      fs::remove(m_install / "krb5.0.ini");
      fs::rename(m_install / "keep", m_install / "krb5.0.ini");
    }
    if (SC_HANDLE s = OpenServiceW(m_scm, L"authsvc", SERVICE_ALL_ACCESS)) {
      // Removes the service that took the name, as ExpectUnchanged requires that no authsvc
      // exists.
      DeleteService(s);
      CloseServiceHandle(s);
    }
    ExpectUnchanged();
  }
}

// The parts build on each other: the removal rolled back needs the committed add, and the
// committed removal needs what that rollback restored.
TEST_F(RegistrationSteps, AnAdditionCommitsThenARemovalAndItsRollback) {
  const auto tracer = std::make_shared<Recording_tracer>();
  ASSERT_TRUE(Add(false, tracer));
  EXPECT_EQ(Authsvc_man::get_registration_info_server(L"0"), L"srv");
  // The stored "CORP\\old$" named no plain host: its host name replaced it.
  EXPECT_EQ(Stored(), L"old");
  EXPECT_EQ(Read(m_install / "Kerberos/krb5kt.0"), "new keys");
  EXPECT_NE(Read(m_install / "krb5.0.ini").find("[libdefaults]\r\n"), std::string::npos);
  EXPECT_TRUE(platform::svc::testing::WaitFor([&] { return State(L"authsvc") == SERVICE_RUNNING; }));
  // The lost instance was deleted at commit; another installation's stays.
  EXPECT_TRUE(platform::svc::testing::WaitFor([&] { return State(L"authsvc7") == 0; }));
  EXPECT_EQ(State(L"authsvc3"), static_cast<DWORD>(SERVICE_STOPPED));
  // No backup is left behind.
  for (const auto& e : fs::recursive_directory_iterator(m_install)) {
    EXPECT_EQ(e.path().string().find(".bak"), std::string::npos) << e.path();
  }
  // Id 0 is taken by "srv", so the next one is 1.
  EXPECT_EQ(Enqueuers::get_new_server_id(), 1);
  EXPECT_EQ(Enqueuers::get_server_id_by_name(L"SRV"), 0);

  // A removal that fails after its steps puts everything back.
  {
    // Never committed: the rollback runs when owner goes at the closing brace. The checks inside
    // the block see the removal done, those after it see it undone.
    auto owner = Transact::MakeTransaction(tracer);
    Enqueuers::remove_server_by_name(m_install.wstring(), L"Srv", owner->MakeHandle(), tracer);
    // Holds whether the removal took only registration 0 or the whole authsvc key with it.
    EXPECT_FALSE(Authsvc_man::authsvc_key_exists() && Authsvc_man::registration_key_exists(L"0"));
    EXPECT_FALSE(fs::exists(m_install / "krb5.0.ini"));
    EXPECT_FALSE(fs::exists(m_install / "Kerberos/krb5kt.0"));
    // Stopped but still present: before the commit the service must remain, or the rollback would
    // have nothing to start again.
    EXPECT_EQ(State(L"authsvc"), static_cast<DWORD>(SERVICE_STOPPED));
  }
  EXPECT_EQ(Authsvc_man::get_registration_info_server(L"0"), L"srv");
  EXPECT_EQ(Read(m_install / "Kerberos/krb5kt.0"), "new keys");
  EXPECT_NE(Read(m_install / "krb5.0.ini").find("[libdefaults]"), std::string::npos);
  EXPECT_EQ(State(L"authsvc"), static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(Services::make_service_start_type_provider(L"authsvc")->get_service_start_type(),
            Service_start_type::auto_start);

  // The removal committed.
  {
    auto owner = Transact::MakeTransaction(tracer);
    Enqueuers::remove_server_by_name(m_install.wstring(), L"srv", owner->MakeHandle(), tracer);
    owner->Commit();
  }
  EXPECT_FALSE(Authsvc_man::registration_key_exists(L"0"));
  EXPECT_TRUE(platform::svc::testing::WaitFor([&] { return State(L"authsvc") == 0; }));
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(m_install)) files.push_back(e.path().lexically_relative(m_install));
  std::sort(files.begin(), files.end());
  // The "old config" and "old keys" files do not come back: the add's commit dropped their
  // backups, and the removal took the files that replaced them.
  EXPECT_EQ(files, (std::vector<std::string>{"Kerberos", "authsvc"}));
  try {
    Enqueuers::get_server_id_by_name(L"srv");
    FAIL();
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), static_cast<int>(ERROR_NOT_FOUND));
  }
}

}  // namespace

namespace {

// Creates the instances directly instead of through Add, so no registration key exists at first
// and two services can share id 0.
TEST_F(RegistrationSteps, InstancesOfAnIdLostOnesAndStatesToRestore) {
  const std::wstring ours = L"\"" + (m_install.wstring() + L"\\authsvc.exe") + L"\" 0";
  for (const wchar_t* name : {L"authsvc0", L"authsvc-abc"}) {
    SC_HANDLE s = CreateServiceW(m_scm, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                 SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, ours.c_str(), nullptr, nullptr, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(s, nullptr);
    CloseServiceHandle(s);
    m_installed.insert(m_installed.begin(), name);
  }
  // Existence holds with one or more instances of the id, whereas the name lookup below needs
  // exactly one: two give E_UNEXPECTED, none gives ERROR_NOT_FOUND.
  EXPECT_TRUE(Enqueuers::authsvc_service_exists(0, m_install.wstring()));
  EXPECT_FALSE(Enqueuers::authsvc_service_exists(3, m_install.wstring()));  // another installation's
  try {
    Enqueuers::get_existing_authsvc_service_name(0, m_install.wstring());
    FAIL();
  } catch (const CObError& e) {
    // Code() is signed, so 0x8000FFFF comes back as -2147418113; the cast makes it comparable with
    // the unsigned literal.
    EXPECT_EQ(static_cast<std::uint32_t>(e.Code()), 0x8000FFFFu);
  }
  try {
    Enqueuers::get_existing_authsvc_service_name(5, m_install.wstring());
    FAIL();
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), static_cast<int>(ERROR_NOT_FOUND));
  }
  // Without registrations every instance of this installation is lost, in the
  // order the system lists them; a registration protects its own.
  const auto tracer = std::make_shared<Recording_tracer>();
  // "authsvc-abc" precedes "authsvc0" because '-' sorts before '0'. The other installation's
  // authsvc3 must not appear.
  EXPECT_EQ(Enqueuers::find_lost_services(Enqueuers::authsvc_binary_path(m_install.wstring()), tracer),
            (std::vector<std::wstring>{L"authsvc-abc", L"authsvc0", L"authsvc7"}));
  // The key's name, 7, equals the id at the end of authsvc7's command line, which takes that
  // instance off the list.
  CRegistryKey(L"SOFTWARE\\Orbeline\\Kelvo\\authsvc\\7", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true)
      .SetValue(std::wstring(L"AuthsvcInfoServer"), std::wstring(L"gone.example"));
  // Also shows that the search accepts a null tracer. The line looked for next can therefore only
  // stem from the first search.
  EXPECT_EQ(Enqueuers::find_lost_services(Enqueuers::authsvc_binary_path(m_install.wstring()), nullptr),
            (std::vector<std::wstring>{L"authsvc-abc", L"authsvc0"}));
  EXPECT_NE(std::find(tracer->lines.begin(), tracer->lines.end(), L"Lost service found: authsvc7"),
            tracer->lines.end());

  const auto controller = Services::make_service_state_controller(L"authsvc0", nullptr);
  try {
    // 9 is beyond the Windows service states, which end at 7; a state that cannot be set is
    // refused with E_NOTIMPL.
    Enqueuers::set_service_state(static_cast<Services::Service_state>(9), controller);
    FAIL();
  } catch (const CObError& e) {
    EXPECT_EQ(static_cast<std::uint32_t>(e.Code()), 0x80004001u);
  }
  // A paused instance is started again, then the pause fails: a rollback only
  // logs that.
  EXPECT_THROW(Enqueuers::set_service_state(Services::Service_state::paused, controller), CObError);
  EXPECT_EQ(State(L"authsvc0"), static_cast<DWORD>(SERVICE_RUNNING));
  // A pending state stands for the state it leads to: stop_pending stops the instance, which the
  // failed pause left running, and returns once it is stopped.
  Enqueuers::set_service_state(Services::Service_state::stop_pending, controller);
  EXPECT_EQ(State(L"authsvc0"), static_cast<DWORD>(SERVICE_STOPPED));
}

}  // namespace
