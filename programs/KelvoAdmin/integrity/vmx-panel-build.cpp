/*
 * Turns the configuration differences of a virtual machine into the records a dialog displays.
 * DeviceChangesOf comes first: it drops type-0 groups and gives the others a panel kind and a
 * monitored flag. BuildPanelRecords then lays those devices out under headings and appends the
 * file groups. A device panel gets its summary text straight away, while its attribute rows are
 * either built with it or left to PanelRows, which reads them through a pointer into the device
 * list. The loaded texts are passed down by reference to the helpers that need them.
 */
#include "vmx-panel-build.h"

#include <climits>
#include <cwchar>
#include <cwctype>
#include <string_view>

#include "commonlib/format.h"
#include "commonlib/log/logger.h"
#include "commonlib/winres.h"
#include "vmx-processor.h"

namespace vmx_diff_ui {
namespace {

// The summary formats take two texts: each "%s" takes the next one ("%%" is a
// percent sign); a format with fewer places drops the rest, never reads past.
std::wstring FormatTwo(const std::wstring& format, const std::wstring& first, const std::wstring& second) {
  // The format is walked once and inserted text is not scanned again, so a "%s" inside a setting's
  // value stays as it is. With "%s -> %s", "1" and "2" the result is "1 -> 2"; a lone "%" is
  // copied unchanged.
  std::wstring out;
  int used = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == L'%' && i + 1 < format.size() && format[i + 1] == L's') {
      out += used == 0 ? first : used == 1 ? second : std::wstring();
      ++used;
      ++i;
    } else if (format[i] == L'%' && i + 1 < format.size() && format[i + 1] == L'%') {
      out += L'%';
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

// A feature text: on for "true"; inverted: on for "false"; off otherwise.
const std::wstring& Feature(const std::wstring& value, bool inverted, const SVmxTexts& texts) {
  return IEquals(value, inverted ? L"false" : L"true") ? texts.featureOn : texts.featureOff;
}

std::wstring SummaryLine(const rarod::attr_diff_t& attr, const SVmxTexts& texts, bool& listed) {
  struct SLine {
    std::wstring_view name;
    unsigned format;
    enum { kShown, kInvertedFeature, kFeature, kMiB } form;
  };
  // The names are matched exactly, including letter case. The form decides what fills the format:
  // kShown and kMiB supply the old and the new value, while the feature forms supply only the on
  // or off text of the new value and leave the second text empty.
  static constexpr SLine kLines[] = {
      {L"numvcpus", 226, SLine::kShown},
      {L"disable_acceleration", 247, SLine::kInvertedFeature},
      {L"memsize", 180, SLine::kShown},
      {L"svga.vramsize", 261, SLine::kMiB},
      {L"guest.commands.disable", 1278, SLine::kInvertedFeature},
      {L"vmci0.unrestricted", 1280, SLine::kFeature},
      {L"log.rotatesize", 1282, SLine::kShown},
      {L"log.keepold", 1281, SLine::kShown},
  };
  // Reported separately from the returned line, because a listed setting may still format to an
  // empty text and the caller must tell that from an unlisted one.
  listed = false;
  for (const auto& line : kLines) {
    if (AttrName(attr) != line.name) continue;
    listed = true;
    std::wstring first, second;
    switch (line.form) {
      case SLine::kShown:
        first = ShownValue(AttrOldValue(attr), texts);
        second = ShownValue(AttrNewValue(attr), texts);
        break;
      case SLine::kInvertedFeature: first = Feature(AttrNewValue(attr), true, texts); break;
      case SLine::kFeature: first = Feature(AttrNewValue(attr), false, texts); break;
      case SLine::kMiB:
        first = std::to_wstring(ValueInMiB(AttrOldValue(attr)));
        second = std::to_wstring(ValueInMiB(AttrNewValue(attr)));
        break;
    }
    return FormatTwo(ob_res::LoadString(line.format), first, second);
  }
  return {};
}

VmxPanelData Heading(const std::wstring& text) {
  VmxPanelData panel;
  panel.SetKind(kHeadingKind);
  panel.title = text;
  return panel;
}

std::vector<std::vector<std::wstring>> DeviceRows(const std::vector<rarod::attr_diff_t>& attrs,
                                                  const SVmxTexts& texts) {
  std::vector<std::vector<std::wstring>> rows;
  rows.reserve(attrs.size());
  for (const auto& attr : attrs) {
    std::vector<std::wstring>& row = rows.emplace_back();
    row.reserve(2);
    row.push_back(ShownCell(AttrName(attr), AttrOldValue(attr), texts));
    row.push_back(ShownCell(AttrName(attr), AttrNewValue(attr), texts));
  }
  return rows;
}

VmxPanelData DevicePanel(const VmxDeviceChange& device, const SVmxTexts& texts, RowsMade rows) {
  // A device without an attribute difference has no first name to log.
  const std::wstring first = device.attrs.empty() ? std::wstring(L"<none>") : AttrName(device.attrs.front());
  ob_log::DebugFormat("Change '%s' type '%d' and action '%d'", first, device.kind, device.action);
  VmxPanelData panel;
  panel.SetKind(DevicePanelKind(device.kind, device.action));
  // The summary is built even when the rows are deferred, so a panel can show it before its list
  // is opened.
  panel.summary = DeviceSummary(device.attrs, texts);
  panel.categoryColors = device.markers.categoryColors;
  panel.categoriesText = device.markers.categoriesText;
  panel.levelName = device.markers.levelName;
  panel.levelId = device.markers.levelId;
  if (rows == RowsMade::kNow) {
    panel.rows = DeviceRows(device.attrs, texts);
  } else {
    // Points at the element inside the caller's list, not at a copy. Growing the vector of panels
    // does no harm, but adding to, moving or destroying the devices would leave this pointer
    // dangling.
    panel.attrs = &device.attrs;
  }
  return panel;
}

}  // namespace

SVmxTexts SVmxTexts::Load() {
  const auto text = [](unsigned id) {
    std::wstring t = ob_res::LoadString(id);
    // A text starting with this prefix is a placeholder for a string resource, so it becomes an
    // empty text instead of reaching the screen.
    return t.rfind(L"<string resource ", 0) == 0 ? std::wstring() : t;
  };
  // Filled by position: the order of the ids must follow the order of the fields in SVmxTexts.
  return {text(1279), text(250), text(251), text(1459), text(1460)};
}

std::wstring ShownValue(const std::wstring& value, const SVmxTexts& texts) {
  if (IEquals(value, L"<not set>")) return texts.notSet;
  if (IEquals(value, L"<empty>")) return {};
  return value;
}

std::wstring ShownCell(const std::wstring& name, const std::wstring& value, const SVmxTexts& texts) {
  // Both marks start with '<', which no other character lowers to.
  const bool marked = !value.empty() && value[0] == L'<';
  if (marked && IEquals(value, L"<not set>")) return texts.notSet;
  const bool empty = marked && IEquals(value, L"<empty>");
  std::wstring cell;
  // The 5 covers the four characters of ` = "` and the closing quote: memsize with 4096 needs 7 +
  // 5 + 4 = 16.
  cell.reserve(name.size() + 5 + (empty ? 0 : value.size()));
  cell.append(name).append(L" = \"");
  if (!empty) cell.append(value);
  cell.push_back(L'"');
  return cell;
}

std::int32_t ValueInMiB(const std::wstring& value) {
  // `long` is 64-bit here: read wider, clamp to the 32-bit ends explicitly.
  std::size_t i = 0;
  while (i < value.size() && std::iswspace(value[i])) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == L'+' || value[i] == L'-')) negative = value[i++] == L'-';
  long long n = 0;
  for (; i < value.size() && value[i] >= L'0' && value[i] <= L'9'; ++i) {
    n = n * 10 + (value[i] - L'0');
    // Capping on each digit keeps the next multiplication by ten from overflowing, however long
    // the text is. The cap is one above INT_MAX so that, once negated, it can still reach INT_MIN.
    if (n > static_cast<long long>(INT_MAX) + 1) n = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) n = -n;
  if (n > INT_MAX) n = INT_MAX;
  if (n < INT_MIN) n = INT_MIN;
  // The division drops the fraction: 134217728 gives 128, 1572864 gives 1 and -1572864 gives -1.
  // Text with no leading number gives 0, and 4294967296 is first clamped to INT_MAX and gives
  // 2047.
  return static_cast<std::int32_t>(static_cast<std::int32_t>(n) / 1048576);
}

