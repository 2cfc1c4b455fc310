// The marker commands run as processes against the daemon stand-in.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "admcli/testing/admcli-world.h"
#include "rarod/calls.h"

namespace {

using admcli_test::RunCases;
using rarod::CallId;
using rarod::partaker_type_t;
using rarod_standin::CRarodModel;

// The program ends with -1, but a process status keeps only the low eight bits, so the test sees
// 255.
constexpr int kFailed = 255;  // -1

// The data has gaps on purpose of the cases below: no category has bit 4 and no level has number
// 7, so both print as plain numbers. Two categories differ only in letter case, which shows that
// names are matched exactly.
void ScriptMarkers(CRarodModel& m) {
  const std::vector<rarod::smarker_info_t> levels = {{1, L"Public", L"for all", 0}, {3, L"Secret", L"", 0}};
  m.SetResult<CallId::EnumSmarkerLevels>({levels});
  // "enum" reads its levels through this second call, so both calls get the same list and any
  // command can run on this script.
  m.SetResult<CallId::EnumSmarkerLevelsEx>({levels});
  m.SetResult<CallId::EnumSmarkerCategories>(
      {{{1, L"Finance", L"money", 0x0000FF}, {2, L"finance", L"", 0x00FF00}, {8, L"HR", L"people", 0x123456}}});
}

// Each case gives a title, the arguments, a function that prepares the model or null, the expected
// output, the expected error text, the exit status and a check of the model afterwards. Cases that
// must stop early count the requests: in the add-cat cases 88 is the number of the create call,
// and a count of 0 proves that nothing was sent.
TEST(AdmcliSmarkers, CategoriesAndLevels) {
  constexpr char kNoName[] = "ERROR: Category name can not be empty. Please use -n <name> or --name <name>.\n";
  constexpr char kBadColor[] =
      "ERROR: Category color is incorrect. Please use -c <RRGGBB> or --color <RRGGBB> (in hex notation).\n";
  RunCases({
      {"add-cat converts the colour", {"smarkers", "add-cat", "-n", "Legal", "-c", "ff0000"}, nullptr,
       "Category 'Legal' added.\n", "", 0,
       [](const CRarodModel& m) {
         // Red is the lowest byte, so ff0000 arrives as 255. The id is 0 and the description
         // empty, as neither was given.
         EXPECT_EQ(std::get<0>(m.LastRequest<CallId::CreateSmarkerCategory>()),
                   (rarod::smarker_info_t{0, L"Legal", L"", 255}));
       }},
      {"add-cat without a colour", {"smarkers", "add-cat", "-n", "Legal"}, nullptr, "", kBadColor, kFailed,
       [](const CRarodModel& m) { EXPECT_EQ(m.CallCount(88), 0u); }},
      {"add-cat black", {"smarkers", "add-cat", "-n", "Legal", "-c", "000000"}, nullptr, "",
       "ERROR: Category color 000000 is not allowed.\n", kFailed,
       [](const CRarodModel& m) { EXPECT_EQ(m.CallCount(88), 0u); }},
      {"add-cat without a name", {"smarkers", "add-cat", "-c", "ff0000"}, nullptr, "", kNoName, kFailed,
       [](const CRarodModel& m) { EXPECT_EQ(m.CallCount(88), 0u); }},
      {"add-cat refused", {"smarkers", "add-cat", "-n", "HR", "-c", "00FF00", "-d", "dup"},
       [](CRarodModel& m) { m.SetRefusal(88, 5, "category exists"); }, "", "ERROR: category exists\n", kFailed,
       nullptr},
      {"del-cat by exact name", {"smarkers", "del-cat", "-n", "finance"}, ScriptMarkers,
       "Category 'finance' deleted.\n", "", 0,
       [](const CRarodModel& m) { EXPECT_EQ(std::get<0>(m.LastRequest<CallId::DeleteSmarkerCategory>()), 2u); }},
      {"del-cat of a name in another case", {"smarkers", "del-cat", "-n", "FINANCE"}, ScriptMarkers, "",
       "ERROR: Category with given name was not found.\n", kFailed,
       [](const CRarodModel& m) { EXPECT_EQ(m.CallCount(89), 0u); }},
      {"upd-cat with only the old name sends it unchanged", {"smarkers", "upd-cat", "-o", "HR", "-d", ""},
       ScriptMarkers, "Category updated.\n", "", 0,
       [](const CRarodModel& m) {
         // An explicit empty -d counts as not given: "people" survives, and the record goes back
         // exactly as it was read.
         EXPECT_EQ(std::get<0>(m.LastRequest<CallId::UpdateSmarkerCategory>()),
                   (rarod::smarker_info_t{8, L"HR", L"people", 0x123456}));
       }},
      {"upd-cat changes what is given", {"smarkers", "upd-cat", "-o", "HR", "-n", "Staff", "-c", "0000ff"},
       ScriptMarkers, "Category updated.\n", "", 0,
       [](const CRarodModel& m) {
         // The id 8 and the description come from the record that was read, while the name and
         // colour come from the options. Blue is the highest byte, so 0000ff is 0xFF0000.
         EXPECT_EQ(std::get<0>(m.LastRequest<CallId::UpdateSmarkerCategory>()),
                   (rarod::smarker_info_t{8, L"Staff", L"people", 0xFF0000}));
       }},
      {"upd-cat without the old name", {"smarkers", "upd-cat", "-n", "X"}, ScriptMarkers, "",
       "ERROR: Old category name can not be empty. Please use -o <name> or --oldname <name>.\n", kFailed, nullptr},
      {"upd-lev renames and keeps the rest", {"smarkers", "upd-lev", "-o", "Public", "-n", "Open"}, ScriptMarkers,
       "Level 'Public' renamed to 'Open'.\n", "", 0,
       [](const CRarodModel& m) {
         // Only the name differs from the scripted level; a lost "for all" would mean that the
         // command sent a fresh record instead of the one it read.
         EXPECT_EQ(std::get<0>(m.LastRequest<CallId::UpdateSmarkerLevelDetails>()),
                   (rarod::smarker_info_t{1, L"Open", L"for all", 0}));
       }},
      {"upd-lev without a new name reads no level", {"smarkers", "upd-lev", "-o", "Public"}, ScriptMarkers, "",
       "ERROR: New level name can not be empty. Please use -n <name> or --newname <name>.\n", kFailed,
       [](const CRarodModel& m) { EXPECT_EQ(m.CallCount(85), 0u); }},
      {"upd-lev of an unknown level", {"smarkers", "upd-lev", "-o", "Top", "-n", "X"}, ScriptMarkers, "",
       "ERROR: Level with given name was not found.\n", kFailed, nullptr},
      {"enum", {"smarkers", "enum"}, ScriptMarkers,
       "\t\tLEVELS\nnumber\tname\tdescription\n1\tPublic\tfor all\n3\tSecret\t\n\n\t\tCATEGORIES\nnumber\tname\t"
       "description\n0\tNo categories\n1\tFinance\tmoney\n2\tfinance\t\n8\tHR\tpeople\nDone.\n",
       "", 0, [](const CRarodModel& m) { EXPECT_EQ(m.CallCount(85), 0u); }},
      {"add-cat help lists the connection options first", {"smarkers", "add-cat", "-H"}, nullptr,
       "add security marker category:\n"
       "  -i [ --rarod ] arg (=from config)     authorization server as host[:port]\n"
       "  -k [ --kerb-login ] arg (=from config)\n"
       "                                        kerberos login\n"
       "  -s [ --kerb-pwd ] arg (=from config)  kerberos password\n"
       "  -f [ --read-cfg ] arg (=admcli.cfg)   read config from <path>\n"
       "  -H [ --cmd-help ]                     print argument list for this command\n"
       "  -n [ --name ] arg                     category name\n"
       "  -d [ --description ] arg              category description\n"
       "  -c [ --color ] arg                    category color\n\n",
       "", 0, [](const CRarodModel& m) { EXPECT_TRUE(m.Openings().empty()); }},
      {"enum of an empty daemon", {"smarkers", "enum"}, nullptr,
       "\t\tLEVELS\nnumber\tname\tdescription\n\n\t\tCATEGORIES\nnumber\tname\tdescription\n0\tNo categories\n"
       "Done.\n",
       "", 0, nullptr},
  });
}

// Covers reading and writing markers of single objects and of whole types, the translation of user
// names, and the early stops, which are proved by the absence of connections or set requests.
TEST(AdmcliSmarkers, ObjectMarkers) {
  // The password is on the command line here, so the cases that use this list do not stop at a
  // prompt.
  const std::vector<std::string> vc = {"-v", "vc1", "-u", "admin", "-w", "pw"};
  // Takes the arguments by value so that it can append the vCenter options and return the result;
  // the case keeps its own full list.
  const auto with = [&](std::vector<std::string> args) {
    args.insert(args.end(), vc.begin(), vc.end());
    return args;
  };
  // Accounts of another realm are named by their SID: the computer's name here.
  std::filesystem::create_directories(admcli_test::CWorld::Get().Folder() / "security");
  // The folder has to exist first, because a file stream does not create it. The stream is a
  // temporary and closes at the end of this statement, so the name is fully written before a
  // command runs. The case below types "ws-07" for "WS-07": letter case does not matter there.
  std::ofstream(admcli_test::CWorld::Get().Folder() / "security" / "computer-name") << "WS-07\n";
  const auto realm = [](CRarodModel& m) {
    ScriptMarkers(m);
    m.SetResult<CallId::GetDefaultRealmSuffix>({L"EXAMPLE.COM"});
  };
  // Besides the normal paths, the list has a command that fails while its options are parsed
  // ("high" as a level, no connection opened) and one where the daemon reports that it is a backup
  // server (an error and no set request).
  RunCases({
      {"get of every VM", {"smarkers", "get", "-t", "VM"},
       [](CRarodModel& m) {
         // Without the lists the rows would show bare numbers in place of "Secret" and "Finance,
         // HR".
         ScriptMarkers(m);
         // vm-1 has level 3, friends 1 and categories 9, which is 1 + 8, and so prints Secret, Yes
         // and "Finance, HR". Level 7 of vm-2 has no name and stays a number, and its empty set
         // prints as "No categories".
         m.SetResult<CallId::GetObjectsSmarkers>(
             {{{L"vm-1", partaker_type_t::VirtualMachine, 3, 1, 9}, {L"vm-2", partaker_type_t::VirtualMachine, 7, 0, 0}}});
       },
       "type\tobject\t\tlevel\t\tfriends\t\tcategories\n  V\tvm-1\tSecret\tYes\tFinance, HR\n  V\tvm-2\t7\tNo\tNo "
       "categories\n\nDone.\n",
       "", 0,
       [](const CRarodModel& m) {
         // "VM" was typed and only its first letter is used. With no -o the request is the one for
         // a whole type.
         EXPECT_EQ(std::get<0>(m.LastRequest<CallId::GetObjectsSmarkers>()), partaker_type_t::VirtualMachine);
       }},
      {"get of one user by SID", {"smarkers", "get", "-t", "U", "-o", "ws-07\\root"},
       [&](CRarodModel& m) {
         realm(m);
         // Categories 5 is 1 + 4. Only 1 has a name, so the row ends in "Finance, 4".
         m.SetResult<CallId::GetObjectSmarker>({{1, 0, 5}});
       },
       "type\tobject\t\tlevel\t\tfriends\t\tcategories\n  U\tS-1-22-1-0\tPublic\tNo\tFinance, 4\n\nDone.\n", "", 0,
       [](const CRarodModel& m) {
         // The request must carry the resolved SID and not the account name that was typed.
         EXPECT_EQ(m.LastRequest<CallId::GetObjectSmarker>(),
                   std::make_tuple(std::wstring(L"S-1-22-1-0"), partaker_type_t::User));
       }},
      {"get of a user of the realm", {"smarkers", "get", "-t", "U", "-o", "Bob"}, realm,
       "type\tobject\t\tlevel\t\tfriends\t\tcategories\n  U\tbob@EXAMPLE.COM\t0\tNo\tNo categories\n\nDone.\n", "", 0,
       nullptr},
      {"get of an unknown account", {"smarkers", "get", "-t", "U", "-o", "ELSEWHERE\\nobody"}, realm, "",
       "ERROR: No mapping between account names and security IDs was done\n", kFailed,
       [](const CRarodModel& m) { EXPECT_EQ(m.CallCount(95), 0u); }},
      {"get without a type connects to nothing", {"smarkers", "get"}, nullptr, "",
       "ERROR: <object-type> required. Try -H flag for this command help\n", kFailed,
       [](const CRarodModel& m) { EXPECT_TRUE(m.Openings().empty()); }},
      {"set sends the categories given", with({"smarkers", "set", "-t", "V", "-o", "vm-1", "-c", "1", "-c", "4"}),
       nullptr, "Done.\n", "", 0,
       [](const CRarodModel& m) {
         // Checks every part of the request in order: vCenter logon, object id, type and marker.
         const auto request = m.LastRequest<CallId::SetObjectSmarker>();
         EXPECT_EQ(std::get<0>(request).host, L"vc1");
         EXPECT_EQ(std::get<0>(request).password, rarod::Password(L"pw"));
         EXPECT_EQ(std::get<1>(request), L"vm-1");
         EXPECT_EQ(std::get<2>(request), partaker_type_t::VirtualMachine);
         // -c 1 -c 4 are joined to 5. Level and friends were not given, so both stay -1, the value
         // for "unchanged".
         EXPECT_EQ(std::get<3>(request), (rarod::smarker_t{-1, -1, 5}));
         // Since categories were given, the object's current marker must not be read first.
         EXPECT_EQ(m.CallCount(95), 0u);
       }},
      {"set without categories keeps the object's", with({"smarkers", "set", "-t", "S", "-o", "ds-1", "-l", "3",
                                                          "-e", "true"}),
       [](CRarodModel& m) { m.SetResult<CallId::GetObjectSmarker>({{1, 0, 6}}); }, "Done.\n", "", 0,
       [](const CRarodModel& m) {
         // The model reports categories 6, and they come back untouched because no -c was given.
         // The level is the 3 that was typed, not the 1 that was read, and 16 is the friends bit
         // of a datastore.
         EXPECT_EQ(std::get<3>(m.LastRequest<CallId::SetObjectSmarker>()), (rarod::smarker_t{3, 16, 6}));
       }},
      {"set friends of a VLAN is skipped", with({"smarkers", "set", "-t", "N", "-o", "10", "-e", "1", "-c", "2"}),
       nullptr, "Done.\n", "The flag 'friends' is not allowed for VLANs and users. Will be skipped.\n", 0,
       [](const CRarodModel& m) {
         // friends is -1 and not 0: the refused flag leaves the stored value alone, while the
         // category is still sent and the exit status is 0.
         EXPECT_EQ(std::get<3>(m.LastRequest<CallId::SetObjectSmarker>()), (rarod::smarker_t{-1, -1, 2}));
       }},
      {"set friends false of a switch", with({"smarkers", "set", "-t", "D", "-o", "sw", "-e", "false", "-c", "2"}),
       nullptr, "Done.\n", "", 0,
       [](const CRarodModel& m) {
         // An explicit false is sent as 0, which differs from the -1 of an option that was not
         // given.
         EXPECT_EQ(std::get<3>(m.LastRequest<CallId::SetObjectSmarker>()), (rarod::smarker_t{-1, 0, 2}));
       }},
      {"set prompts for the vCenter password",
       {"smarkers", "set", "-t", "A", "-o", "00:11", "-e", "1", "-c", "1", "-v", "vc1", "-u", "admin"}, nullptr,
       "Enter password: \nDone.\n", "", 0,
       [](const CRarodModel& m) {
         const auto request = m.LastRequest<CallId::SetObjectSmarker>();
         // No -w was given, so the password is the line fed to the standard input, the last field
         // of this case, without its line end.
         EXPECT_EQ(std::get<0>(request).password, rarod::Password(L"typed"));
         // The friends bit of a network adapter is 1, unlike the 16 of a datastore.
         EXPECT_EQ(std::get<3>(request), (rarod::smarker_t{-1, 1, 1}));
       },
       "typed\n"},
      {"set without a vCenter", {"smarkers", "set", "-t", "V", "-o", "vm-1", "-c", "1"}, nullptr, "",
       "ERROR: <vc> required. Try -H flag for this command help\n", kFailed,
       [](const CRarodModel& m) { EXPECT_EQ(m.CallCount(96), 0u); }},
      {"set with a level no number", with({"smarkers", "set", "-t", "V", "-o", "vm-1", "-l", "high"}), nullptr, "",
       "ERROR: the argument ('high') for option '--level' is invalid\n", kFailed,
       [](const CRarodModel& m) { EXPECT_TRUE(m.Openings().empty()); }},
      {"set refused on the backup server", with({"smarkers", "set", "-t", "V", "-o", "vm-1", "-c", "1"}),
       [](CRarodModel& m) { m.SetResult<CallId::GetProxyRole>({rarod::host_role_t::BackupServer}); }, "",
       "ERROR: The change is refused: this server is the backup server of a cluster pair. Make it on the master "
       "server.\n",
       kFailed, [](const CRarodModel& m) { EXPECT_EQ(m.CallCount(96), 0u); }},
  });
}

// Covers the stored option texts, including the difference between an empty and an absent one, and
// the report of conflicts. An unknown type letter and an extra-sett without options must both end
// before a connection is opened.
TEST(AdmcliSmarkers, TrumpsSettingsAndCheck) {
  const std::vector<std::string> vc = {"-v", "vc1", "-u", "admin", "-w", "pw"};
  const auto with = [&](std::vector<std::string> args) {
    args.insert(args.end(), vc.begin(), vc.end());
    return args;
  };
  // Returns a function that prepares the model later, so the pointer is captured by value; the
  // parameter itself is gone by then. The callers pass string literals, which stay valid.
  const auto trumps = [](const wchar_t* value) {
    return [value](CRarodModel& m) { m.SetResult<CallId::GetOptions>({{{L"SMarkerTrumps", value}}}); };
  };
  // The record is copied into the returned function for the same reason. The marker lists are
  // added because the report prints names. In {vm-1, 'V', 3, 1, 1, web} the numbers are level,
  // friendship bits and categories, and the report shows "web", not "vm-1". Categories 12 is 4 + 8
  // and prints "4, HR"; the type 'H' is not known and prints as "Unknown type H".
  const auto conflict = [](rarod::smarker_conflict_t c) {
    return [c](CRarodModel& m) {
      ScriptMarkers(m);
      m.SetResult<CallId::CheckSmarkersConsistency>({{c}});
    };
  };
  RunCases({
      {"set-trumps keeps the text as typed", {"partakers", "set-trumps", "-t", "VEV"}, nullptr, "Done.\n", "", 0,
       [](const CRarodModel& m) {
         // The repeated V is neither refused nor removed: the stored text is exactly the typed
         // one.
         EXPECT_EQ(std::get<0>(m.LastRequest<CallId::SetOptions>()),
                   (std::vector<rarod::option_t>{{L"SMarkerTrumps", L"VEV"}}));
       }},
      {"set-trumps without types stores none", {"options", "set-trumps"}, nullptr, "Done.\n", "", 0,
       [](const CRarodModel& m) {
         // Leaving out -t still writes the option, with an empty text, and so clears an earlier
         // list.
         EXPECT_EQ(std::get<0>(m.LastRequest<CallId::SetOptions>()),
                   (std::vector<rarod::option_t>{{L"SMarkerTrumps", L""}}));
       }},
      {"set-trumps help names the types", {"options", "set-trumps", "-H"}, nullptr,
       "set partaker types which ignore security marker:\n"
       "  -i [ --rarod ] arg (=from config)     authorization server as host[:port]\n"
       "  -k [ --kerb-login ] arg (=from config)\n"
       "                                        kerberos login\n"
       "  -s [ --kerb-pwd ] arg (=from config)  kerberos password\n"
       "  -f [ --read-cfg ] arg (=admcli.cfg)   read config from <path>\n"
       "  -H [ --cmd-help ]                     print argument list for this command\n"
       "  -t [ --object-types ] ADENSUV         where:\n"
       "                                           'A' - Network Adapter\n"
       "                                           'D' - DVSwitch\n"
       "                                           'E' - Hypervisor\n"
       "                                           'N' - VLAN\n"
       "                                           'S' - Datastore\n"
       "                                           'U' - User\n"
       "                                           'V' - Virtual Machine\n"
       "                                           \"\" - for neither\n\n",
       "", 0, nullptr},
      {"set-trumps of an unknown type", {"smarkers", "set-trumps", "-t", "VX"}, nullptr, "",
       "ERROR: Unknown type X\n", kFailed, [](const CRarodModel& m) { EXPECT_TRUE(m.Openings().empty()); }},
      {"get-trumps", {"smarkers", "get-trumps"}, trumps(L"VE"), "Virtual Machine, Hypervisor\nDone.\n", "", 0,
       [](const CRarodModel& m) {
         // Exactly one option is asked for by name, not the whole set.
         EXPECT_EQ(std::get<0>(m.LastRequest<CallId::GetOptions>()), (std::vector<std::wstring>{L"SMarkerTrumps"}));
       }},
      {"get-trumps of an empty value", {"options", "get-trumps"}, trumps(L""), "\nDone.\n", "", 0, nullptr},
      {"get-trumps of no option", {"partakers", "get-trumps"}, nullptr, "None\nDone.\n", "", 0, nullptr},
      {"extra-sett sends what is given", {"smarkers", "extra-sett", "-r", "1", "-c", "false"}, nullptr, "Done.\n", "",
       0,
       [](const CRarodModel& m) {
         // -r was typed before -c, yet the category switch comes first, because the command
         // follows its own table. The level switch was not given and must not appear. The values
         // are stored as "0" and "1", whichever form was typed.
         EXPECT_EQ(std::get<0>(m.LastRequest<CallId::SetOptions>()),
                   (std::vector<rarod::option_t>{{L"SmcAcctrl", L"0"}, {L"AddRouteToProtectedNetwork", L"1"}}));
       }},
      {"extra-sett without options connects to nothing", {"smarkers", "extra-sett"}, nullptr, "Done.\n", "", 0,
       [](const CRarodModel& m) { EXPECT_TRUE(m.Openings().empty()); }},
      {"check without conflicts", with({"smarkers", "check", "-m", "vm-9"}), nullptr, "No confilct found.\n", "", 0,
       [](const CRarodModel& m) {
         // The logon and the VM id must both reach the request. The case with no -m further down
         // expects an empty id there, not the word "all" from the help.
         const auto request = m.LastRequest<CallId::CheckSmarkersConsistency>();
         EXPECT_EQ(std::get<0>(request).user, L"admin");
         EXPECT_EQ(std::get<1>(request), L"vm-9");
       }},
      {"check prints each conflict",
       with({"smarkers", "check"}),
       conflict({{L"vm-1", 'V', 3, 1, 1, L"web"}, {L"ds-1", 'S', 1, 0, 12, L"store"}}),
       "Found conflicts:\n---\nsubject Virtual Machine: web, level: Secret, categories: Finance\nobject Datastore: "
       "store, level: Public, categories: 4, HR\nsubject friendship: Yes\n\nDone.\n",
       "", 0,
       [](const CRarodModel& m) { EXPECT_EQ(std::get<1>(m.LastRequest<CallId::CheckSmarkersConsistency>()), L""); }},
      {"check of a switch subject has no friendship", with({"smarkers", "check"}),
       conflict({{L"sw", 'D', 1, 64, 0, L"dvs"}, {L"h", 'H', 3, 0, 0, L"srv"}}),
       "Found conflicts:\n---\nsubject DVSwitch: dvs, level: Public, categories: No categories\nobject Unknown type "
       "H: srv, level: Secret, categories: No categories\nsubject friendship: No\n\nDone.\n",
       "", 0, nullptr},
      {"check refused", with({"smarkers", "check"}), [](CRarodModel& m) { m.SetRefusal(101, 4, "vc unreachable"); },
       "", "ERROR: vc unreachable\n", kFailed, nullptr},
  });
}

}  // namespace
