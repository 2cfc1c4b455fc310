// The strip across the top of the changes dialog: a STATIC control (SS_BITMAP,
// so it takes the picture's height) that fills its whole client area with a
// pattern brush made from a tile and draws its picture, transparently, at the
// top-left corner. It owns the picture, the brush and the image list.
// Window thread only.
#pragma once

#include "platform/ui/atl/atlwin.h"
#include "platform/ui/atl/atlgdi.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/gdi/wingdi.h"

namespace vmx_diff_ui {

class CHeaderStripCtrl : public CWindowImpl<CHeaderStripCtrl> {
 public:
  CHeaderStripCtrl() : m_brush(::CreateSolidBrush(RGB(255, 255, 255))) {}
  CHeaderStripCtrl(const CHeaderStripCtrl&) = delete;
  CHeaderStripCtrl& operator=(const CHeaderStripCtrl&) = delete;
  ~CHeaderStripCtrl() override;

  // A STATIC window with SS_BITMAP added, subclassed; null unless both worked.
  HWND Create(HWND parent, const RECT& rect, const wchar_t* name, DWORD style, DWORD exStyle, UINT id);
  // Takes the picture (the one held before is deleted unless it is the same).
  void SetImage(HBITMAP picture);
  // A pattern brush from the tile (the caller keeps the tile); the old brush goes.
  void SetBackground(HBITMAP tile);
  void UpdateImageList();

  HBRUSH Brush() const { return m_brush; }
  HIMAGELIST ImageList() const { return m_images; }

  BEGIN_MSG_MAP(CHeaderStripCtrl)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
  END_MSG_MAP()

 private:
  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);

  CImageList m_images;
  CBitmap m_picture;
  CBrush m_brush;
};

}  // namespace vmx_diff_ui
