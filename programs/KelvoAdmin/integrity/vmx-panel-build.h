// How the changes dialog turns the page's devices and changed files into panel
// records: two sections (monitored devices, then the others with the files),
// each under a heading; a device panel's kind, summary lines, markers and rows;
// a file panel per non-empty file group. Also the details dialog's checksum
// time. Everything here is plain data: the dialog runs it once per opening.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "vmx-records.h"

namespace vmx_diff_ui {

// The texts the dialog loads once (strings 1279, 250, 251, 1459, 1460).
struct SVmxTexts {
  std::wstring notSet;
  std::wstring featureOn;
  std::wstring featureOff;
  std::wstring monitoredHeading;
  std::wstring otherHeading;

  static SVmxTexts Load();
};

// "<not set>" shows as the not-set text, "<empty>" as nothing (any letter case).
std::wstring ShownValue(const std::wstring& value, const SVmxTexts& texts);
// One cell of a device row: the not-set text alone, or name = "value".
std::wstring ShownCell(const std::wstring& name, const std::wstring& value, const SVmxTexts& texts);
// A value read as a 32-bit number the way the C library's wide "to long" reads
// it (blanks, a sign, digits), clamped to 32 bits, divided by 1 MiB toward zero.
std::int32_t ValueInMiB(const std::wstring& value);
// The summary lines of a device, joined by CR LF, no line for an unlisted name.
std::wstring DeviceSummary(const std::vector<rarod::attr_diff_t>& attrs, const SVmxTexts& texts);

// One device change per group of a type other than 0, in the daemon's order:
// its panel kind, action and attributes; monitored when its type bit is in
// `monitoredMask` (the machine's integrity parameters).
std::vector<VmxDeviceChange> DeviceChangesOf(const std::vector<rarod::AttrGroupDiff>& groups,
                                             std::uint32_t monitoredMask);
// The same, taking the groups' attributes over rather than copying them.
std::vector<VmxDeviceChange> DeviceChangesOf(std::vector<rarod::AttrGroupDiff>&& groups, std::uint32_t monitoredMask);

// When a device panel's rows are made: with the records, or as its list
// shows (the records then point into `devices`, which must outlive them).
enum class RowsMade { kNow, kWhenShown };

// The panel records of one opening, in display order.
std::vector<VmxPanelData> BuildPanelRecords(const std::vector<VmxDeviceChange>& devices, const ChangedFiles& files,
                                            const SVmxTexts& texts, RowsMade rows = RowsMade::kNow);
// The rows a panel's list shows: its own, or its device's, made now.
std::vector<std::vector<std::wstring>> PanelRows(const VmxPanelData& panel, const SVmxTexts& texts);

// The details dialog's checksum time: local time formatted with `format`
// (string 10120) into at most 127 characters. Empty for 0, for a time the C
// library cannot convert, and for a text that does not fit.
std::wstring FormatChecksumTime(std::int64_t seconds, const std::wstring& format);

}  // namespace vmx_diff_ui
