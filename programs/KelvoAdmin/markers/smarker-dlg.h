// The marker category and level dialog: the name, description and colour of a
// category (new or existing), or the name of a level. It refuses names other
// entries of the kind already bear (letter case aside) and sends nothing: the
// markers page makes the calls with what it returns after IDOK.
#pragma once

#include <set>
#include <string>

#include "platform/ui/atl/atlgdi.h"
#include "platform/ui/atl/atlwin.h"
#include "platform/ui/gdi/wingdi.h"
#include "ui-console/ini-skin.h"
#include "platform/ui/user/winuser.h"

namespace markers {

// A bitmap as wide and high as the rectangle, filled with the colour; the
// caller owns it.
HBITMAP CreateSolidColorBitmap(HWND window, const RECT& rect, COLORREF colour);

class CSmarkerDlg : public CDialogImpl<CSmarkerDlg> {
 public:
  static constexpr int IDD = 247;
  enum class Kind { Category, Level };

  // A new category: empty texts, white.
  CSmarkerDlg();
  // An existing category, or a level.
  CSmarkerDlg(Kind kind, std::wstring name, std::wstring description, COLORREF colour);
  ~CSmarkerDlg();
  void SetTakenNames(std::set<std::wstring> taken) { m_taken = std::move(taken); }
  // `resources`: where the dialog's INI layout comes from; the template comes
  // from the program's resource module (atl::ResourceInstance).
  INT_PTR DoModal(HWND parent, HINSTANCE resources = nullptr);

  const std::wstring& GetName() const { return m_name; }
  const std::wstring& GetDescription() const { return m_description; }
  COLORREF GetColor() const { return m_colour; }

 private:
  static constexpr int kName = 1104;
  static constexpr int kColourButton = 1230;

 public:
  BEGIN_MSG_MAP(CSmarkerDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_CTLCOLORDLG, OnCtlColor)
    MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnCtlColor)
    MESSAGE_HANDLER(WM_CTLCOLORBTN, OnCtlColor)
    COMMAND_HANDLER(kName, EN_CHANGE, OnNameChanged)
    COMMAND_HANDLER(kColourButton, BN_CLICKED, OnColourCommand)
    COMMAND_ID_HANDLER(IDOK, OnOkCommand)
    COMMAND_ID_HANDLER(IDCANCEL, OnCancelCommand)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCtlColor(UINT, WPARAM dc, LPARAM, BOOL&);
  LRESULT OnNameChanged(WORD, WORD, HWND, BOOL&);
  LRESULT OnColourCommand(WORD, WORD, HWND, BOOL&);
  LRESULT OnOkCommand(WORD, WORD, HWND, BOOL&);
  LRESULT OnCancelCommand(WORD, WORD, HWND, BOOL&);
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
  CBrush m_white;
  CBitmap m_swatch;
  RECT m_swatchRect{};
  HINSTANCE m_resources = nullptr;
  ob_console::SkinControls m_skin;  // from the dialog's INI layout
};

}  // namespace markers
