// The mode "users" run as a process against the daemon stand-in.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "admcli/testing/admcli-world.h"
#include "rarod/calls.h"

namespace {

using admcli_test::RunCases;
using rarod::CallId;
using rarod_standin::CRarodModel;

// Runs the users commands as processes and compares their output, their exit status and the
// requests the daemon model saw. The helpers build whole records and ready-made checks, so a case
// shows just what is special about it. The checks come in two strengths: nothing was added, or no
// connection was opened at all, which separates errors found on the command line from later ones.
// The last test writes list files and follows an import name by name. A failing command returns
// -1, which arrives as 255.
constexpr int kFailed = 255;  // -1

void Realm(CRarodModel& m) { m.SetResult<CallId::GetDefaultRealmSuffix>({L"EXAMPLE.COM"}); }

// Sets the six fields the cases care about and leaves the rest at their defaults. Records are
// compared as a whole, so a command that changed another field would fail the comparison as well.
rarod::user_info_t User(std::wstring name, std::wstring display, std::uint32_t roles, std::uint32_t flags,
                        std::uint32_t expire, std::wstring vmware = {}) {
  rarod::user_info_t info;
  info.name = std::move(name);
  info.text_b = std::move(display);
  info.vmware_account = std::move(vmware);
  info.roles = roles;
  info.account_flags = flags;
  info.password_never_expires = expire;
  return info;
}

std::function<void(const CRarodModel&)> AddedWith(rarod::user_info_t info, std::wstring password,
                                                  std::wstring confirmation) {
  // Copies the record and both passwords into the check, which runs after this function has
  // returned.
  return [=](const CRarodModel& m) {
    EXPECT_EQ(m.LastRequest<CallId::AddPrincipal>(),
              std::make_tuple(info, rarod::Password(password), rarod::Password(confirmation)));
    // 188 is the call that adds with a random key. It must stay at zero when the plain call, 187,
    // was used.
    EXPECT_EQ(m.CallCount(188), 0u);
  };
}

std::function<void(const CRarodModel&)> NothingAdded() {
  // The sum covers both ways of adding. The process may still have connected, as it does when the
  // user name is missing.
  return [](const CRarodModel& m) { EXPECT_EQ(m.CallCount(187) + m.CallCount(188), 0u); };
}

std::function<void(const CRarodModel&)> NotConnected() {
  // Stronger than NothingAdded: it fails as soon as a connection is opened, and so holds AddUser
  // to checking conflicts before Connect.
  return [](const CRarodModel& m) { EXPECT_TRUE(m.Openings().empty()); };
}

class AdmcliUsers : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so the name is in place when the commands start.
  // The cases write it as "ws-07" in lower case and still expect the account to be found.
  static void SetUpTestSuite() {
    // Accounts of another realm are named by their SID: the computer's name here.
    const auto folder = admcli_test::CWorld::Get().Folder() / "security";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "computer-name") << "WS-07\n";
  }
};

