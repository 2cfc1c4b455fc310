/*
 * Shows security marker categories against levels as a grid of check boxes and saves the edited
 * result. Initialisation prepares the skin, the images and the call queue, then starts a
 * background read whose answer fills the grid and enables OK. On OK the cells are copied back into
 * the matrix, and a copy of its pairs is sent on the worker. The end flag is shared by OK, Cancel
 * and the save, so that whichever finishes the dialog first stops the others.
 */
#include "programs/KelvoAdmin/markers/matrix-dlg.h"

#include <exception>
#include <stdexcept>

#include "commonlib/utf8.h"
#include "controls/control-factories.h"
#include "controls/wizard.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/user/metrics.h"
#include "ui-console/skin-list-ctrl.h"
#include "ui-console/ini-skin.h"
#include "ui-console/list-paint.h"

namespace markers {
namespace {

void ShowError(HWND parent, unsigned id, const std::exception& error) {
  ob_ctl::ShowWzdMessage(parent, ob_ctl::LoadUiString(id) + L"\n\n" + ::FromUtf8(error.what()),
                         ob_ctl::LoadAppTitle(), MB_ICONERROR);
}

// Notification codes are negative numbers carried in an unsigned field, so the cast must come
// before the comparison. Both bounds are included: -3001 and -3010 match, -3011 does not.
bool IsGridCode(UINT code) {
  const auto c = static_cast<int>(code);
  return c <= -3001 && c >= -3010;
}

}  // namespace

CSmarkersMatrixDlg::CSmarkersMatrixDlg(HINSTANCE resources)
    : m_resources(resources), m_white(CreateSolidBrush(RGB(255, 255, 255))) {}

CSmarkersMatrixDlg::~CSmarkersMatrixDlg() = default;

// The brush stays owned by the dialog, because the system paints with the returned handle after
// this handler has ended.
LRESULT CSmarkersMatrixDlg::OnCtlColor(UINT, WPARAM dc, LPARAM, BOOL&) {
  SetBkMode(reinterpret_cast<HDC>(dc), TRANSPARENT);
  return reinterpret_cast<LRESULT>(m_white.Get());
}

// The grid works on its own notifications, reflected back to it.
LRESULT CSmarkersMatrixDlg::OnNotify(UINT, WPARAM wp, LPARAM lp, BOOL& handled) {
  auto* header = reinterpret_cast<NMHDR*>(lp);
  // Codes in the grid's own range are not sent back; they fall through as unhandled, so other
  // handlers can still see them.
  if (header->hwndFrom == m_grid.m_hWnd && !IsGridCode(header->code))
    return ::SendMessageW(header->hwndFrom, OCM__BASE + WM_NOTIFY, wp, lp);
  handled = FALSE;
  return 0;
}

LRESULT CSmarkersMatrixDlg::OnOkCommand(WORD, WORD, HWND, BOOL&) {
  // The end flag is tested when the queued step runs, not when OK is pressed, since the dialog may
  // have ended in between.
  m_calls.WhenIdle([this] {
    if (!m_ended) OnOk();
  });
  return 0;
}

LRESULT CSmarkersMatrixDlg::OnCancelCommand(WORD, WORD, HWND, BOOL&) {
  const auto cancel = [this] {
    if (m_ended) return;
    // Set before ending, so a second cancel or an OK still queued finds the flag and does nothing.
    m_ended = true;
    EndDialog(IDCANCEL);
  };
  // While a save is out, the cancel waits for it instead of closing over a write in progress.
  if (m_saving) m_calls.WhenIdle(cancel);
  else cancel();  // a read still out is dropped
  return 0;
}

LRESULT CSmarkersMatrixDlg::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  // Editing ends while the grid is still subclassed and its window still exists.
  m_grid.EndEdit();
  m_grid.UnsubclassWindow();
  handled = FALSE;
  return 0;
}

LRESULT CSmarkersMatrixDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  CenterWindow(::GetParent(m_hWnd));
  m_controls = ob_console::AttachIniSkin(m_hWnd, IDD, m_resources);  // the blue buttons and the line
  m_images.Attach(ob_console::LoadSquareImageList(121, m_resources));
  // The call queue and the image list must both be ready before the matrix is loaded, which uses
  // them at once.
  m_calls.Attach(m_hWnd);
  LoadMatrix();
  return FALSE;
}

int CSmarkersMatrixDlg::CategoryImage(COLORREF colour) {
  // Categories with the same colour share one image, so each colour is drawn once.
  const auto found = m_colourImages.find(colour);
  if (found != m_colourImages.end()) return found->second;
  if (m_images == nullptr) return -1;
  const CBitmap swatch(ob_console::DrawColorSwatch(m_hWnd, colour));
  // Pixels of the mask colour become transparent. The image list copies the bitmap, so the swatch
  // can be freed on return.
  const int index = ImageList_AddMasked(m_images, swatch, RGB(255, 1, 255));
  m_colourImages[colour] = index;
  return index;
}