std::wstring DeviceSummary(const std::vector<rarod::attr_diff_t>& attrs, const SVmxTexts& texts) {
  std::wstring summary;
  for (const auto& attr : attrs) {
    bool listed = false;
    std::wstring line = SummaryLine(attr, texts, listed);
    if (!listed) continue;
    if (!summary.empty()) summary += L"\r\n";
    summary += line;
  }
  return summary;
}

namespace {

// `Groups` a vector of groups, const (attributes copied) or not (moved).
template <typename Groups>
std::vector<VmxDeviceChange> DeviceChangesFrom(Groups& groups, std::uint32_t monitoredMask) {
  std::vector<VmxDeviceChange> devices;
  devices.reserve(groups.size());
  for (auto& group : groups) {
    // Must come before the kind lookup: the table has no entry for 0, so GetHardwareType would
    // throw.
    if (GroupType(group) == 0) continue;
    VmxDeviceChange device;
    // Throws for a type outside the table, which ends the whole conversion, not just this group.
    device.kind = VmxProcessor::GetHardwareType(GroupType(group));
    device.action = GroupAction(group);
    // For a const group the move yields a const rvalue, which can only be copied from; for a
    // non-const group the attributes are taken and the caller's group is left without them.
    device.attrs = std::move(group.attributes);
    device.monitored = (static_cast<std::uint32_t>(GroupType(group)) & monitoredMask) != 0;
    devices.push_back(std::move(device));
  }
  return devices;
}

}  // namespace

