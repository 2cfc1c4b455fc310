// The cells of the console's cell grid: small objects that hold one value (an
// automation variant), draw it into a rectangle and may open an in-place editor
// over it. Text cells show a value converted to text, edit cells open an edit
// window (a superclass of "EDIT") over themselves, check cells hold a bool.
//
// A check cell asks before it changes: it offers the new value to its owner
// (UM_CELL_VALUE) and flips only when the owner does not refuse it, so the
// cell never shows a value its owner (and the server behind it) turned down.
// A text cell made from an image list owns the icon taken from it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/bstr.h"
#include "platform/ui/atl/atlgdi.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/user/winuser.h"

namespace markers {

// Messages between cells, editors and the window that owns them.
inline constexpr UINT UM_CELL_COMMIT = 1454;  // editor -> parent; lParam = the editor
inline constexpr UINT UM_CELL_CANCEL = 1455;  // editor -> parent; lParam = the editor
// check cell -> owner; wParam = VARIANT* (VT_BOOL) of the value offered,
// lParam = the cell; a nonzero answer refuses the change.
inline constexpr UINT UM_CELL_VALUE = 1456;
inline constexpr UINT UM_CELL_NAVKEY = 1459;  // editor -> parent, posted; wParam = virtual key

enum CellKind : int { kTextCell = 2, kEditCell = 3, kCheckCell = 6 };

// What the container activates a cell with.
enum CellAction : int {
  kCellCurrent = 1,
  kCellClicked = 3,
  kCellAction4 = 4,
  kCellAction6 = 6,
  kCellEditorOpened = 7,
  kCellF2 = 8,
  kCellEnter = 9,
};

inline constexpr DWORD kEditPassword = 0x20;      // ES_PASSWORD
inline constexpr DWORD kEditBorder = 0x800000;    // WS_BORDER
inline constexpr DWORD kCheckAtLeft = 0x100;

struct CellDrawContext {
  HFONT font = nullptr;
  HFONT boldFont = nullptr;
  HPEN gridPen = nullptr;
  TEXTMETRICW metrics{};
  COLORREF text = 0;
  COLORREF background = 0xFFFFFF;
  COLORREF buttonFace = 0xF0F0F0;
  COLORREF highlightText = 0xFFFFFF;
  COLORREF highlight = 0xD77800;
  COLORREF gridLine = 0xC0C0C0;
  COLORREF greyText = 0x808080;
  DWORD behaviour = 0;
  DWORD state = 0;  // bit 0: selected
};

class CGridCell {
 public:
  CGridCell(std::wstring name, LONG_PTR itemData) : m_name(std::move(name)), m_itemData(itemData) {}
  virtual ~CGridCell() = default;
  CGridCell(const CGridCell&) = delete;
  CGridCell& operator=(const CGridCell&) = delete;

  virtual int GetKind() const = 0;
  void SetOwner(HWND owner) { m_owner = owner; }
  HWND Owner() const { return m_owner; }
  virtual void DrawName(HDC dc, const RECT& rect, const CellDrawContext& context) const;
  virtual void DrawValue(HDC, const RECT&, const CellDrawContext&) const {}
  virtual HWND CreateEditor(HWND, const RECT&) { return nullptr; }
  virtual void Activate(int action, LPARAM extra);
  // The value as text into a buffer of `size` characters (cut to fit).
  virtual bool GetDisplayText(wchar_t* buffer, std::size_t size) const;
  virtual std::size_t GetDisplayTextLength() const { return 0; }
  virtual bool GetValue(VARIANT* out) const;
  virtual bool SetValueFromEditor(HWND editor);
  virtual bool SetValue(const VARIANT& value);

  const std::wstring& Name() const { return m_name; }
  bool IsEnabled() const { return m_enabled; }
  void Enable(bool enabled) { m_enabled = enabled; }
  LONG_PTR ItemData() const { return m_itemData; }
  void SetItemData(LONG_PTR data) { m_itemData = data; }
  HICON Icon() const { return m_icon; }

 protected:
  std::wstring m_name;
  bool m_enabled = true;
  LONG_PTR m_itemData = 0;
  CIcon m_icon;  // the cell's own (AdoptIcon)
  HWND m_owner = nullptr;
};

// A value shown as text (numbers, text, booleans through the variant conversion).
class CTextCell : public CGridCell {
 public:
  CTextCell(std::wstring name, LONG_PTR itemData) : CGridCell(std::move(name), itemData) {}
  ~CTextCell() override;
  int GetKind() const override { return kTextCell; }
  void DrawValue(HDC dc, const RECT& rect, const CellDrawContext& context) const override;
  bool GetDisplayText(wchar_t* buffer, std::size_t size) const override;
  std::size_t GetDisplayTextLength() const override;
  bool GetValue(VARIANT* out) const override;
  bool SetValue(const VARIANT& value) override;
  // Takes the icon; it is destroyed with the cell.
  void AdoptIcon(HICON icon);
  VARTYPE ValueType() const { return m_value.vt; }

 protected:
  std::wstring ValueText() const;  // empty when it does not convert
  bool m_hasText = false;
  VARIANT m_value{};
};

class CEditCell : public CTextCell {
 public:
  CEditCell(std::wstring name, LONG_PTR itemData, DWORD editFlags)
      : CTextCell(std::move(name), itemData), m_editFlags(editFlags) {}
  int GetKind() const override { return kEditCell; }
  HWND CreateEditor(HWND parent, const RECT& rect) override;
  void Activate(int action, LPARAM extra) override;
  bool GetDisplayText(wchar_t* buffer, std::size_t size) const override;
  bool SetValueFromEditor(HWND editor) override;
  HWND Editor() const { return ::IsWindow(m_editor) ? m_editor : nullptr; }
  DWORD EditFlags() const { return m_editFlags; }

 private:
  DWORD m_editFlags = 0;
  HWND m_editor = nullptr;
};

class CCheckCell : public CGridCell {
 public:
  CCheckCell(std::wstring name, bool value, LONG_PTR itemData, DWORD flags)
      : CGridCell(std::move(name), itemData), m_value(value), m_flags(flags) {}
  int GetKind() const override { return kCheckCell; }
  void DrawValue(HDC dc, const RECT& rect, const CellDrawContext& context) const override;
  void Activate(int action, LPARAM extra) override;
  bool GetValue(VARIANT* out) const override;
  bool SetValue(const VARIANT& value) override;
  bool Checked() const { return m_value; }
  // Where the box is drawn in a cell of this rectangle.
  RECT BoxRect(const RECT& cell) const;

 private:
  bool m_value = false;
  DWORD m_flags = 0;
};

// The in-place editor: an "EDIT" superclass that reports to its parent how the
// edit ended (commit or cancel) and hands navigation keys back.
class CCellEditWnd;
// The class name the editor is registered under.
inline constexpr wchar_t kCellEditClass[] = L"KelvoCellEdit";

CCheckCell* CreateCheckCell(const std::wstring& name, bool value, LONG_PTR itemData, DWORD flags);
// None when no image list is given. The cell owns the icon taken from the list.
CTextCell* CreateTextCell(const std::wstring& name, const std::wstring& text, LONG_PTR itemData, HIMAGELIST images,
                          int image);
CEditCell* CreateEditCell(const std::wstring& name, const std::wstring& text, LONG_PTR itemData, DWORD editFlags);

// The process's check-box images (unchecked, checked) from bitmap 113 of the
// resource module; none when the module has no such bitmap.
HIMAGELIST CheckImages();

}  // namespace markers