// The first case shows the bits adding up: -a, -o, -V and -R give roles 0x681, -l turns the base
// flags 0x80 into 0xC0, and -p sets the expiry field to 1. With -n instead of -l the flags are
// 0x280. The AD case starts from 0x4, gains 0x2000 through -h and keeps 0x80, because -l is
// skipped with a warning.
TEST_F(AdmcliUsers, AddAndItsOptions) {
  RunCases({
      {"add with rights and flags", {"users", "add", "-u", "Bob", "-w", "pw", "-a", "-o", "-l", "-p", "-V", "-R"}, Realm,
       "Done.\n", "", 0, AddedWith(User(L"bob@EXAMPLE.COM", L"bob@EXAMPLE.COM", 0x681, 0xC0, 1), L"pw", L"pw")},
      {"add without a password prompts twice", {"users", "add", "-u", "bob", "-n"}, Realm,
       "Enter password: \nConfirm password: \nDone.\n", "", 0,
       AddedWith(User(L"bob@EXAMPLE.COM", L"bob@EXAMPLE.COM", 0, 0x280, 0), L"first", L"second"), "first\nsecond\n"},
      {"add with nothing typed", {"users", "add", "-u", "bob"}, Realm, "Enter password: \n",
       "ERROR: <pwd> required. Try -H flag for this command help\n", kFailed, NothingAdded()},
      {"add of an AD user", {"users", "add", "-A", "-u", "ws-07\\root", "-l", "-h"}, Realm,
       "Warning: conflicting options 'ad-user' and 'locked'. Last one will be skipped.\nDone.\n", "", 0,
       AddedWith(User(L"S-1-22-1-0", L"", 0x2004, 0x80, 0), L"", L"")},
      {"add with a random key", {"users", "add", "-r", "-c", "-u", "host/ws1", "-w", "pw"}, Realm,
       "Warning: conflicting options 'randkey' and 'pwd'. Last one will be skipped.\nDone.\n", "", 0,
       [](const CRarodModel& m) {
         // The 0x8 comes from -c. The password given with -w appears nowhere, as the warning
         // announced.
         EXPECT_EQ(std::get<0>(m.LastRequest<CallId::AddRandkeyPrincipal>()),
                   User(L"host/ws1@EXAMPLE.COM", L"host/ws1@EXAMPLE.COM", 0x8, 0x80, 0));
         // Adding with a random key replaces the plain call and does not come on top of it.
         EXPECT_EQ(m.CallCount(187), 0u);
       }},
      {"add with a random key alone warns of nothing", {"users", "add", "-r", "-u", "host/ws2"}, Realm, "Done.\n", "",
       0, [](const CRarodModel& m) { EXPECT_EQ(m.CallCount(188), 1u); }},
      {"add AD user with a random key", {"users", "add", "-A", "-r", "-u", "bob"}, Realm, "",
       "ERROR: Conflicting options 'ad-user' and 'randkey'\n", kFailed, NotConnected()},
      {"add AD user as administrator", {"users", "add", "-A", "-a", "-u", "bob"}, Realm, "",
       "ERROR: Conflicting options 'ad-user' and 'rarod-admin'\n", kFailed, NotConnected()},
      {"add AD user as account operator", {"users", "add", "-A", "-a", "-o", "-u", "bob"}, Realm, "",
       "ERROR: Conflicting options 'ad-user' and 'acc-op'\n", kFailed, NotConnected()},
      {"add administrator with a random key", {"users", "add", "-r", "-a", "-u", "bob"}, Realm, "",
       "ERROR: Conflicting options 'randkey' and 'rarod-admin'\n", kFailed, NotConnected()},
      {"add account operator alone", {"users", "add", "-o", "-u", "bob", "-w", "x"}, Realm, "",
       "ERROR: Cannot set 'acc-op' without 'rarod-admin'\n", kFailed, NotConnected()},
      {"add with an unknown object type", {"users", "add", "-u", "bob", "-w", "x", "-z", "VX"}, Realm, "",
       "ERROR: Unknown type X\n", kFailed, NothingAdded()},
      {"add with object types", {"users", "add", "-u", "bob", "-w", "x", "-z", "VE"}, Realm, "",
       "ERROR: Option 'object-types' cannot be applied: the principal record holds no object types\n", kFailed,
       NothingAdded()},
      {"add without a user", {"users", "add", "-w", "x"}, Realm, "",
       "ERROR: <user> required. Try -H flag for this command help\n", kFailed, NothingAdded()},
      {"add on the backup server", {"users", "add", "-u", "bob", "-w", "x"},
       [](CRarodModel& m) {
         // The realm is still needed, since a setup function replaces Realm in the table instead
         // of adding to it.
         Realm(m);
         m.SetResult<CallId::GetProxyRole>({rarod::host_role_t::BackupServer});
       },
       "", "ERROR: The change is refused: this server is the backup server of a cluster pair. Make it on the master "
           "server.\n",
       kFailed, NothingAdded()},
      {"add refused", {"users", "add", "-u", "bob", "-w", "x"},
       [](CRarodModel& m) {
         Realm(m);
         // Refuses the plain add itself: the daemon's text must reach the user after "ERROR: " and
         // no "Done." may follow.
         m.SetRefusal(187, 9, "password too short");
       },
       "", "ERROR: password too short\n", kFailed, nullptr},
  });
}

