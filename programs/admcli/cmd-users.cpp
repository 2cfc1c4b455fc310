// The mode "users": the principals the daemon keeps, their rights and flags, their
// passwords, and principals made from a list file.
#include "admcli/command-table.h"
#include "admcli/common-admcli.h"
#include "admcli/console.h"
#include "admcli/option-checks.h"
#include "admcli/registry.h"
#include "admcli/tables.h"
#include "admcli/users.h"
#include "cmid/cmid.h"
#include "platform/base/errors.h"

namespace admcli {
namespace {

// Carries out the user commands by filling or fetching a principal record, changing its bits and
// handing it to a cmid call. The name typed by the user is resolved or normalized first, since the
// later calls work on that form; import alone sends names as listed. Adding checks its options
// before it connects, whereas the other commands find the connection already made. The 0x4 role
// bit set when an AD user is added is what set-props later reads to decide which flags apply.
// Errors leave a handler as exceptions, except for single refusals during an import.
constexpr char kSetPropsHelp[] =
    "sets principal`s expire policy, locked\\unlocked state, administrative rights, associated VMware account and is "
    "password change not required at first logon option";
constexpr char kGetPropsHelp[] =
    "gets principal`s expire policy, locked\\unlocked state, administrative rights and is password change not "
    "required at first logon option";

// An option with a default value is in the map even when the user did not type it, so this tells
// something only about options without one. That is why AddUser looks at whether the password is
// empty, while SetPassword can ask Given.
bool Given(const po::variables_map& map, const std::string& name) { return map.count(name) != 0; }

// Joins the letters of the type table into one string for the help text, so the help follows the
// table when a letter is added.
std::string ObjectTypesValueName() {
  std::wstring all;
  for (const auto& [code, name] : UserObjectTypeNames()) all += code;
  return Utf8(all);
}

// The object types a principal may be given: every letter must be in the table.
// The principal record has no field for them, so a non-empty value is refused
// rather than dropped: nothing the user asked for is silently lost.
void CheckObjectTypes(const po::variables_map& map) {
  std::wstring types;
  // The fourth argument is the value for a missing option. Calls with three arguments need a value
  // in the map: without -u they end in "<user> required".
  ExtractArg(map, "object-types", types, std::wstring());
  const auto& names = UserObjectTypeNames();
  // Letters are checked before the general refusal, so "VX" is reported as unknown type X, while
  // "VE", with known letters, gets the message about the record.
  for (const wchar_t code : types) {
    if (names.count(code) == 0) {
      ob::ThrowMessage("Unknown type " + Utf8(std::wstring(1, code)), OB_WHERE);
    }
  }
  if (!types.empty()) {
    ob::ThrowMessage("Option 'object-types' cannot be applied: the principal record holds no object types", OB_WHERE);
  }
}

void AddMaskOption(po::options_description& options) {
  // The default mask lists every principal when -M is left out.
  options.add_options()("name-mask,M", po::wvalue<std::wstring>()->default_value(L"*", "*"), "name mask");
}

void EnumUsers(CCommandContext& context) {
  const po::variables_map& map = context.Map();
  std::wstring mask;
  ExtractArg(map, "name-mask", mask);
  std::vector<rarod::user_info_t> users;
  cmidEnumPrincipals(mask, true, &users);
  for (const auto& user : users) Out() << user.text_b << L"\n";
  Out() << L"Done." << Endl;
}

void AddUserOptions(po::options_description& options) {
  // The object returned here refers to options, so each add(...) below extends the caller's
  // description. Most entries are bare switches: their presence is the whole value, unlike in
  // set-props, where they take true or false.
  auto add = options.add_options();
  add("randkey,r", "generate random password");
  add("comp,c", "computer account");
  add("ad-user,A", "create integrated account for AD user");
  add("user,u", po::wvalue<std::wstring>(), "user name");
  add("rarod-admin,a", "grant security administrator rights");
  add("acc-op,o", "grant account operator rights (applicable to security administrators only)");
  add("pwd-no-expire,p", "set password never expires (for Kelvo users only)");
  add("locked,l", "make account locked (for Kelvo users only)");
  add("change-first-logon,n", "make password change required at first logon (for Kelvo users only)");
  add("allow-download-vm-files,d", "has rigths to download virtual machine files");
  add("allow-create-scheduled-tasks,t", "has rigths to create scheduled tasks");
  add("vm-admin,V",
      "vm administrator (can create, change settings, migrate, power on/off vm, but does not have access to vm "
      "console)");
  add("vm-user,U", "vm user (has access to vm console, can power on/off and reboot vm, but cannot change vm settings)");
  add("network-admin,O", "network administrator (can change network and switch settings)");
  add("host-admin,h", "host administrator (operations with hosts)");
  add("storage-admin,S", "storage administrator (connect/disconnect storages, can perform file operations)");
  add("allow-edit-cluster,C", "can edit cluster settings");
  add("ro-admin,R", "readonly access");
  add("pwd,w", po::wvalue<Password>()->default_value(Password(), ""), "password");
  add("object-types,z", po::wvalue<std::wstring>()->default_value(L"", "")->value_name(ObjectTypesValueName()),
      UserObjectTypesHelp().c_str());
}

void AddUser(CCommandContext& context) {
  const po::variables_map& map = context.Map();
  // The last argument decides what a conflict does: false refuses the command, true prints a
  // warning and says that the second option is skipped. Skipping is left to the code below, which
  // must not read such an option.
  ConflictingOptions(map, "ad-user", "randkey", false);
  ConflictingOptions(map, "ad-user", "pwd-no-expire", true);
  ConflictingOptions(map, "ad-user", "locked", true);
  ConflictingOptions(map, "ad-user", "change-first-logon", true);
  // Rights are never granted after a warning that says they are skipped: these
  // combinations are refused.
  ConflictingOptions(map, "ad-user", "acc-op", false);
  // The order of the checks picks the message: -A -a -o stops at acc-op above and never gets here.
  ConflictingOptions(map, "ad-user", "rarod-admin", false);
  // pwd has a default and is thus in the map each time, yet a random key alone gives no warning.
  // The skip itself happens below, where pwd is not read if randkey is given.
  ConflictingOptions(map, "randkey", "pwd", true);
  ConflictingOptions(map, "randkey", "rarod-admin", false);
  DependentOption(map, "acc-op", "rarod-admin", false);

  // The table marks this command kLater, so the connection is made here. Conflicts above are
  // reported without opening one; completing the name below already needs the daemon, which
  // supplies the default realm.
  context.Connect();
  rarod::user_info_t info = DefaultUserInfo();
  std::wstring user;
  // The table lists no required option for add, so a missing user is noticed here, after
  // connecting but before anything is created.
  ExtractArg(map, "user", user);
  Password password;
  const bool randkey = Given(map, "randkey");
  if (Given(map, "ad-user")) {
    // An assignment, not an OR: it drops the rights DefaultUserInfo starts with and leaves just
    // the mark of an AD user. The display text and the password stay unset in this branch.
    info.roles = 0x4;
    info.name = ResolvePrincipal(user);
  } else {
    info.name = NormalizePrincipalDefault(user);
    info.text_b = info.name;
    // The base value to which the switches add bits: -l gives 0xC0, -n gives 0x280, both give
    // 0x2C0.
    info.account_flags = 0x80;
    // Clears the default rights, so the new principal gets no more than the switches ask for.
    info.roles = 0;
    if (Given(map, "locked")) info.account_flags |= 0x40;
    if (Given(map, "change-first-logon")) info.account_flags |= 0x200;
    if (Given(map, "pwd-no-expire")) info.password_never_expires |= 1;
    if (!randkey) ExtractArg(map, "pwd", password);
  }
  // Must follow both branches, because each of them assigns roles and would wipe bits set earlier.
  // For an AD user with -h the 0x4 set above becomes 0x2004.
  for (const SRoleBit& role : AddRoleSwitches()) {
    if (Given(map, role.option)) info.roles |= role.bit;
  }
  // Throws before any of the creating calls, so a refused option leaves no half-configured
  // principal.
  CheckObjectTypes(map);
  // ad-user and randkey cannot both be set here, as the first conflict check refuses the pair.
  if (randkey) {
    cmidAddRandkeyPrincipal(info);
  } else if (Given(map, "ad-user")) {
    // password was never filled for an AD user, so both arguments are empty.
    cmidAddPrincipal(info, password, password);
  } else {
    // A password not given is typed, twice: it need not travel on the command line.
    Password confirmation = password;
    if (password.empty()) {
      // Nothing typed ends here with "<pwd> required", before the second prompt. The two entries
      // are not compared in this function: both go to the call as typed.
      password = ReadPasswordArg(map, "pwd", L"Enter password: ");
      confirmation.clear();
      ReadPassword(L"Confirm password: ", confirmation);
    }
    cmidAddPrincipal(info, password, confirmation);
  }
  Out() << L"Done." << Endl;
}

void AddUserNameOption(po::options_description& options) {
  options.add_options()("user,u", po::wvalue<std::wstring>(), "user name");
}

void DeleteUser(CCommandContext& context) {
  const po::variables_map& map = context.Map();
  std::wstring user;
  ExtractArg(map, "user", user);
  const std::wstring name = ResolvePrincipal(user);
  rarod::user_info_t info = DefaultUserInfo();
  // The delete call takes a whole record, so it is fetched first. For a name the daemon does not
  // know this throws, and nothing is deleted.
  cmidGetPrincipalInfo(name, false, &info);
  // The record goes before its marker. If this fails, the marker is untouched; if the marker
  // fails, the error below says that the principal no longer exists, so a repeated del is not the
  // answer.
  cmidDeletePrincipal(info);
  try {
    cmidDeleteObjectSmarker(info.name, rarod::partaker_type_t::User);
  } catch (const std::exception& e) {
    // The principal is gone; only its marker stayed behind.
    ob::ThrowMessage("Principal '" + Utf8(info.name) + "' was deleted, but its security marker was not: " +
                       ob::GetExceptionText(e), OB_WHERE);
  }
  Out() << L"Done." << Endl;
}

void AddSetPasswordOptions(po::options_description& options) {
  // pwd has no default here, in contrast to add: that lets SetPassword tell a missing option,
  // which prompts, from one that was given.
  options.add_options()("user,u", po::wvalue<std::wstring>(), "user name")("pwd,w", po::wvalue<Password>(),
                                                                            "password");
}

void SetPassword(CCommandContext& context) {
  const po::variables_map& map = context.Map();
  std::wstring user;
  ExtractArg(map, "user", user);
  const std::wstring name = NormalizePrincipalDefault(user);
  if (Given(map, "pwd")) {
    const Password password = map["pwd"].as<Password>();
    cmidChangePassword(name, password, password);
  } else {
    Password password, confirmation;
    ReadPassword(L"Enter password: ", password);
    ReadPassword(L"Confirm password: ", confirmation);
    // Two different entries are passed on as they are; the comparison is not made here.
    cmidChangePassword(name, password, confirmation);
  }
  Out() << L"Done." << Endl;
}

void GetUserProps(CCommandContext& context) {
  const po::variables_map& map = context.Map();
  std::wstring user;
  ExtractArg(map, "user", user);
  const std::wstring name = ResolvePrincipal(user);
  // Printed before the record is fetched, so this line also precedes the error when the fetch
  // fails.
  Out() << L"Getting user '" << name << L"' properties...\n";
  rarod::user_info_t info = DefaultUserInfo();
  cmidGetPrincipalInfo(name, true, &info);
  const auto yesNo = [](bool set) { return set ? L"Yes" : L"No"; };
  for (const SRoleBit& role : RoleBits()) {
    // Rows without a label are rights this listing does not show.
    if (role.label != nullptr) Out() << role.label << yesNo((info.roles & role.bit) != 0) << L"\n";
  }
  Out() << L"Is password never expires: " << yesNo((info.password_never_expires & 1) != 0) << L"\n";
  Out() << L"Is principal account locked: " << yesNo((info.account_flags & 0x40) != 0) << L"\n";
  Out() << L"Is password change at first logon required: " << yesNo((info.account_flags & 0x200) != 0) << L"\n";
  Out() << L"Associated VMWare account: " << info.vmware_account << Endl;
}

void SetUserPropsOptions(po::options_description& options) {
  // The rights and flags take a boolean because three cases matter: true sets the bit, false
  // clears it, and an option left out keeps what is stored.
  auto add = options.add_options();
  add("user,u", po::wvalue<std::wstring>(), "user name");
  add("assotiate-vmware-account,v", po::wvalue<std::wstring>(), "assotiates Kelvo user with VMware account");
  add("rarod-admin,a", po::value<bool>(), "grant security administrator rights (true/false or 1/0)");
  add("acc-op,o", po::value<bool>(),
      "grant account operator rights (applicable to security administrators only) (true/false or 1/0)");
  add("pwd-no-expire,p", po::value<bool>(), "set password never expires (for Kelvo users only) (true/false or 1/0)");
  add("locked,l", po::value<bool>(), "make account locked (for Kelvo users only) (true/false or 1/0)");
  add("change-first-logon,n", po::value<bool>(),
      "make password change required at first logon (for Kelvo users only) (true/false or 1/0)");
  add("allow-download-vm-files,d", po::value<bool>(),
      "has rigths to download virtual machine files (true/false or 1/0)");
  add("allow-create-scheduled-tasks,t", po::value<bool>(), "has rigths to create scheduled tasks (true/false or 1/0)");
  add("vm-admin,V", po::value<bool>(),
      "vm administrator (can create, change settings, migrate, power on/off vm, but does not have access to vm "
      "console)");
  add("vm-user,U", po::value<bool>(),
      "vm user (has access to vm console, can power on/off and reboot vm, but cannot change vm settings)");
  add("network-admin,O", po::value<bool>(), "network administrator (can change network and switch settings)");
  add("host-admin,h", po::value<bool>(), "host administrator (operations with hosts)");
  add("storage-admin,S", po::value<bool>(),
      "storage administrator (connect/disconnect storages, can perform file operations)");
  add("allow-edit-cluster,C", po::value<bool>(), "can edit cluster settings (true/false or 1/0)");
  add("ro-admin,R", po::value<bool>(), "readonly access (true/false or 1/0)");
  add("object-types,z", po::wvalue<std::wstring>()->default_value(L"", "")->value_name(ObjectTypesValueName()),
      UserObjectTypesHelp().c_str());
}

void ModUser(CCommandContext& context) {
  const po::variables_map& map = context.Map();
  std::wstring user;
  ExtractArg(map, "user", user);
  const std::wstring name = ResolvePrincipal(user);
  rarod::user_info_t info = DefaultUserInfo();
  // The whole record is read, changed and written back, so fields no option names keep their
  // stored values. Starting from defaults instead would overwrite them.
  cmidGetPrincipalInfo(name, false, &info);
  Out() << L"Setting user '" << info.text_b << L"' properties...\n";
  for (const SRoleBit& role : SetRoleOptions()) {
    if (!Given(map, role.option)) continue;
    if (map[role.option].as<bool>()) {
      info.roles |= role.bit;
    } else {
      // Clears one right and leaves the others: 0x40A1 with -a false becomes 0x40A0.
      info.roles &= ~role.bit;
    }
  }
  const bool adUser = (info.roles & 0x4) != 0;
  const auto warnAd = [](const char* option) {
    Err() << L"WARNING: flag \"" << option << L"\" will be skipped due to inapplicability for AD-users\n";
    Err().Flush();
  };
  if (Given(map, "pwd-no-expire")) {
    // For an AD user this option is skipped with a warning whether it is true or false. The flags
    // in the loop below are skipped only when they would be set.
    if (adUser) {
      warnAd("pwd-no-expire");
    } else if (map["pwd-no-expire"].as<bool>()) {
      info.password_never_expires |= 1;
    } else {
      info.password_never_expires &= ~1u;
    }
  }
  static const std::pair<const char*, std::uint32_t> kFlags[] = {{"locked", 0x40}, {"change-first-logon", 0x200}};
  for (const auto& [option, bit] : kFlags) {
    if (!Given(map, option)) continue;
    // Tested before adUser, so clearing works for AD users too: account flags 0xC0 with -l false
    // become 0x80, with no warning.
    if (!map[option].as<bool>()) {
      info.account_flags &= ~bit;
    } else if (adUser) {
      warnAd(option);
    } else {
      info.account_flags |= bit;
    }
  }
  // An empty value is stored like any other, so -v "" removes the association, and leaving the
  // option out keeps it.
  if (Given(map, "assotiate-vmware-account")) info.vmware_account = map["assotiate-vmware-account"].as<std::wstring>();
  // Has to come before the write: a refusal then leaves the stored record as it was, although the
  // "Setting user" line is already out.
  CheckObjectTypes(map);
  cmidSetPrincipalInfo(info);
  Out() << L"Done." << Endl;
}

void AddUserFileOption(po::options_description& options) {
  options.add_options()("ufile,u", po::wvalue<std::wstring>(), "users list file path");
}

void ImportUsers(CCommandContext& context) {
  const po::variables_map& map = context.Map();
  std::wstring path;
  ExtractArg(map, "ufile", path);
  Out() << L"Parsing user list." << Endl;
  // The list is read to its end before the first principal is made, so a file that cannot be read
  // creates nobody.
  const std::vector<std::wstring> names = ReadUserList(path);
  for (const std::wstring& name : names) {
    Out() << L"Creating user \"" << name << L"\"" << Endl;
    // A fresh record for each name. Unlike AddUser, this keeps the default rights and flags, and
    // the name goes in as listed, without a realm being added.
    rarod::user_info_t info = DefaultUserInfo();
    info.name = name;
    info.text_b = name;
    // Caught per name: a refusal, such as for a principal that exists, is printed and the next
    // name is tried. The command still ends with "Done." and a status of success.
    try {
      cmidAddRandkeyPrincipal(info);
    } catch (const std::exception& e) {
      PrintError(L"ERROR", e);
    }
  }
  Out() << L"Done." << Endl;
}

// The listing is reachable under two modes with the same handler. add is the one entry with kLater
// and must therefore connect by itself; a handler behind kNow may call the daemon at once.
const SCommandEntry kCommands[] = {
    {{{kUsers, "enum", "print principal list"}, {kSmarkers, "enum-users", "print principal list"}},
     "print principal list",
     AddMaskOption,
     {},
     EConnect::kNow,
     EnumUsers},
    {{{kUsers, "add", "add principal"}}, "add principal", AddUserOptions, {}, EConnect::kLater, AddUser},
    {{{kUsers, "del", "delete principal"}}, "delete principal", AddUserNameOption, {"user"}, EConnect::kNow,
     DeleteUser},
    {{{kUsers, "set-pwd", "change user password"}}, "change user password", AddSetPasswordOptions, {"user"},
     EConnect::kNow, SetPassword},
    {{{kUsers, "set-props", kSetPropsHelp}}, kSetPropsHelp, SetUserPropsOptions, {"user"}, EConnect::kNow, ModUser},
    {{{kUsers, "get-props", kGetPropsHelp}}, "Get user properties", AddUserNameOption, {"user"}, EConnect::kNow,
     GetUserProps},
    {{{kUsers, "import", "imports user list from file"}}, "imports user list from file", AddUserFileOption,
     {"ufile"}, EConnect::kNow, ImportUsers},
};

}  // namespace
}  // namespace admcli

ADMCLI_COMMAND_TABLE(admcli::kCommands)
