// The report list's model: four fixed groups (statistics, settings, audit,
// compliance), a bar of 42 px per report, the heights of the group table's
// rows as groups are built, collapsed and expanded, and the keyboard position
// over group captions and report bars. Rows the list has no place for (an
// unknown group key, or a missing key, name or description) are left out with
// a warning in the log.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace rview {

inline constexpr const char* GROUP_TOPS = "group_statistics";
inline constexpr const char* GROUP_SETTINGS = "group_settings";
inline constexpr const char* GROUP_AUDIT = "group_audit";
inline constexpr const char* GROUP_COMPLIANCE = "group_compliance";

// One row of the report table: key, group key, name, description (none: NULL).
struct ReportRow {
  std::optional<std::string> key, group, name, description;
};

struct ReportBar {
  std::string key, name, description;
  int y = 0;  // top within the group's reports panel
};

struct ReportGroup {
  std::string groupKey;
  int row_id = 0;
  int report_count = 0;
  int last_report_y = 0;
  bool expanded = true;
  std::string caption = "Загрузка...";
  int panelHeight = 0;    // the reports panel
  int bodyRowHeight = 0;  // the body row (and the large picture)
  bool built = false;     // the group had a caption in the data
  std::vector<ReportBar> bars;
};

class CReportList {
 public:
  static constexpr int DLG_WIDTH = 505;
  static constexpr int DLG_HEIGHT = 42;
  static constexpr int HEADER_HEIGHT = 48;
  static constexpr int LAST_GROUP_EXTRA = 24;

  CReportList();

  // Builds the list from the group captions and the report rows.
  void Load(const std::map<std::string, std::string>& groups, const std::vector<ReportRow>& rows);
  // The group index of a key, or -1.
  static int GroupIndex(const std::string& key);

  const ReportGroup& Group(int index) const { return m_groups.at(static_cast<std::size_t>(index)); }
  int TableHeight() const { return m_tableHeight; }
  // Collapses or expands a group (caption, picture or Enter on its caption).
  void ChangeGroupState(int index);

  // Keyboard position: the current element is a caption (bar -1) or a bar.
  struct Element {
    int group = 0;
    int bar = -1;
    bool operator==(const Element&) const = default;
  };
  Element CurrControl();
  Element NextControl();
  Element PrevControl();
  bool SelectReport(int group, int bar);
  bool Initialized() const { return m_initialized; }
  // The current element's top within the group table.
  int ControlTopPosition() const;

 private:
  int LastBar(int group) const;
  int RowHeight(int row) const;

  std::array<ReportGroup, 4> m_groups;
  int m_tableHeight = 0;
  int m_groupIndex = 0;
  int m_cntrInd = -1;
  bool m_initialized = false;
};

// The message box's details toggle: the window's height and the details
// button's text.
class CMessageBoxDetails {
 public:
  static constexpr int DETAILS_HIDDEN_HEIGHT = 196;
  static constexpr int DETAILS_SHOWN_HEIGHT = 349;
  explicit CMessageBoxDetails(std::string buttonText) : m_buttonText(std::move(buttonText)) {}
  void Resize();
  bool Hidden() const { return m_DetailsHidden; }
  int Height() const { return m_DetailsHidden ? DETAILS_HIDDEN_HEIGHT : DETAILS_SHOWN_HEIGHT; }
  const std::string& ButtonText() const { return m_buttonText; }

 private:
  bool m_DetailsHidden = false;
  std::string m_buttonText;
};

}  // namespace rview