TEST_F(AdmcliUsers, OtherCommands) {
  // Makes a setup function that answers each lookup with the given record. The inner function
  // keeps its own copy, as it outlives this call.
  const auto known = [](rarod::user_info_t info) {
    return [info](CRarodModel& m) {
      Realm(m);
      m.SetResult<CallId::GetPrincipalInfo>({info});
    };
  };
  // The role bits are those get-props prints as Yes: 0x1 security administrator, 0x80 account
  // operator, 0x20 download of files and 0x4000 storage administrator. The flag 0x40 is the lock.
  const rarod::user_info_t admin = User(L"alice@EXAMPLE.COM", L"Alice", 0x1 | 0x80 | 0x20 | 0x4000, 0x40 | 0x80, 1,
                                        L"vsphere.local\\alice");
  // An AD user, marked by 0x4, whose account is locked, so that both setting and clearing the lock
  // can be tried on it.
  const rarod::user_info_t adUser = User(L"S-1-22-1-0", L"root", 0x4, 0x80 | 0x40, 0);
  RunCases({
      {"enum", {"users", "enum", "-M", "a*"},
       [](CRarodModel& m) {
         // The listing shows the display text, not the principal name. The non-ASCII letter U+0436
         // must come out as the UTF-8 bytes D0 B6.
         m.SetResult<CallId::EnumPrincipals>({{User(L"a@R", L"Alice \u0436", 0, 0, 0), User(L"b@R", L"bob", 0, 0, 0)}});
       },
       "Alice \xD0\xB6\nbob\nDone.\n", "", 0,
       [](const CRarodModel& m) {
         EXPECT_EQ(m.LastRequest<CallId::EnumPrincipals>(), std::make_tuple(std::wstring(L"a*"), true));
       }},
      {"enum-users of none", {"smarkers", "enum-users"}, nullptr, "Done.\n", "", 0,
       [](const CRarodModel& m) { EXPECT_EQ(std::get<0>(m.LastRequest<CallId::EnumPrincipals>()), L"*"); }},
      {"get-props", {"users", "get-props", "-u", "Alice"}, known(admin),
       "Getting user 'alice@EXAMPLE.COM' properties...\n"
       "Is integrated AD user: No\nIs security administrator: Yes\nIs account operator: Yes\n"
       "Is root security administrator: No\nAllowed to download vm files: Yes\n"
       "Allowed to create scheduled tasks: No\nVm administrator: No\nVm user : No\nNetwork administrator: No\n"
       "Host administrator: No\nStorage administrator: Yes\nAllowed to edit cluster settings: No\n"
       "Readonly admin: No\nIs password never expires: Yes\nIs principal account locked: Yes\n"
       "Is password change at first logon required: No\nAssociated VMWare account: vsphere.local\\alice\n",
       "", 0,
       [](const CRarodModel& m) {
         // "Alice" was completed with the realm before the lookup. get-props asks with true,
         // whereas del and set-props ask with false.
         EXPECT_EQ(m.LastRequest<CallId::GetPrincipalInfo>(), std::make_tuple(std::wstring(L"alice@EXAMPLE.COM"), true));
       }},
      {"del deletes the record, then its marker", {"users", "del", "-u", "alice"}, known(admin), "Done.\n", "", 0,
       [=](const CRarodModel& m) {
         EXPECT_EQ(m.LastRequest<CallId::GetPrincipalInfo>(),
                   std::make_tuple(std::wstring(L"alice@EXAMPLE.COM"), false));
         // The record is passed on exactly as fetched, and the marker is then deleted under the
         // name in that record.
         EXPECT_EQ(std::get<0>(m.LastRequest<CallId::DeletePrincipal>()), admin);
         EXPECT_EQ(m.LastRequest<CallId::DeleteObjectSmarker>(),
                   std::make_tuple(std::wstring(L"alice@EXAMPLE.COM"), rarod::partaker_type_t::User));
       }},
      {"del whose marker stays", {"users", "del", "-u", "alice"},
       [&](CRarodModel& m) {
         // Builds the usual setup and runs it at once, then adds one refusal, for call 98, which
         // deletes the marker. Call 189, which deletes the principal, is still expected once.
         known(admin)(m);
         m.SetRefusal(98, 3, "marker table locked");
       },
       "",
       "ERROR: Principal 'alice@EXAMPLE.COM' was deleted, but its security marker was not: marker table locked\n",
       kFailed, [](const CRarodModel& m) { EXPECT_EQ(m.CallCount(189), 1u); }},
      {"del of an unknown principal", {"users", "del", "-u", "zed"},
       [](CRarodModel& m) {
         Realm(m);
         // Refuses the lookup, call 185. The delete, call 189, must then never be made.
         m.SetRefusal(185, 2, "no such principal");
       },
       "", "ERROR: no such principal\n", kFailed, [](const CRarodModel& m) { EXPECT_EQ(m.CallCount(189), 0u); }},
      {"set-pwd given", {"users", "set-pwd", "-u", "Bob", "-w", "n3w"}, Realm, "Done.\n", "", 0,
       [](const CRarodModel& m) {
         // A password from the command line is sent as its own confirmation.
         EXPECT_EQ(m.LastRequest<CallId::ChangePassword>(),
                   std::make_tuple(std::wstring(L"bob@example.com"), rarod::Password(L"n3w"), rarod::Password(L"n3w")));
       }},
      {"set-pwd typed", {"users", "set-pwd", "-u", "bob"}, Realm, "Enter password: \nConfirm password: \nDone.\n", "",
       0,
       [](const CRarodModel& m) {
         // The two entries differ, and both must arrive: the command does not compare them.
         EXPECT_EQ(m.LastRequest<CallId::ChangePassword>(),
                   std::make_tuple(std::wstring(L"bob@example.com"), rarod::Password(L"a1"), rarod::Password(L"a2")));
       },
       "a1\na2\n"},
      {"set-props changes what is given", {"users", "set-props", "-u", "alice", "-a", "false", "-S", "0", "-d", "1",
                                           "-t", "true", "-l", "false", "-n", "1", "-p", "0", "-v", ""},
       known(admin), "Setting user 'Alice' properties...\nDone.\n", "", 0,
       [](const CRarodModel& m) {
         // Roles start as 0x40A1. -a false takes 0x1 away, -S 0 takes 0x4000 away, -d 1 finds 0x20
         // already set and -t true adds 0x40, which leaves 0xE0. The flags go from 0xC0 through
         // 0x80 to 0x280, the expiry bit is cleared, and -v "" empties the VMware account.
         EXPECT_EQ(std::get<0>(m.LastRequest<CallId::SetPrincipalInfo>()),
                   User(L"alice@EXAMPLE.COM", L"Alice", 0x80 | 0x20 | 0x40, 0x80 | 0x200, 0));
       }},
      {"set-props of an AD user skips its flags", {"users", "set-props", "-u", "ws-07\\root", "-l", "true", "-n",
                                                   "false", "-p", "1", "-a", "1"},
       known(adUser), "Setting user 'root' properties...\nDone.\n",
       "WARNING: flag \"pwd-no-expire\" will be skipped due to inapplicability for AD-users\n"
       "WARNING: flag \"locked\" will be skipped due to inapplicability for AD-users\n",
       0,
       [](const CRarodModel& m) {
         EXPECT_EQ(std::get<0>(m.LastRequest<CallId::GetPrincipalInfo>()), L"S-1-22-1-0");
         // -a still works for an AD user, so 0x4 becomes 0x5. The flags remain 0xC0 and the expiry
         // 0, because the two options that warn change nothing.
         EXPECT_EQ(std::get<0>(m.LastRequest<CallId::SetPrincipalInfo>()), User(L"S-1-22-1-0", L"root", 0x5, 0xC0, 0));
       }},
      {"set-props clears the lock of an AD user", {"users", "set-props", "-u", "ws-07\\root", "-l", "false"},
       known(adUser), "Setting user 'root' properties...\nDone.\n", "", 0,
       [](const CRarodModel& m) {
         // 0xC0 without the lock bit 0x40.
         EXPECT_EQ(std::get<0>(m.LastRequest<CallId::SetPrincipalInfo>()).account_flags, 0x80u);
       }},
      {"set-props without flags writes the record back", {"users", "set-props", "-u", "alice"}, known(admin),
       "Setting user 'Alice' properties...\nDone.\n", "", 0,
       [=](const CRarodModel& m) { EXPECT_EQ(std::get<0>(m.LastRequest<CallId::SetPrincipalInfo>()), admin); }},
      {"set-props with object types", {"users", "set-props", "-u", "alice", "-z", "A"}, known(admin),
       "Setting user 'Alice' properties...\n",
       "ERROR: Option 'object-types' cannot be applied: the principal record holds no object types\n", kFailed,
       [](const CRarodModel& m) { EXPECT_EQ(m.CallCount(186), 0u); }},
      {"set-props with a value no boolean", {"users", "set-props", "-u", "alice", "-a", "maybe"}, known(admin), "",
       "ERROR: the argument ('maybe') for option '--rarod-admin' is invalid. Valid choices are 'on|off', 'yes|no', "
       "'1|0' and 'true|false'\n",
       kFailed, NotConnected()},
  });
}

