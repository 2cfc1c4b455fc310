// The marker category and level dialog: the name, description and colour of a
// category (new or existing), or the name of a level. It refuses names other
// entries of the kind already bear (letter case aside) and sends nothing: the
// markers page makes the calls with what it returns after IDOK.
#pragma once

#include <set>
#include <string>

#include "platform/ui/gdi/wingdi.h"
#include "ui-console/ini-skin.h"
#include "platform/ui/user/winuser.h"

namespace markers {

// A bitmap as wide and high as the rectangle, filled with the colour; the
// caller owns it.
HBITMAP CreateSolidColorBitmap(HWND window, const RECT& rect, COLORREF colour);

class CSmarkerDlg {
 public:
  static constexpr int IDD = 247;
  enum class Kind { Category, Level };

  // A new category: empty texts, white.
  CSmarkerDlg();
  // An existing category, or a level.
  CSmarkerDlg(Kind kind, std::wstring name, std::wstring description, COLORREF colour);
  ~CSmarkerDlg();
  void SetTakenNames(std::set<std::wstring> taken) { m_taken = std::move(taken); }
  INT_PTR DoModal(HWND parent, HINSTANCE resources = nullptr);

  const std::wstring& GetName() const { return m_name; }
  const std::wstring& GetDescription() const { return m_description; }
  COLORREF GetColor() const { return m_colour; }

 private:
  static INT_PTR CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void OnInit();
  void UpdateOkButton();
  void OnChooseColor();
  void UpdateSwatch();
  void OnOk();

  Kind m_kind;
  bool m_new;
  std::wstring m_name;
  std::wstring m_description;
  COLORREF m_colour;
  std::set<std::wstring> m_taken;
  HWND m_hwnd = nullptr;
  HBRUSH m_white;
  HBITMAP m_swatch = nullptr;
  RECT m_swatchRect{};
  HINSTANCE m_resources = nullptr;
  ob_console::SkinControls m_skin;  // from the dialog's INI layout
};

}  // namespace markers
