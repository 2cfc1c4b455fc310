/*
 * Maps a panel's kind number to what the panel shows: title, columns, picture file and template.
 * Titles and column texts come from string resources and are kept after loading, while pictures
 * sit in an array indexed by kind. Further helpers compute kinds from a device's action or a file
 * group, and work out panel names, colour strip positions and level image indexes.
 */
#include "vmx-records.h"

#include <algorithm>
#include <mutex>

#include "commonlib/winres.h"

namespace vmx_diff_ui {
namespace {

struct SKindText {
  std::int32_t kind;
  unsigned id;
};

// Kind -> title string; the ids do not follow the kind order.
constexpr SKindText kTitles[] = {
    {0, 1308},   {1, 1298},   {2, 1286},   {3, 1311},   {4, 1313},   {5, 1314},   {6, 1297},   {7, 1296},
    {8, 1312},   {9, 1343},   {10, 1309},  {11, 1310},  {12, 1294},  {13, 1293},  {14, 1295},  {15, 1284},
    {16, 1283},  {17, 1285},  {18, 1288},  {19, 1287},  {20, 1289},  {21, 1300},  {22, 1299},  {23, 1301},
    {24, 1303},  {25, 1302},  {26, 1304},  {27, 1306},  {28, 1305},  {29, 1307},  {30, 1291},  {31, 1290},
    {32, 1292},  {33, 1351},  {34, 1352},  {35, 1353},  {36, 32801}, {37, 32802}, {38, 32803}, {39, 32804},
    {40, 32805}, {41, 32806}, {42, 187},   {43, 493},
};

// Kind -> picture file; the names keep their case ("SATA_.png", "IDE_.png").
constexpr const wchar_t* kPictures[44] = {
    L"unknown.png",        L"mem.png",           L"cpu.png",           L"video.png",
    L"vmci.png",           L"vmsafe.png",        L"logging.png",       L"isolation.png",
    L"vixapi.png",         L"usb.png",           L"usb_add.png",       L"usb_del.png",
    L"hd.png",             L"hd_add.png",        L"hd_del.png",        L"cd.png",
    L"cd_add.png",         L"cd_del.png",        L"flop.png",          L"flop_add.png",
    L"flop_del.png",       L"net.png",           L"net_add.png",       L"net_del.png",
    L"parallport.png",     L"parallport_add.png", L"parallport_del.png", L"serial.png",
    L"serial_add.png",     L"serial_del.png",    L"scsidevice.png",    L"scsidevice_add.png",
    L"scsidevice_del.png", L"scsictrl.png",      L"scsictrl_add.png",  L"scsictrl_del.png",
    L"SATA_.png",          L"SATA_add.png",      L"SATA_del.png",      L"IDE_.png",
    L"IDE_add.png",        L"IDE_del.png",       L"files.png",         L"guestfiles.png",
};

// Built on the first call, which the language makes safe between threads. Whatever text LoadString
// returns then stays for the life of the process.
const std::map<std::int32_t, std::wstring>& TitleTable() {
  static const std::map<std::int32_t, std::wstring> table = [] {
    std::map<std::int32_t, std::wstring> built;
    for (const auto& t : kTitles) built.emplace(t.kind, ob_res::LoadString(t.id));
    return built;
  }();
  return table;
}

}  // namespace

std::wstring GetPanelTitle(std::int32_t kind) {
  const auto& table = TitleTable();
  const auto found = table.find(kind);
  return found == table.end() ? std::wstring() : found->second;
}

PanelColumns GetPanelColumns(std::int32_t kind) {
  // Two layouts, read once each: a panel per device would otherwise look its
  // texts up in the resources again. A layout whose texts were not found yet
  // (no resource module) is not kept.
  static std::mutex lock;
  // Indexed by the bool below: 0 holds the device layout, 1 the file layout. An empty entry means
  // not kept yet.
  static PanelColumns kept[2];
  const bool files = kind == kFilesKind || kind == kGuestFilesKind;
  {
    // The lock is released before the resources are read, so two threads may both load a layout;
    // they store it one after the other.
    std::lock_guard<std::mutex> guard(lock);
    if (!kept[files].empty()) return kept[files];
  }
  PanelColumns columns;
  if (files) {
    columns.emplace_back(ob_res::LoadString(267), 2);
    columns.emplace_back(ob_res::LoadString(391), 4);
    columns.emplace_back(ob_res::LoadString(494), 4);
  } else {
    columns.emplace_back(ob_res::LoadString(264), 2);
    columns.emplace_back(ob_res::LoadString(266), 2);
  }
  // With position 0, rfind tests only the start of the text. A single column beginning with this
  // placeholder keeps the whole layout out of the cache, so the next call loads it again.
  const bool found = std::none_of(columns.begin(), columns.end(), [](const PanelColumn& c) {
    return c.first.rfind(L"<string resource ", 0) == 0;
  });
  if (found) {
    std::lock_guard<std::mutex> guard(lock);
    kept[files] = columns;
  }
  return columns;
}

// Sets all three fields together; assigning kind alone would leave the previous kind's title and
// columns in place.
void VmxPanelData::SetKind(std::int32_t newKind) {
  kind = newKind;
  title = GetPanelTitle(newKind);
  columns = GetPanelColumns(newKind);
}

std::wstring GetPanelPictureName(std::int32_t kind) {
  // A fixed table: lookups of other kinds answer empty without growing it.
  if (kind < 0 || kind >= static_cast<std::int32_t>(std::size(kPictures))) return {};
  return kPictures[kind];
}

std::vector<std::wstring> AllPanelPictureNames() {
  std::vector<std::wstring> names(std::begin(kPictures), std::end(kPictures));
  names.emplace_back(L"category.png");
  names.emplace_back(L"level.png");
  return names;
}

// Kinds from 9 to 41 come in threes, and action 1, 2 or 3 picks the member, so `kind` must be the
// first of its three. Kind 12 with action 2 gives 13, whose picture is hd_add.png. Kinds below 9
// ignore the action.
std::int32_t DevicePanelKind(std::int32_t kind, std::int32_t action) { return kind < 9 ? kind : kind + action - 1; }

std::int32_t FilePanelKind(std::int32_t group) { return group == 2 ? kGuestFilesKind : kFilesKind; }

CVmxPanelTemplates::CVmxPanelTemplates() {
  const VmxPanelTemplate plain;
  const VmxPanelTemplate category{L"paneltemplate.xml", L"vmxpanelstemplate.xml\\panelcategorytemplate_sets"};
  const VmxPanelTemplate text{L"paneltext.xml", L"vmxpanelstemplate.xml\\paneltextsub_sets"};
  for (const std::int32_t k : {12, 13, 14, 21, 22, 23}) m_table.emplace(k, category);
  // Entered before the loop because emplace never replaces an existing key: a heading kind within
  // the loop's range would still keep this template.
  m_table.emplace(kHeadingKind, text);
  for (std::int32_t k = 0; k <= 43; ++k) {
    if ((k >= 12 && k <= 14) || (k >= 21 && k <= 23) || (k >= 33 && k <= 41)) continue;
    m_table.emplace(k, plain);
  }
}

// A kind without an entry, as the loop leaves 33 to 41, gets a default-constructed template added
// here. A lookup can therefore change the table, so concurrent calls on one object need a lock.
const VmxPanelTemplate& CVmxPanelTemplates::For(std::int32_t kind) { return m_table[kind]; }

// Names run from longest to shortest, dropping one trailing 1 each time: a count of 3 gives
// panel0111, panel011, panel01. A count of 0 gives an empty list.
std::vector<std::wstring> PanelNames(std::size_t count) {
  std::vector<std::wstring> names;
  std::wstring name = L"panel0" + std::wstring(count, L'1');
  for (std::size_t i = 0; i < count; ++i) {
    names.push_back(name);
    name.pop_back();
  }
  return names;
}

// Each colour takes an 18-wide cell with its box starting 1 in from the left: three colours give
// width 54 and boxes at 1, 19 and 37.
SStripLayout CategoryStripLayout(std::size_t colours) {
  SStripLayout layout;
  layout.width = static_cast<int>(18 * colours);
  for (std::size_t i = 0; i < colours; ++i) layout.boxX.push_back(static_cast<int>(18 * i + 1));
  return layout;
}

// Only the exact ids match; a value between them, such as 1500, gives -1 rather than the nearest
// level.
int SmarkerLevelImageIndex(std::int32_t levelId) {
  switch (levelId) {
    case 1000: return 0;
    case 2000: return 1;
    case 3000: return 2;
    case 4000: return 3;
    case 5000: return 4;
    default: return -1;
  }
}

}  // namespace vmx_diff_ui