// Returns the full path, ready to be used as a command argument. An existing file of that name is
// replaced.
std::string Utf16File(const std::string& name, const std::u16string& text) {
  const auto path = admcli_test::CWorld::Get().Folder() / name;
  // Binary mode keeps the bytes as written; a translated line break would put an odd byte into the
  // two-byte text.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  // Low byte first, as UTF-16LE demands: the mark U+FEFF becomes FF FE at the start of the file.
  for (const char16_t c : text) file.put(static_cast<char>(c & 0xFF)).put(static_cast<char>(c >> 8));
  return path.string();
}

TEST_F(AdmcliUsers, Import) {
  // Every line tests one rule: the first is a header and makes no user, "alice,first" counts up to
  // the comma, "b o b" loses its spaces and becomes "bob", the line beginning with a tab yields no
  // name, and "carol" counts although no line break follows.
  const std::string list = Utf16File("list.txt", u"\xFEFFName,Comment\r\nalice,first\r\nb o b\r\n\tnobody\r\ncarol");
  const std::string header = Utf16File("header.txt", u"\xFEFFName\r\n");
  const std::string eightBit = (admcli_test::CWorld::Get().Folder() / "eight.txt").string();
  // The unnamed stream is closed at the end of this statement, so the file is complete before a
  // command reads it.
  std::ofstream(eightBit) << "Name\nalice\nbob\n";
  // Shared between the handler that records the names and the check that reads them afterwards.
  // Both hold a copy of the pointer, so the list lives as long as either does.
  const auto created = std::make_shared<std::vector<std::wstring>>();
  RunCases({
      {"import creates each name, and goes on after a refusal", {"users", "import", "-u", list},
       [created](CRarodModel& m) {
         // Starts empty each time the setup runs, so names from an earlier run cannot reach the
         // check.
         created->clear();
         m.SetHandler<CallId::AddRandkeyPrincipal>([created](const auto& request) {
           const rarod::user_info_t& info = std::get<0>(request);
           // Takes the expected name from the request itself, so what is tested is that the
           // display text equals the name and that the default rights 0x7D60 and flags 0x80 are
           // kept.
           EXPECT_EQ(info, User(info.name, info.name, 0x7D60, 0x80, 0));
           // Recorded before the refusal below, so "bob" is in the list although his creation
           // fails.
           created->push_back(info.name);
           if (info.name == L"bob") throw rarod_standin::CRefusal{4, "principal exists"};
           return std::tuple<>();
         });
       },
       "Parsing user list.\nCreating user \"alice\"\nCreating user \"bob\"\nCreating user \"carol\"\nDone.\n",
       "ERROR: principal exists\n", 0,
       [created](const CRarodModel&) {
         // "carol" after the refused "bob" proves that the import went on, in the order of the
         // file.
         EXPECT_EQ(*created, (std::vector<std::wstring>{L"alice", L"bob", L"carol"}));
       }},
      {"import of a header alone", {"users", "import", "-u", header}, nullptr, "Parsing user list.\nDone.\n", "", 0,
       NothingAdded()},
      {"import of an 8-bit file creates nothing", {"users", "import", "-u", eightBit}, nullptr, "Parsing user list.\n",
       "ERROR: Line 1 of \"" + eightBit +
           "\" ends with a line break that is not UTF-16LE: the user list must be UTF-16LE\n", kFailed,
       NothingAdded()},
      {"import of a missing file", {"users", "import", "-u", "/nonexistent/list.txt"}, nullptr,
       "Parsing user list.\n", "ERROR: Cannot open \"/nonexistent/list.txt\"\n", kFailed, NothingAdded()},
  });
}

}  // namespace
