// The mode "smarkers" (and the trump commands of "partakers" and "options"): the
// marker levels and categories, the markers of objects, the types that ignore
// markers, the marker switches and the consistency check.
#include <algorithm>

#include "admcli/command-table.h"
#include "admcli/common-admcli.h"
#include "admcli/console.h"
#include "admcli/option-names.h"
#include "admcli/registry.h"
#include "admcli/smarkers.h"
#include "admcli/tables.h"
#include "cmid/cmid.h"
#include "platform/base/errors.h"

namespace admcli {
namespace {

// Shared by "set" and "check", the two commands here that log on to a vCenter.
constexpr char kVcHostHelp[] = "vCenter host as <name|ip>[:port]";
// Shared by "get" and "set". Of all these forms only a user's id is translated before it is sent;
// the others go to the daemon as typed.
constexpr char kObjectIdHelp[] =
    "object id:\n   mac address for network adapters\n   name of distributed virtual switches\n   name or "
    "IP-address for hypervisors\n   VLAN ID for VLANs\n   GUID for datastores\n   principal name for users\n   GUID "
    "for VMs";

// `where` is the caller's trace location (OB_WHERE at its call).
[[noreturn]] void Refuse(const std::string& message, const std::string& where) {
  // ThrowMessage does not return, and [[noreturn]] rests on that: callers test a pointer for null,
  // call Refuse and then dereference the pointer with no else branch.
  ob::ThrowMessage(message, where);
}

// With a default the option is in the map even when it was not typed, so a handler sees one case,
// the empty text, for both "not given" and "given as empty". The second argument is the default as
// the help would print it; being empty, it keeps the help line at a plain "arg". The
// options_description that receives the pointer owns it.
po::typed_value<std::wstring, wchar_t>* EmptyText() { return po::wvalue<std::wstring>()->default_value(L"", ""); }

// The fallback makes an absent option an empty text instead of a "required" error. Each caller
// decides what empty means: a refusal for names, "keep the old value" in upd-cat, no types in
// set-trumps.
std::wstring Text(const po::variables_map& map, const std::string& name) {
  std::wstring value;
  ExtractArg(map, name, value, std::wstring());
  return value;
}

// The first entry whose name is exactly the given one (letter case counts).
const rarod::smarker_info_t* FindByName(const std::vector<rarod::smarker_info_t>& list, const std::wstring& name) {
  // The result points into the caller's list, so the list must outlive it and must not be changed
  // meanwhile. With categories "Finance" (1) and "finance" (2), the name "finance" gives the
  // second entry and "FINANCE" gives null.
  const auto found =
      std::find_if(list.begin(), list.end(), [&](const rarod::smarker_info_t& entry) { return entry.name == name; });
  return found == list.end() ? nullptr : &*found;
}

// add-cat and del-cat both take the name as -n, so they share this text. upd-cat has its own,
// because there -n is the new name and -o the one looked up.
constexpr char kEmptyCategoryName[] = "Category name can not be empty. Please use -n <name> or --name <name>.";
constexpr char kCategoryNotFound[] = "Category with given name was not found.";

// No option is marked as required here; the handler refuses an empty name and the colour parser
// refuses an empty colour.
void AddAddSmarkerCategoryOptions(po::options_description& options) {
  options.add_options()("name,n", EmptyText(), "category name")("description,d", EmptyText(), "category description")(
      "color,c", EmptyText(), "category color");
}

// The checks run in the order name, then colour, and both come before the create call, so bad
// input changes nothing on the daemon. The id of the new record is not set here.
void AddSmarkerCategory(CCommandContext& context) {
  const po::variables_map& map = context.Map();
  rarod::smarker_info_t category;
  category.name = Text(map, "name");
  if (category.name.empty()) Refuse(kEmptyCategoryName, OB_WHERE);
  category.description = Text(map, "description");
  // The stored number has red in its lowest byte, the reverse of the typed order: ff0000 becomes
  // 255 and 0000ff becomes 0xFF0000. The parser throws on an empty text and on 000000, so a
  // category is not created without a usable colour.
  category.color = static_cast<std::int32_t>(Parse_RRGGBB_Color(Text(map, "color")));
  cmidCreateSmarkerCategory(category);
  Out() << L"Category '" << category.name << L"' added." << Endl;
}

void AddDeleteSmarkerCategoryOptions(po::options_description& options) {
  options.add_options()("name,n", EmptyText(), "category name");
}

// The daemon deletes by id, so the list is read first to turn the exact name into its id. An
// unknown name ends the command before the delete call.
void DeleteSmarkerCategory(CCommandContext& context) {
  const po::variables_map& map = context.Map();
  const std::wstring name = Text(map, "name");
  if (name.empty()) Refuse(kEmptyCategoryName, OB_WHERE);
  std::vector<rarod::smarker_info_t> categories;
  cmidEnumSmarkerCategories(&categories);
  // Points into `categories`, which therefore has to stay alive until the id has been read below.
  const rarod::smarker_info_t* category = FindByName(categories, name);
  if (category == nullptr) Refuse(kCategoryNotFound, OB_WHERE);
  cmidDeleteSmarkerCategory(static_cast<unsigned int>(category->id));
  Out() << L"Category '" << name << L"' deleted." << Endl;
}

// Here -n is the new name; the category to change is chosen by -o.
void AddUpdateSmarkerCategoryOptions(po::options_description& options) {
  options.add_options()("oldname,o", EmptyText(), "old name")("newname,n", EmptyText(), "new name")(
      "description,d", EmptyText(), "category description")("color,c", EmptyText(), "category color");
}

// Reads the category, changes a copy and sends the whole record back, since the update call takes
// a full record and not single fields.
void UpdateSmarkerCategory(CCommandContext& context) {
  const po::variables_map& map = context.Map();
  const std::wstring oldName = Text(map, "oldname");
  if (oldName.empty())
    Refuse("Old category name can not be empty. Please use -o <name> or --oldname <name>.", OB_WHERE);
  std::vector<rarod::smarker_info_t> categories;
  cmidEnumSmarkerCategories(&categories);
  const rarod::smarker_info_t* found = FindByName(categories, oldName);
  if (found == nullptr) Refuse(kCategoryNotFound, OB_WHERE);
  // The copy carries the id, which tells the daemon what to update, and the fields that were not
  // given. For HR {8, "people", 0x123456}, the options -n Staff -c 0000ff send {8, "Staff",
  // "people", 0xFF0000}.
  rarod::smarker_info_t category = *found;
  // An empty value keeps what the category has.
  if (const std::wstring name = Text(map, "newname"); !name.empty()) category.name = name;
  if (const std::wstring description = Text(map, "description"); !description.empty()) {
    category.description = description;
  }
  // The colour is parsed only when it was typed. Without this test an update that leaves the
  // colour alone would fail, because the parser refuses an empty text.
  if (const std::wstring color = Text(map, "color"); !color.empty()) {
    category.color = static_cast<std::int32_t>(Parse_RRGGBB_Color(color));
  }
  cmidUpdateSmarkerCategory(category);
  Out() << L"Category updated." << Endl;
}

void AddUpdateSmarkerLevelOptions(po::options_description& options) {
  options.add_options()("oldname,o", EmptyText(), "old name")("newname,n", EmptyText(), "new name");
}

// Works like the category update, but the name is the one thing that can change, so both names are
// needed. Both are checked before the level list is requested.
void UpdateSmarkerLevel(CCommandContext& context) {
  const po::variables_map& map = context.Map();
  const std::wstring oldName = Text(map, "oldname");
  if (oldName.empty()) Refuse("Old level name can not be empty. Please use -o <name> or --oldname <name>.", OB_WHERE);
  const std::wstring newName = Text(map, "newname");
  if (newName.empty()) Refuse("New level name can not be empty. Please use -n <name> or --newname <name>.", OB_WHERE);
  std::vector<rarod::smarker_info_t> levels;
  cmidEnumSmarkerLevels(&levels);
  const rarod::smarker_info_t* found = FindByName(levels, oldName);
  if (found == nullptr) Refuse("Level with given name was not found.", OB_WHERE);
  // The id, description and colour go back as they were read; sending a fresh record would lose
  // them.
  rarod::smarker_info_t level = *found;
  level.name = newName;
  cmidUpdateSmarkerLevelDetails(level);
  Out() << L"Level '" << oldName << L"' renamed to '" << newName << L"'." << Endl;
}

// Prints the rows only; the caller writes the heading. The colour is left out. The id is printed
// as unsigned, because category ids are bits and the highest bit must not show as a minus sign.
void PrintMarkerTable(const std::vector<rarod::smarker_info_t>& list) {
  for (const auto& entry : list) {
    Out() << static_cast<std::uint32_t>(entry.id) << L"\t" << entry.name << L"\t" << entry.description << L"\n";
  }
}

// The levels come from cmidEnumSmarkerLevelsEx, while the commands that look up or format level
// names use cmidEnumSmarkerLevels. Do not swap them as if they were one call.
void EnumSmarkers(CCommandContext&) {
  std::vector<rarod::smarker_info_t> categories, levels;
  cmidEnumSmarkerCategories(&categories);
  cmidEnumSmarkerLevelsEx(&levels);
  Out() << L"\t\tLEVELS\nnumber\tname\tdescription\n";
  PrintMarkerTable(levels);
  // Row 0 is written by hand: it stands for a category set with no bits and is not an entry of the
  // daemon's list.
  Out() << L"\n\t\tCATEGORIES\nnumber\tname\tdescription\n0\t" << NoCategoriesText << L"\n";
  PrintMarkerTable(categories);
  Out() << L"Done." << Endl;
}

// ---- Markers of objects --------------------------------------------------------------

wchar_t ObjectType(const po::variables_map& map) {
  // Only the first character counts, so "VM" and "V" both give 'V'. The letter is not compared
  // with the known types here.
  std::wstring type;
  ExtractArg(map, "object-type", type);
  // An empty text is a missing type.
  if (type.empty()) ThrowRequired("object-type");
  return type[0];
}

std::wstring ObjectId(const po::variables_map& map, wchar_t type) {
  std::wstring id;
  ExtractArg(map, "object-id", id);
  return type == L'U' ? ResolvePrincipal(id) : id;
}

// The host is required, and a password that was not given is asked for at the console, so this
// call can throw or wait for input.
rarod::creds_t VcCreds(const po::variables_map& map) { return ReadCredsArgs(map, "vc", "user", "pwd"); }

// Without object-id the command lists every object of the type, so that option has no default and
// the handler tests its presence.
void AddGetObjectSmarkerOptions(po::options_description& options) {
  options.add_options()("object-type,t", po::wvalue<std::wstring>(), SmarkerObjectTypeHelp().c_str())(
      "object-id,o", po::wvalue<std::wstring>(), kObjectIdHelp);
}

// One object or all objects of a type end up in the same vector, so a single printing loop serves
// both. The type is read before Connect, so leaving it out fails without opening a connection.
void GetObjectSmarker(CCommandContext& context) {
  const po::variables_map& map = context.Map();
  const wchar_t type = ObjectType(map);
  context.Connect();
  const auto partakerType = static_cast<rarod::partaker_type_t>(type);
  std::vector<rarod::partaker_t> objects;
  if (map.count("object-id") != 0) {
    rarod::partaker_t object;
    object.object = ObjectId(map, type);
    object.type = partakerType;
    rarod::smarker_t marker{1000, 0, 0};
    cmidGetObjectSmarker(object.object, partakerType, &marker);
    // A single marker is copied into the record form that the list call returns, so its row looks
    // the same as in a full listing.
    object.level = marker.level;
    object.friends = marker.friends;
    object.categories = marker.categories;
    objects.push_back(object);
  } else {
    cmidGetObjectsSmarkers(partakerType, &objects);
  }
  // These lists only turn numbers into names. A level with no entry is printed as its number, for
  // example 7.
  std::vector<rarod::smarker_info_t> levels, categories;
  cmidEnumSmarkerLevels(&levels);
  cmidEnumSmarkerCategories(&categories);
  Out() << L"type\tobject\t\tlevel\t\tfriends\t\tcategories\n";
  // The categories are a set of bits: 9 is 1 + 8 and prints as "Finance, HR" when those are the
  // names of 1 and 8. A bit with no name prints as its number, so 5 may give "Finance, 4".
  for (const auto& object : objects) {
    Out() << L"  " << static_cast<wchar_t>(object.type) << L"\t" << object.object << L"\t"
          << FormatLevelName(levels, static_cast<std::uint32_t>(object.level)) << L"\t"
          << (object.friends != 0 ? L"Yes" : L"No") << L"\t"
          << FormatCategorySet(categories, static_cast<std::uint32_t>(object.categories)) << L"\n";
  }
  Out() << L"\nDone." << Endl;
}

// Level, friends and categories have no defaults, because the handler must tell "not given" from a
// real 0 or false. -c may be repeated and its values are collected in one vector.
void AddSetObjectSmarkerOptions(po::options_description& options) {
  options.add_options()("object-type,t", po::wvalue<std::wstring>(), SmarkerObjectTypeHelp().c_str())(
      "object-id,o", po::wvalue<std::wstring>(), kObjectIdHelp)("level,l", po::value<unsigned int>(),
                                                                "security level")(
      "friends,e", po::value<bool>(), "allow to operate with objects of lower levels of confidentiality")(
      "cat,c", po::value<std::vector<unsigned int>>()->composing(), "security category number, multiple parameter")(
      "vc,v", po::wvalue<std::wstring>(), kVcHostHelp)("user,u", po::wvalue<std::wstring>(), "vCenter user")(
      "pwd,w", po::wvalue<Password>(), "vCenter user password");
}

// Builds one marker from the options given and sends it in a single call. Type and id are read
// before Connect, so leaving either out costs no connection; a user's id is resolved after it,
// since that may ask the daemon.
void SetObjectSmarker(CCommandContext& context) {
  const po::variables_map& map = context.Map();
  const wchar_t type = ObjectType(map);
  std::wstring id;
  ExtractArg(map, "object-id", id);
  context.Connect();
  if (type == L'U') id = ResolvePrincipal(id);
  const auto partakerType = static_cast<rarod::partaker_type_t>(type);
  // For level and friends -1 means "leave as it is". The categories start at 0 because bits are
  // added to them below.
  rarod::smarker_t marker{-1, -1, 0};
  if (map.count("level") != 0) marker.level = static_cast<std::int32_t>(map["level"].as<unsigned int>());
  if (map.count("friends") != 0) {
    if (!map["friends"].as<bool>()) {
      // Turning the flag off is 0 for every type. Only turning it on needs a bit that depends on
      // the type, for instance 1 for a network adapter and 16 for a datastore or a switch.
      marker.friends = 0;
    } else if (const auto flag = FriendsFlagToSet(type)) {
      marker.friends = *flag;
    } else {
      // This is a warning, not a refusal: friends stays at -1, the rest of the marker is still
      // sent and the command succeeds.
      Err() << L"The flag 'friends' is not allowed for VLANs and users. Will be skipped." << Endl;
    }
  }
  // Read before any marker call, so a missing vCenter host stops the command with nothing changed.
  const rarod::creds_t creds = VcCreds(map);
  if (map.count("cat") != 0) {
    for (const unsigned int category : map["cat"].as<std::vector<unsigned int>>()) {
      // Each number is the category's bit as listed by "enum", not a position: -c 1 -c 4 gives 5,
      // and repeating a number changes nothing. A lone -c 0 sends an empty set and so clears the
      // categories.
      marker.categories |= static_cast<std::int32_t>(category);
    }
  } else {
    // The categories have no "unchanged" value: without the option the object
    // keeps the ones it has.
    rarod::smarker_t current{1000, 0, 0};
    cmidGetObjectSmarker(id, partakerType, &current);
    marker.categories = current.categories;
  }
  cmidSetObjectSmarker(creds, id, partakerType, marker);
  Out() << L"Done." << Endl;
}

// There are three outcomes: "None" when the daemon has no such option, an empty line when its
// value is empty, and otherwise the type names in stored order, so "VE" prints "Virtual Machine,
// Hypervisor".
void GetSmarkerTrumps(CCommandContext&) {
  std::vector<rarod::option_t> stored;
  cmidGetOptions({Wide(option_names::kSMarkerTrumps)}, &stored);
  const std::wstring text = stored.empty() ? std::wstring(L"None") : FormatPartakerTypes(stored.front().value);
  Out() << text << L"\nDone." << Endl;
}

// The placeholder in the help is built from the same table that the handler checks against, so a
// type added there appears in both. It currently reads ADENSUV.
void AddSetSmarkerTrumpsOptions(po::options_description& options) {
  std::wstring all;
  for (const auto& [code, name] : SmarkerObjectTypeNames()) all += code;
  options.add_options()("object-types,t", po::wvalue<std::wstring>()->default_value(L"", "")->value_name(Utf8(all)),
                        SmarkerTrumpTypesHelp().c_str());
}

// Every letter is checked before Connect, so one unknown letter stops the command with nothing
// stored. The text is then sent as typed, repeated letters included. Leaving out -t passes the
// loop and stores an empty list, which replaces the earlier one.
void SetSmarkerTrumps(CCommandContext& context) {
  const po::variables_map& map = context.Map();
  const std::wstring types = Text(map, "object-types");
  const auto& names = SmarkerObjectTypeNames();
  for (const wchar_t code : types) {
    if (names.count(code) == 0) Refuse("Unknown type " + Utf8(std::wstring(1, code)), OB_WHERE);
  }
  context.Connect();
  cmidSetOptions({{Wide(option_names::kSMarkerTrumps), types}});
  Out() << L"Done." << Endl;
}

void AddSetSmarkerExtraSettingsOptions(po::options_description& options) {
  options.add_options()("cat,c", po::value<bool>(), "Turn on/off access control by category (true/false or 1/0)")(
      "level,l", po::value<bool>(), "Turn on/off access control by security level (true/false or 1/0)")(
      "route-net,r", po::value<bool>(), "Add route to protected net (true/false or 1/0)");
}

// Only the switches that were typed are sent; the others keep their stored values.
void SetSmarkerExtraSettings(CCommandContext& context) {
  const po::variables_map& map = context.Map();
  // The options are sent in the order of this table, not in the order typed: -r 1 -c false sends
  // the category switch first and the route second.
  static const std::pair<const char*, const char*> kSettings[] = {
      {"cat", option_names::kSmcAcctrl},
      {"level", option_names::kSmcAlctrl},
      {"route-net", option_names::kAddRouteToProtectedNetwork}};
  std::vector<rarod::option_t> changed;
  for (const auto& [option, name] : kSettings) {
    if (map.count(option) == 0) continue;
    changed.push_back({Wide(name), Wide(map[option].as<bool>() ? option_names::kOn : option_names::kOff)});
  }
  // With nothing to change there is no connection at all, yet the command still reports success.
  if (!changed.empty()) {
    context.Connect();
    cmidSetOptions(changed);
  }
  Out() << L"Done." << Endl;
}

// For each side number_a is the type letter, number_b the level, number_d the category bits and
// text_b the name shown. number_c, the friendship bits, is left to the caller, which prints it for
// the subject only.
void PrintConflictSide(const wchar_t* role, const rarod::smarker_conflict_part_t& side,
                       const std::vector<rarod::smarker_info_t>& levels,
                       const std::vector<rarod::smarker_info_t>& categories) {
  Out() << role << PartakerTypeName(static_cast<wchar_t>(side.number_a)) << L": " << side.text_b << L", level: "
        << FormatLevelName(levels, static_cast<std::uint32_t>(side.number_b)) << L", categories: "
        << FormatCategorySet(categories, static_cast<std::uint32_t>(side.number_d)) << L"\n";
}

// "all" is only what the help shows as the default; the value sent without -m is the empty text.
void AddCheckSmarkersConsistencyOptions(po::options_description& options) {
  options.add_options()("vm-uid,m", po::wvalue<std::wstring>()->default_value(L"", "all"), "VM UID")(
      "vc,v", po::wvalue<std::wstring>(), kVcHostHelp)("user,u", po::wvalue<std::wstring>(), "vCenter user")(
      "pwd,w", po::wvalue<Password>(), "vCenter user password");
}

void CheckSmarkersConsistency(CCommandContext& context) {
  const po::variables_map& map = context.Map();
  const std::wstring vm = Text(map, "vm-uid");
  context.Connect();
  const rarod::creds_t creds = VcCreds(map);
  std::vector<rarod::smarker_conflict_t> conflicts;
  cmidCheckSmarkersConsistency(creds, vm, &conflicts);
  // Leaves before the level and category lists are requested, as they serve only to print
  // conflicts.
  if (conflicts.empty()) {
    Out() << L"No confilct found." << Endl;
    return;
  }
  std::vector<rarod::smarker_info_t> levels, categories;
  cmidEnumSmarkerLevels(&levels);
  cmidEnumSmarkerCategories(&categories);
  Out() << L"Found conflicts:\n";
  for (const auto& conflict : conflicts) {
    Out() << L"---\n";
    PrintConflictSide(L"subject ", conflict.left, levels, categories);
    PrintConflictSide(L"object ", conflict.right, levels, categories);
    // The bit to test depends on the subject's type. A type whose flag is 0 has nothing to test
    // and prints "No", whatever number_c holds.
    const std::int32_t flag = FriendsFlagToCheck(static_cast<wchar_t>(conflict.left.number_a));
    Out() << L"subject friendship: " << ((flag != 0 && (conflict.left.number_c & flag) != 0) ? L"Yes" : L"No")
          << L"\n";
  }
  Out() << L"\nDone." << Endl;
}

// With kNow the handler expects an open connection and does not call Connect. With kLater it calls
// Connect itself, after the checks that need no daemon. Changing one side without the other breaks
// the command. A null options function means the command has no options of its own,
// authOptionsFirst lists the connection options ahead of the command's own in the help, and the
// trump commands appear under three modes with one handler.
const SCommandEntry kCommands[] = {
    {{{kSmarkers, "add-cat", "add security marker category"}},
     "add security marker category",
     AddAddSmarkerCategoryOptions,
     {},
     EConnect::kNow,
     AddSmarkerCategory,
     /*authOptionsFirst=*/true},
    {{{kSmarkers, "del-cat", "delete security marker category"}},
     "delete security marker category",
     AddDeleteSmarkerCategoryOptions,
     {},
     EConnect::kNow,
     DeleteSmarkerCategory,
     /*authOptionsFirst=*/true},
    {{{kSmarkers, "upd-cat", "update security marker category"}},
     "update security marker category",
     AddUpdateSmarkerCategoryOptions,
     {},
     EConnect::kNow,
     UpdateSmarkerCategory,
     /*authOptionsFirst=*/true},
    {{{kSmarkers, "upd-lev", "update security marker level"}},
     "update security marker level",
     AddUpdateSmarkerLevelOptions,
     {},
     EConnect::kNow,
     UpdateSmarkerLevel,
     /*authOptionsFirst=*/true},
    {{{kSmarkers, "enum", "print security marker list"}},
     "print security marker list",
     nullptr,
     {},
     EConnect::kNow,
     EnumSmarkers,
     /*authOptionsFirst=*/true},
    {{{kSmarkers, "get", "get object security marker"}},
     "get object security marker",
     AddGetObjectSmarkerOptions,
     {},
     EConnect::kLater,
     GetObjectSmarker},
    {{{kSmarkers, "set", "set security marker on object"}},
     "set security marker on object",
     AddSetObjectSmarkerOptions,
     {},
     EConnect::kLater,
     SetObjectSmarker},
    {{{kSmarkers, "get-trumps", "list partaker types which ignore security marker"}, {kPartakers, "get-trumps", "list partaker types which ignore security marker"}, {kOptions, "get-trumps", "list partaker types which ignore security marker"}},
     "list partaker types which ignore security marker",
     nullptr,
     {},
     EConnect::kNow,
     GetSmarkerTrumps,
     /*authOptionsFirst=*/true},
    {{{kSmarkers, "set-trumps", "set partaker types which ignore security marker"}, {kPartakers, "set-trumps", "set partaker types which ignore security marker"}, {kOptions, "set-trumps", "set partaker types which ignore security marker"}},
     "set partaker types which ignore security marker",
     AddSetSmarkerTrumpsOptions,
     {},
     EConnect::kLater,
     SetSmarkerTrumps,
     /*authOptionsFirst=*/true},
    {{{kSmarkers, "extra-sett", "set extra settings"}},
     "set extra settings",
     AddSetSmarkerExtraSettingsOptions,
     {},
     EConnect::kLater,
     SetSmarkerExtraSettings},
    {{{kSmarkers, "check", "check security markers consistency"}},
     "check security markers consistency",
     AddCheckSmarkersConsistencyOptions,
     {},
     EConnect::kLater,
     CheckSmarkersConsistency},
};

}  // namespace
}  // namespace admcli

// Stands outside the namespaces, so the table needs its qualified name; the unnamed namespace
// inside admcli does not get in the way of that.
ADMCLI_COMMAND_TABLE(admcli::kCommands)