std::vector<VmxDeviceChange> DeviceChangesOf(const std::vector<rarod::AttrGroupDiff>& groups,
                                             std::uint32_t monitoredMask) {
  return DeviceChangesFrom(groups, monitoredMask);
}

std::vector<VmxDeviceChange> DeviceChangesOf(std::vector<rarod::AttrGroupDiff>&& groups, std::uint32_t monitoredMask) {
  return DeviceChangesFrom(groups, monitoredMask);
}

std::vector<VmxPanelData> BuildPanelRecords(const std::vector<VmxDeviceChange>& devices, const ChangedFiles& files,
                                            const SVmxTexts& texts, RowsMade rows) {
  std::vector<VmxPanelData> panels;
  bool headed = false;
  // Two passes over the same list keep the incoming order within each section. Devices A
  // (monitored), B (not) and C (monitored) plus one non-empty file group give: heading, A, C,
  // other heading, B, file panel.
  for (const auto& device : devices) {
    if (!device.monitored) continue;
    if (!headed) panels.push_back(Heading(texts.monitoredHeading));
    headed = true;
    panels.push_back(DevicePanel(device, texts, rows));
  }
  bool otherHeaded = false;
  for (const auto& device : devices) {
    if (device.monitored) continue;
    if (!otherHeaded) panels.push_back(Heading(texts.otherHeading));
    otherHeaded = true;
    panels.push_back(DevicePanel(device, texts, rows));
  }
  for (const auto& [group, fileRows] : files) {
    if (fileRows.empty()) continue;
    // Shares the flag with the loop above, so files get their own heading only when no unmonitored
    // device has already put it there. With nothing to show, no heading is made at all.
    if (!otherHeaded) panels.push_back(Heading(texts.otherHeading));
    otherHeaded = true;
    VmxPanelData panel;
    panel.SetKind(FilePanelKind(group));
    panel.rows = fileRows;
    panels.push_back(std::move(panel));
  }
  return panels;
}

std::vector<std::vector<std::wstring>> PanelRows(const VmxPanelData& panel, const SVmxTexts& texts) {
  // A null pointer means the rows, if any, are stored in the panel itself; otherwise they are
  // built afresh on every call.
  if (panel.attrs == nullptr) return panel.rows;
  return DeviceRows(*panel.attrs, texts);
}

std::wstring FormatChecksumTime(std::int64_t seconds, const std::wstring& format) {
  if (seconds == 0) return {};
  // Out of the C library's range: an empty text rather than an error to the page.
  if (seconds < static_cast<std::int64_t>(INT_MIN) * 366 * 86400 ||
      seconds > static_cast<std::int64_t>(INT_MAX - 1900) * 365 * 86400) {
    return {};
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  // The lower bound above counts 366 days to a year, so it is looser than the real limit and the
  // conversion can still fail here.
  if (!localtime_r(&t, &local)) return {};
  wchar_t buffer[128];
  const std::size_t n = std::wcsftime(buffer, std::size(buffer), format.c_str(), &local);
  return n == 0 ? std::wstring() : std::wstring(buffer, n);
}

}  // namespace vmx_diff_ui
