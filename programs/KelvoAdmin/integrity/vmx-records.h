// The records the changes viewer passes between the integrity page, the changes
// dialog, its device panels and the change list, and what depends on a panel's
// kind alone: its title, its list columns, its picture and its panel template.
//
// Panel kind: 0 to 8 single sections, 9 to 41 eleven device types in threes
// (changed, added, removed), 42 files of the machine, 43 guest files, 0x10000 a
// section heading. Titles and column headers come from the console's string
// table; the title and picture tables are built once, on first use, under the
// run time's guarded static initialisation.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "panels/skin-style.h"
#include "rarod/records-agents.h"

namespace vmx_diff_ui {

constexpr std::int32_t kHeadingKind = 0x10000;
constexpr std::int32_t kFilesKind = 42;
constexpr std::int32_t kGuestFilesKind = 43;

// The security markers of a disk's datastore or an adapter's VLAN.
struct ResourceSmarkers {
  std::int32_t levelId = 1000;
  std::wstring levelName;
  std::vector<std::uint32_t> categoryColors;
  std::wstring categoriesText;
};

// One changed device as the integrity page hands it to the dialog.
struct VmxDeviceChange {
  std::int32_t kind = 0;    // panel kind of the device's group
  std::int32_t action = 1;  // 1 changed, 2 added, 3 removed
  std::vector<rarod::attr_diff_t> attrs;
  ResourceSmarkers markers;
  bool monitored = false;
};

// One file row: the file, its type, the time of its last check.
using FileRow = std::vector<std::wstring>;
// File group number (1 machine files, 2 guest files) -> its rows.
using ChangedFiles = std::map<std::int32_t, std::vector<FileRow>>;

// A list column: header text and width divisor.
using PanelColumn = std::pair<std::wstring, std::int32_t>;
using PanelColumns = std::vector<PanelColumn>;

// A picture held by a panel; shared with the image cache so that a replaced
// picture stays valid while a panel still shows it.
using PanelPictureRef = ob_panels::SkinImage;

// The record of one panel.
struct VmxPanelData {
  std::wstring title;
  std::wstring summary;
  std::vector<std::uint32_t> categoryColors;
  std::wstring categoriesText;
  std::wstring levelName;
  std::int32_t levelId = 1000;
  std::vector<std::vector<std::wstring>> rows;
  // A device panel built to make its rows when its list shows: the device's
  // attributes (held by whoever built the records, as long as they are).
  const std::vector<rarod::attr_diff_t>* attrs = nullptr;
  PanelColumns columns;
  std::wstring panelName;
  std::wstring picturePath;
  PanelPictureRef picture;
  std::int32_t kind = kHeadingKind;

  // Stores the kind, then replaces the title and the columns by the kind's.
  void SetKind(std::int32_t newKind);
};

// The title of a kind (a copy); empty for a kind without one.
std::wstring GetPanelTitle(std::int32_t kind);
// The column set of a kind, header texts loaded now.
PanelColumns GetPanelColumns(std::int32_t kind);
// The picture file name of a kind, empty for a kind without one.
std::wstring GetPanelPictureName(std::int32_t kind);
// Every picture file name the panels use: the 44 of the kinds, then the two
// marker pictures.
std::vector<std::wstring> AllPanelPictureNames();

// A device panel's kind: the device's kind below 9, else kind + action - 1.
std::int32_t DevicePanelKind(std::int32_t kind, std::int32_t action);
// A file panel's kind: 43 for group 2, 42 for any other.
std::int32_t FilePanelKind(std::int32_t group);

// The panel template of a kind: the description whose layout gives the panel's
// items, and the store path of the sets "next_set" steps through.
struct VmxPanelTemplate {
  std::wstring currentSet = L"paneltemplate.xml";
  std::wstring setsPath = L"vmxpanelstemplate.xml\\paneltemplate_sets";
};

class CVmxPanelTemplates {
 public:
  CVmxPanelTemplates();
  // Insert-on-miss: a kind without an entry gets (and keeps) the default.
  const VmxPanelTemplate& For(std::int32_t kind);
  std::size_t Size() const { return m_table.size(); }

 private:
  std::map<std::int32_t, VmxPanelTemplate> m_table;
};

// The panel names of n records: "panel0" followed by n, n - 1, ... 1 ones.
std::vector<std::wstring> PanelNames(std::size_t count);

// Where the colour box of position i sits in a marker-category strip.
struct SStripLayout {
  int width = 0;  // 18 per colour
  int height = 18;
  std::vector<int> boxX;  // left edge of each 16 x 16 box
};
SStripLayout CategoryStripLayout(std::size_t colours);

// The picture index of a marker level: 1000 -> 0 ... 5000 -> 4, else -1.
int SmarkerLevelImageIndex(std::int32_t levelId);

}  // namespace vmx_diff_ui
