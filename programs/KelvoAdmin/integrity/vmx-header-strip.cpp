/*
 * Paints a STATIC window from two prepared objects, a brush and an image list holding one picture.
 * The setters and Create prepare them, and OnPaint only reads them, so painting creates no bitmap
 * or brush of its own.
 */
#include "vmx-header-strip.h"

namespace vmx_diff_ui {

CHeaderStripCtrl::~CHeaderStripCtrl() = default;

HWND CHeaderStripCtrl::Create(HWND parent, const RECT& rect, const wchar_t* name, DWORD style, DWORD exStyle, UINT id) {
  HWND window = ::CreateWindowExW(exStyle, L"STATIC", name, style | SS_BITMAP, rect.left, rect.top,
                                  rect.right - rect.left, rect.bottom - rect.top, parent,
                                  reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), nullptr, nullptr);
  if (window == nullptr) return nullptr;
  if (!SubclassWindow(window)) return nullptr;
  UpdateImageList();
  return m_hWnd;
}

void CHeaderStripCtrl::SetImage(HBITMAP picture) {
  m_picture.Reset(picture);
  UpdateImageList();
}

void CHeaderStripCtrl::SetBackground(HBITMAP tile) {
  HBRUSH brush = ::CreatePatternBrush(tile);
  // On failure the brush held before stays, at first the white one from the constructor, so
  // OnPaint still has something to fill with.
  if (brush == nullptr) return;
  m_brush.Reset(brush);
}

void CHeaderStripCtrl::UpdateImageList() {
  // Create and SetImage may come in either order: the later call finds both window and picture and
  // does the work.
  if (m_picture == nullptr || m_hWnd == nullptr || !::IsWindow(m_hWnd)) return;
  ::SendMessageW(m_hWnd, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(m_picture.Get()));
  BITMAP info{};
  ::GetObjectW(m_picture, sizeof info, &info);
  // A second picture gets a list of its own size.
  m_images.Reset(::ImageList_Create(info.bmWidth, info.bmHeight, ILC_COLOR32, 1, 0));
  if (m_images != nullptr) ::ImageList_Add(m_images, m_picture, nullptr);
}

LRESULT CHeaderStripCtrl::OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  PAINTSTRUCT paint{};
  // BeginPaint validates the update region; without it WM_PAINT would keep coming.
  HDC dc = ::BeginPaint(m_hWnd, &paint);
  ::FillRect(dc, &client, m_brush);
  if (m_images != nullptr) ::ImageList_Draw(m_images, 0, dc, client.left, client.top, ILD_TRANSPARENT);
  ::EndPaint(m_hWnd, &paint);
  return 0;
}

}  // namespace vmx_diff_ui