void CSmarkersMatrixDlg::LoadMatrix() {
  HWND list = ::GetDlgItem(m_hWnd, kGridId);
  m_grid.SubclassWindow(list);
  // The matrix edits cells only: no row headers, row selection or new rows.
  m_grid.EnableRowSelection(false);
  m_grid.EnablePlaceholder(false);
  m_grid.SetRowHeaderWidth(0);
  ::SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
               LVS_EX_DOUBLEBUFFER | LVS_EX_FLATSB | LVS_EX_FULLROWSELECT);
  if (m_images != nullptr) ::SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(m_images.Get()));
  LVCOLUMNW column{};
  column.mask = LVCF_WIDTH | LVCF_FMT | LVCF_TEXT;
  column.fmt = LVCFMT_LEFT;
  // A provisional width for the category name column; filling the matrix replaces it.
  column.cx = 100;
  column.pszText = const_cast<wchar_t*>(L"");
  ::SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
  ::EnableWindow(::GetDlgItem(m_hWnd, IDOK), FALSE);  // nothing to save until the matrix is read
  m_calls.Run([] { return CSmarkersMatrix::Read(); },
              [this](const console::CCallAnswer<CSmarkersMatrix::SRead>& answer) {
                try {
                  FillMatrix(answer.Get());
                } catch (const std::exception& error) {
                  // Drops whatever a failed read or fill left behind, because OK is enabled from
                  // the loaded state just below.
                  m_matrix.Clear();
                  ShowError(m_hWnd, 269, error);
                }
                ::EnableWindow(::GetDlgItem(m_hWnd, IDOK), m_matrix.IsLoaded());
              },
              true);
}

// Puts category c in row c and level l in column l + 1. Level columns are added without removing
// earlier ones, so it is meant to run once per dialog.
void CSmarkersMatrixDlg::FillMatrix(const CSmarkersMatrix::SRead& read) {
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
  HWND list = m_grid.m_hWnd;
  LVCOLUMNW column{};
  column.mask = LVCF_WIDTH | LVCF_FMT | LVCF_TEXT;
  m_matrix.Load(read.pairs, read.categories, read.levels);
  const auto& levels = m_matrix.Levels();
  const auto& categories = m_matrix.Categories();
  RECT client{};
  ::GetClientRect(list, &client);
  // Equal widths for the name column and the levels, with room kept for a scroll bar. A client
  // width of 617, a 17 pixel bar and 5 levels give 600 / 6 = 100. The extra one also keeps the
  // divisor above zero when there are no levels.
  const int width = (client.right - client.left - GetSystemMetrics(SM_CXVSCROLL)) /
                    static_cast<int>(levels.size() + 1);
  ::SendMessageW(list, LVM_SETCOLUMNWIDTH, 0, width);
  for (std::size_t l = 0; l < levels.size(); ++l) {
    column.fmt = LVCFMT_CENTER;
    column.cx = width;
    column.pszText = const_cast<wchar_t*>(levels[l].name.c_str());
    ::SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(l + 1), reinterpret_cast<LPARAM>(&column));
  }
  for (std::size_t c = 0; c < categories.size(); ++c) {
    const int image = CategoryImage(static_cast<COLORREF>(categories[c].color));
    CGridCell* first = CreateTextCell(L"", categories[c].name, 0, m_images, image);
    if (first == nullptr) {  // no images: the name alone
      auto* plain = new CTextCell(L"", 0);
      VARIANT name{};
      name.vt = VT_BSTR;
      name.bstrVal = SysAllocString(categories[c].name.c_str());
      plain->SetValue(name);
      VariantClear(&name);
      first = plain;
    }
    // Rows are appended in category order, and saving relies on this when it uses the category
    // index as the row.
    const int row = m_grid.InsertRow(-1, first, 0);
    for (std::size_t l = 0; l < levels.size(); ++l) {
      // A pair the server did not list is an unchecked cell, saved as such.
      auto* pair = const_cast<CSmarkersMatrix::SPair*>(&m_matrix.Pair(c, l));
      // The cell carries the address of its pair inside the matrix, so that storage must stay in
      // place while the cell may use it.
      m_grid.SetCell(row, static_cast<int>(l + 1),
                     CreateCheckCell(L"", m_matrix.IsAllowed(c, l), reinterpret_cast<LONG_PTR>(pair), 0));
    }
  }
}

// Collects every cell before anything is sent. A bad cell shows the error and leaves the dialog
// open, with earlier cells already copied; the next OK copies them all again.
void CSmarkersMatrixDlg::OnOk() {
  if (!m_matrix.IsLoaded()) return;
  try {
    const auto& levels = m_matrix.Levels();
    for (std::size_t c = 0; c < m_matrix.Categories().size(); ++c) {
      for (std::size_t l = 0; l < levels.size(); ++l) {
        CGridCell* cell = m_grid.GetCell(static_cast<int>(c), static_cast<int>(l + 1));
        VARIANT value{};
        if (cell == nullptr || !cell->GetValue(&value)) throw std::runtime_error("A matrix cell has no value");
        VARIANT flag{};
        VariantInit(&flag);
        const bool converted = SUCCEEDED(VariantChangeType(&flag, &value, 0, VT_BOOL));
        // Released before the result is tested, so the failure path frees it too.
        VariantClear(&value);
        if (!converted) throw std::runtime_error("A matrix cell holds no yes or no");
        // Conversion turns a nonzero number into VARIANT_TRUE, which is -1: an integer 1 arrives
        // here as -1 and counts as allowed.
        m_matrix.SetAllowed(c, l, flag.boolVal == VARIANT_TRUE);
      }
    }
  } catch (const std::exception& error) {
    ShowError(m_hWnd, 270, error);
    return;
  }
  // Sent on the dialog's worker under the wait cursor; the dialog ends with the answer.
  console::RunThenEnd(
      m_calls, m_hWnd, m_ended, [pairs = m_matrix.Pairs()] { CSmarkersMatrix::Send(pairs); },
      [this](const std::exception& e) { ShowError(m_hWnd, 270, e); }, &m_saving);
}

}  // namespace markers
