// The saved column layout of a list view and its one stored form.
//
// ListColumnsLayout holds the column order (column index per display position)
// and the column widths (percent of the list's reference width: its client width
// less a vertical scroll bar). The settings store keeps one per list name as a
// REG_BINARY value of 2N little-endian IEEE-754 floats: the N order entries
// (whole numbers written as floats), then the N widths. Encode and Decode are
// that codec, the only one.
//
// Capture and Apply move a layout between a report list view and the record. A
// list that is hidden or not yet laid out has no usable width: Capture then
// answers false and leaves the record as it was, so the stored layout is kept
// rather than replaced by widths divided by zero. Window thread for the two
// window routines; the codec and the arithmetic anywhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/commctrl/commctrl.h"

struct HWND__;
using HWND = HWND__*;

namespace ob_console {

struct ListColumnsLayout {
  std::vector<int> order;
  std::vector<float> widths;

  std::size_t ColumnCount() const { return order.size(); }
  bool operator==(const ListColumnsLayout&) const = default;
};

// Order 0..N-1 and the given widths.
ListColumnsLayout DefaultLayout(std::vector<float> widths);

// The 8N bytes of the stored form (N = the order's length; the widths are padded
// or cut to N).
std::vector<std::uint8_t> EncodeLayout(const ListColumnsLayout& layout);
// Replaces `layout` from stored bytes when they are exactly 8N bytes for the N
// columns `layout` has; otherwise answers false and leaves it. Order entries are
// truncated to int; an entry that is not a finite float or not a column index
// refuses the whole value.
bool DecodeLayout(const std::vector<std::uint8_t>& bytes, ListColumnsLayout& layout);

// The arithmetic of a capture and a restore, in the precisions the stored
// layouts were written with. `reference` is the client width less one scroll
// bar, `scrollBar` the scroll bar's width.
float CapturedPercent(int columnWidth, int reference);
int RestoredWidth(float percent, int reference, int scrollBar);

// Fills the layout from the list view's columns; false (layout untouched) when
// the list has no usable width.
bool CaptureColumnsLayout(ListColumnsLayout& layout, HWND list);
// Inserts the layout's columns, titled from `titles` (an empty title where the
// table is short), into an empty list view, then sets the column order.
void ApplyColumnsLayout(const ListColumnsLayout& layout, HWND list, const std::vector<std::wstring>& titles);

// Inserts a column of `width` pixels titled `title` at `index`, aligned as
// `format` says (LVCFMT_LEFT, LVCFMT_RIGHT...).
void InsertColumn(HWND list, int index, const std::wstring& title, int width, int format = LVCFMT_LEFT);

}  // namespace ob_console
