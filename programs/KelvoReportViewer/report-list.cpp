/*
 * Computes the layout and the keyboard position of a report list with four fixed groups. Load
 * fills the groups with bars and sets the heights; ChangeGroupState later adjusts one group and
 * the table height by the difference. The position is a group index plus a bar index, with -1 for
 * the caption, and the navigation methods move it while skipping the bars of collapsed groups. The
 * message box toggle at the end is independent of the list.
 */
#include "KelvoReportViewer/report-list.h"

#include "KelvoReportViewer/log.h"

namespace rview {

namespace {

// The order fixes the group indexes used everywhere here, and with them the order on screen. The
// constructor gives index 3 the larger design height, so the compliance key has to stay last.
constexpr const char* kGroupKeys[] = {GROUP_TOPS, GROUP_SETTINGS, GROUP_AUDIT, GROUP_COMPLIANCE};
// The body rows' heights before the list is built.
constexpr int kDesignHeight = 94;
constexpr int kDesignHeightLast = 116;

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would not end.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

CReportList::CReportList() {
  for (int i = 0; i < 4; ++i) {
    ReportGroup& g = m_groups[static_cast<std::size_t>(i)];
    g.groupKey = kGroupKeys[i];
    // Headers take the even table rows and bodies the odd ones: groups 0 to 3 have their bodies in
    // rows 1, 3, 5 and 7.
    g.row_id = 2 * i + 1;
    g.panelHeight = g.bodyRowHeight = i == 3 ? kDesignHeightLast : kDesignHeight;
  }
}

int CReportList::GroupIndex(const std::string& key) {
  for (int i = 0; i < 4; ++i) {
    if (key == kGroupKeys[i]) return i;
  }
  return -1;
}

// Bars, counts and y positions are added to what the groups already hold, so this expects a newly
// constructed list.
void CReportList::Load(const std::map<std::string, std::string>& groups, const std::vector<ReportRow>& rows) {
  const char* const where = "frmMain::LoadReportsList";
  Log::Write(Severity::DBG, "m_groups.count " + std::to_string(groups.size()), where);
  Log::Write(Severity::DBG, "m_reports.rows.count " + std::to_string(rows.size()), where);
  for (const auto& [key, caption] : groups) {
    const int index = GroupIndex(key);
    if (index < 0) {
      Log::Write(Severity::WARNING, "Unknown report group '" + key + "' left out", where);
      continue;
    }
    ReportGroup& g = m_groups[static_cast<std::size_t>(index)];
    g.caption = caption;
    g.built = true;
    g.panelHeight = g.bodyRowHeight = 1;
  }
  for (const ReportRow& row : rows) {
    if (!row.key || !row.group || !row.name || !row.description) {
      Log::Write(Severity::WARNING,
                 "Report '" + row.key.value_or("<NULL>") + "' without a key, group, name or description left out",
                 where);
      continue;
    }
    const int index = GroupIndex(*row.group);
    if (index < 0) {
      Log::Write(Severity::WARNING, "Report '" + *row.key + "' of the unknown group '" + *row.group + "' left out",
                 where);
      continue;
    }
    ReportGroup& g = m_groups[static_cast<std::size_t>(index)];
    // The bar takes the running y before it moves on, so the bars of a group lie at 0, 42, 84 and
    // so on.
    g.bars.push_back({*row.key, *row.name, *row.description, g.last_report_y});
    g.last_report_y += DLG_HEIGHT;
    ++g.report_count;
  }
  for (ReportGroup& g : m_groups) {
    if (!g.built) continue;
    // Three reports give 3 * 42 = 126, and in the compliance group 126 + 24 = 150.
    g.panelHeight = g.report_count * DLG_HEIGHT + (g.groupKey == GROUP_COMPLIANCE ? LAST_GROUP_EXTRA : 0);
    g.bodyRowHeight = g.panelHeight;
  }
  // All four headers count, but only the bodies of built groups: 192 + 126 + 150 = 468 for the two
  // groups above.
  m_tableHeight = 4 * HEADER_HEIGHT;
  for (const ReportGroup& g : m_groups) {
    if (g.built) m_tableHeight += g.bodyRowHeight;
  }
}

// A collapsed body keeps a height of 1, so three reports take the table down by 126 - 1 = 125 and
// back up by the same amount. An index outside the four groups throws.
void CReportList::ChangeGroupState(int index) {
  ReportGroup& g = m_groups.at(static_cast<std::size_t>(index));
  const bool wasExpanded = g.expanded;
  g.expanded = !g.expanded;
  const int full = g.report_count * DLG_HEIGHT;
  g.panelHeight = g.bodyRowHeight = g.expanded ? full : 1;
  m_tableHeight += wasExpanded ? -(full - 1) : full - 1;
}

// Asking for the position also marks the list as initialized. This is why the first Next or Prev
// call only reports where the position is and moves from the second call on.
CReportList::Element CReportList::CurrControl() {
  m_initialized = true;
  return {m_groupIndex, m_cntrInd};
}

int CReportList::LastBar(int group) const {
  return static_cast<int>(m_groups[static_cast<std::size_t>(group)].bars.size()) - 1;
}

CReportList::Element CReportList::NextControl() {
  if (!m_initialized) return CurrControl();
  const ReportGroup& g = m_groups[static_cast<std::size_t>(m_groupIndex)];
  // LastBar is -1 for a group without reports, which equals the caption's index, so an empty group
  // is left at once. At the end of the last group the position stays.
  if (g.expanded && m_cntrInd != LastBar(m_groupIndex)) {
    ++m_cntrInd;
  } else if (m_groupIndex < 3) {
    ++m_groupIndex;
    m_cntrInd = -1;
  }
  return CurrControl();
}

CReportList::Element CReportList::PrevControl() {
  if (!m_initialized) return CurrControl();
  if (m_cntrInd == -1) {
    if (m_groupIndex > 0) {
      --m_groupIndex;
      // Moving up enters the previous group at its last bar, or at its caption when it is
      // collapsed or empty.
      m_cntrInd = m_groups[static_cast<std::size_t>(m_groupIndex)].expanded ? LastBar(m_groupIndex) : -1;
    }
  } else {
    // From bar 0 this gives -1, the caption. If the group was collapsed while one of its bars was
    // current, the position goes straight to the caption.
    m_cntrInd = m_groups[static_cast<std::size_t>(m_groupIndex)].expanded ? m_cntrInd - 1 : -1;
  }
  return CurrControl();
}

// The position changes but the initialized mark does not, so the first key after a click reports
// the clicked bar itself.
bool CReportList::SelectReport(int group, int bar) {
  if (group < 0 || group > 3 || bar < 0 || bar > LastBar(group)) return false;
  m_groupIndex = group;
  m_cntrInd = bar;
  return true;
}

int CReportList::RowHeight(int row) const {
  if (row % 2 == 0) return HEADER_HEIGHT;
  return m_groups[static_cast<std::size_t>(row / 2)].bodyRowHeight;
}

// Adds up the rows above the group's header, then for a bar the header and the bar's y. For bar 0
// of group 2, with two reports in group 0 and none in group 1, this is 48 + 84 + 48 + 0 + 48 + 0 =
// 228.
int CReportList::ControlTopPosition() const {
  const ReportGroup& g = m_groups[static_cast<std::size_t>(m_groupIndex)];
  int top = 0;
  const int headerRow = g.row_id - 1;
  for (int row = 0; row < headerRow; ++row) top += RowHeight(row);
  if (m_cntrInd < 0) return top;
  return top + HEADER_HEIGHT + g.bars[static_cast<std::size_t>(m_cntrInd)].y;
}

// The state flips first and the arrows follow it. When the text already shows the right arrows, as
// on a first call with ">>", nothing is found to replace.
void CMessageBoxDetails::Resize() {
  m_DetailsHidden = !m_DetailsHidden;
  if (m_DetailsHidden) {
    ReplaceAll(m_buttonText, "<<", ">>");
  } else {
    ReplaceAll(m_buttonText, ">>", "<<");
  }
}

}  // namespace rview
