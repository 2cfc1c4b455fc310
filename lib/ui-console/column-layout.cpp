/*
 * Turns a list view's columns into percentages of a reference width and back, and packs that
 * record into bytes. Capturing and decoding both fill a fresh record and move it over the caller's
 * only once all of it has been read, so a failure leaves the old one whole. Applying inserts the
 * columns by index and sets their display order last. Both directions take the reference from
 * ReferenceWidth, so a percentage means the same on each side.
 */
#include "ui-console/column-layout.h"

#include <cmath>
#include <cstring>

#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/user/metrics.h"
#include "platform/ui/user/winuser.h"

namespace ob_console {

ListColumnsLayout DefaultLayout(std::vector<float> widths) {
  ListColumnsLayout layout;
  layout.order.resize(widths.size());
  for (std::size_t i = 0; i < widths.size(); ++i) layout.order[i] = static_cast<int>(i);
  // The move comes last because the loop above still reads the size of `widths`.
  layout.widths = std::move(widths);
  return layout;
}

namespace {

// Shifts the bit pattern out lowest byte first, so the result does not depend on the host's byte
// order: 2.0f is 0x40000000 and goes out as 00 00 00 40.
void PutFloat(std::vector<std::uint8_t>& out, float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

// Reads four bytes with no bounds check of its own; DecodeLayout's size test covers it.
float GetFloat(const std::uint8_t* p) {
  std::uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(p[i]) << (8 * i);
  float value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

std::vector<std::uint8_t> EncodeLayout(const ListColumnsLayout& layout) {
  const std::size_t n = layout.order.size();
  std::vector<std::uint8_t> out;
  out.reserve(8 * n);
  for (const int index : layout.order) PutFloat(out, static_cast<float>(index));
  // The order's length decides both halves. With three order entries and two widths the result is
  // still 24 bytes, the last width being 0.
  for (std::size_t i = 0; i < n; ++i) PutFloat(out, i < layout.widths.size() ? layout.widths[i] : 0.0f);
  return out;
}

bool DecodeLayout(const std::vector<std::uint8_t>& bytes, ListColumnsLayout& layout) {
  const std::size_t n = layout.order.size();
  // N comes from the caller's record, so that must hold the list's default columns before
  // decoding.
  if (n == 0 || bytes.size() != 8 * n) return false;
  ListColumnsLayout read;
  read.order.resize(n);
  read.widths.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float entry = GetFloat(bytes.data() + 4 * i);
    // Checked as a float, before the cast, because converting an out-of-range float to int is
    // undefined. With three columns 2.9 passes and becomes 2, while -0.5 and 3 are refused.
    if (!std::isfinite(entry) || entry < 0 || entry >= static_cast<float>(n)) return false;
    read.order[i] = static_cast<int>(entry);
    // Widths start after the N order entries: for three columns, the second width is at byte 16.
    const float width = GetFloat(bytes.data() + 4 * (n + i));
    if (!std::isfinite(width)) return false;
    read.widths[i] = width;
  }
  layout = std::move(read);
  return true;
}

// The width's own share of the reference, with nothing added: the restore
// rounds to the nearest pixel, so a layout stored and applied again keeps every
// column's width. (A margin added here would widen each column by a pixel at
// every close of its page.)
float CapturedPercent(int columnWidth, int reference) {
  return static_cast<float>(columnWidth) * 100.0f / static_cast<float>(reference);
}

// Rounds halves up: 50% of 483 is 241.5 and gives 242.
int RestoredWidth(float percent, int reference, int scrollBar) {
  const float p = static_cast<float>(reference) * percent / 100.0f;
  const int w = static_cast<int>(std::floor(static_cast<double>(p) + 0.5));
  // Tested after rounding, so 0.01% of 483 also becomes one scroll bar, while 0.2% rounds to 1 and
  // stays.
  if (w == 0) return scrollBar;
  // Compared as unsigned numbers: a list narrower than two scroll bars cuts nothing.
  const auto cap = static_cast<std::uint32_t>(reference - scrollBar);
  // With a 17-pixel scroll bar, a reference of 20 caps at 3, but a reference of 10 gives -7, a
  // huge unsigned number that caps nothing. A negative width is huge too and comes back as the
  // cap.
  if (static_cast<std::uint32_t>(w) > cap) return reference - scrollBar;
  return w;
}

namespace {

int ReferenceWidth(HWND list) {
  RECT client{};
  ::GetClientRect(list, &client);
  // The scroll bar comes off whether or not the list shows one, so an empty client area gives a
  // negative result, which the capture refuses.
  return static_cast<int>(client.right - client.left) - ::GetSystemMetrics(SM_CXVSCROLL);
}

}  // namespace

bool CaptureColumnsLayout(ListColumnsLayout& layout, HWND list) {
  const int reference = ReferenceWidth(list);
  if (reference <= 0) return false;
  HWND header = reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETHEADER, 0, 0));
  // A list without a header counts as having no columns: the order query is skipped and the
  // capture succeeds with an empty record.
  const int n = header ? static_cast<int>(::SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
  if (n < 0) return false;
  ListColumnsLayout captured;
  captured.order.resize(static_cast<std::size_t>(n));
  captured.widths.resize(static_cast<std::size_t>(n));
  if (n > 0 && !::SendMessageW(list, LVM_GETCOLUMNORDERARRAY, static_cast<WPARAM>(n),
                               reinterpret_cast<LPARAM>(captured.order.data())))
    return false;
  for (int i = 0; i < n; ++i) {
    // Widths are kept by column index, not by display position; only `order` knows the positions.
    const int w = static_cast<int>(::SendMessageW(list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(i), 0));
    captured.widths[static_cast<std::size_t>(i)] = CapturedPercent(w, reference);
  }
  layout = std::move(captured);
  return true;
}

void ApplyColumnsLayout(const ListColumnsLayout& layout, HWND list, const std::vector<std::wstring>& titles) {
  const int reference = ReferenceWidth(list);
  const int scrollBar = ::GetSystemMetrics(SM_CXVSCROLL);
  for (std::size_t i = 0; i < layout.widths.size(); ++i) {
    // A local copy gives pszText a writable buffer that lives until the insert returns.
    std::wstring title = i < titles.size() ? titles[i] : std::wstring();
    LVCOLUMNW column{};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    column.fmt = LVCFMT_LEFT;
    column.cx = RestoredWidth(layout.widths[i], reference, scrollBar);
    column.pszText = title.data();
    column.iSubItem = static_cast<int>(i);
    ::SendMessageW(list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
  }
  // The order names columns by index, so it can be set only after they are all inserted.
  if (!layout.order.empty())
    ::SendMessageW(list, LVM_SETCOLUMNORDERARRAY, layout.order.size(),
                   reinterpret_cast<LPARAM>(const_cast<int*>(layout.order.data())));
}

void InsertColumn(HWND list, int index, const std::wstring& title, int width, int format) {
  LVCOLUMNW column{};
  column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
  column.fmt = format;
  column.cx = width;
  // The structure also serves for reading titles back, hence its non-const pointer; an insert only
  // reads the text.
  column.pszText = const_cast<wchar_t*>(title.c_str());
  ::SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&column));
}

}  // namespace ob_console
