// The allowed marker combinations dialog: one row per category, one column per
// level, a check cell in every place. It reads the matrix, the categories and
// the levels when it opens and sends every combination back on OK. After a
// failed read OK stays disabled: a save would replace the server's whole
// matrix with an empty one.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "controls/skin-control.h"
#include "programs/KelvoAdmin/markers/cell-grid.h"
#include "programs/KelvoAdmin/markers/smarkers-matrix.h"

namespace markers {

class CSmarkersMatrixDlg {
 public:
  static constexpr int IDD = 1125;
  static constexpr int kGridId = 1126;
  explicit CSmarkersMatrixDlg(HINSTANCE resources = nullptr);
  ~CSmarkersMatrixDlg();
  INT_PTR DoModal(HWND parent);

  const CSmarkersMatrix& Matrix() const { return m_matrix; }
  CCellGridCtrl& Grid() { return m_grid; }
  // The image of a category colour's swatch (one per colour).
  int CategoryImage(COLORREF colour);

 private:
  static INT_PTR CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void OnInit();
  void LoadMatrix();
  void OnOk();

  HWND m_hwnd = nullptr;
  HINSTANCE m_resources;
  HBRUSH m_white;
  CSmarkersMatrix m_matrix;
  CCellGridCtrl m_grid;
  HIMAGELIST m_images = nullptr;
  std::map<COLORREF, int> m_colourImages;
  std::vector<std::unique_ptr<ob_ctl::ISkinControl>> m_controls;
};

}  // namespace markers
