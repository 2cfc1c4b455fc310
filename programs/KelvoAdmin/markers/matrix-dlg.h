// The allowed marker combinations dialog: one row per category, one column per
// level, a check cell in every place. It reads the matrix, the categories and
// the levels when it opens and sends every combination back on OK. After a
// failed read OK stays disabled: a save would replace the server's whole
// matrix with an empty one.
//
// Both calls run on the dialog's worker under the wait cursor: the dialog
// shows at once with an empty grid and OK disabled until the read's answer
// fills it; after OK it stays open until the save's answer and ends with it (a
// failure's box comes with the answer). OK or Cancel given during the save
// waits for its answer; Cancel during the read closes at once.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "console-pages/page-calls.h"
#include "platform/ui/atl/atlgdi.h"
#include "platform/ui/atl/atlwin.h"
#include "controls/skin-control.h"
#include "programs/KelvoAdmin/markers/cell-grid.h"
#include "programs/KelvoAdmin/markers/smarkers-matrix.h"

namespace markers {

class CSmarkersMatrixDlg : public CDialogImpl<CSmarkersMatrixDlg> {
 public:
  static constexpr int IDD = 1125;
  static constexpr int kGridId = 1126;
  // `resources` gives the images; the template comes from the program's
  // resource module (atl::ResourceInstance).
  explicit CSmarkersMatrixDlg(HINSTANCE resources = nullptr);
  ~CSmarkersMatrixDlg();

  const CSmarkersMatrix& Matrix() const { return m_matrix; }
  CCellGridCtrl& Grid() { return m_grid; }
  // The image of a category colour's swatch (one per colour).
  int CategoryImage(COLORREF colour);
  // A daemon call is out (queued, running or its answer not applied yet).
  bool CallsOut() const { return m_calls.Busy(); }

  BEGIN_MSG_MAP(CSmarkersMatrixDlg)
    PAGE_CALLS_DIALOG_HANDLER(m_calls)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_CTLCOLORDLG, OnCtlColor)
    MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnCtlColor)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
    COMMAND_ID_HANDLER(IDOK, OnOkCommand)
    COMMAND_ID_HANDLER(IDCANCEL, OnCancelCommand)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCtlColor(UINT, WPARAM dc, LPARAM, BOOL&);
  LRESULT OnNotify(UINT, WPARAM wp, LPARAM lp, BOOL& handled);
  LRESULT OnOkCommand(WORD, WORD, HWND, BOOL&);
  LRESULT OnCancelCommand(WORD, WORD, HWND, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled);
  void LoadMatrix();
  void FillMatrix(const CSmarkersMatrix::SRead& read);
  void OnOk();

  HINSTANCE m_resources;
  CBrush m_white;
  CSmarkersMatrix m_matrix;
  CCellGridCtrl m_grid;
  CImageList m_images;
  std::map<COLORREF, int> m_colourImages;
  std::vector<std::unique_ptr<ob_ctl::ISkinControl>> m_controls;
  bool m_saving = false;  // the save is out: OK and Cancel wait for its answer
  bool m_ended = false;   // EndDialog given: a command waiting for the answer does nothing
  console::CPageCalls m_calls;  // the read and the save, off the window thread
};

}  // namespace markers
