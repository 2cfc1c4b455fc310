// The policy list: an owner-drawn list box of variable-height rows whose item
// data are row objects (group rows and policy rows), drawn in two columns (name
// and value) under a 16-pixel gutter, with one in-place value editor at a time
// over the selected row's value column.
//
// The control subclasses a list box (LBS_OWNERDRAWVARIABLE, without strings);
// its parent reflects the owner-draw messages and the list's WM_COMMAND to it
// (OCM_xxx, platform/ui/atl/atlwin.h) and receives the PLN_ notifications. The
// rows are owned by the control: a row removed or the list reset or destroyed
// deletes its object.
#pragma once

#include <vector>

#include "platform/ui/atl/atlgdi.h"
#include "platform/ui/atl/atlwin.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/gdi/wingdi.h"

namespace markers {

// Messages of the list, sent by its rows and editors.
inline constexpr UINT WM_PL_EDITORDONE = WM_USER + 1454;    // lParam: the editor window; take its value
inline constexpr UINT WM_PL_EDITORCANCEL = WM_USER + 1455;  // lParam: the editor window; left without a value
inline constexpr UINT WM_PL_SETVALUE = WM_USER + 1456;      // wParam: the value (not 0), lParam: the row object
inline constexpr UINT WM_PL_EXPAND = WM_USER + 1457;        // lParam: a group row's object
inline constexpr UINT WM_PL_COLLAPSE = WM_USER + 1458;      // lParam: a group row's object
inline constexpr UINT WM_PL_NAVIGATE = WM_USER + 1459;      // wParam: VK_UP or VK_DOWN

// Notifications to the parent (WM_NOTIFY with an NMPOLICYLIST).
inline constexpr int PLN_SELCHANGED = -3001;
inline constexpr int PLN_VALUECHANGING = -3002;  // non-zero answer: the value is not set
inline constexpr int PLN_VALUECHANGED = -3003;
inline constexpr int PLN_COLLAPSED = -3004;
inline constexpr int PLN_EXPANDED = -3005;
inline constexpr int PLN_ITEMACTION = -3006;     // sent by a row itself
inline constexpr int PLN_CLICK = -3007;          // non-zero answer: the row gets no action
inline constexpr int PLN_DBLCLICK = -3008;       // non-zero answer: the row gets no action

// What a row is asked to do (CPolicyListItem::Activate).
enum EPolicyListAction : int {
  kPlaSelected = 1,     // the row became the selected row
  kPlaMarginClick = 2,  // a click in the rightmost 16 pixels of a categorized list
  kPlaClick = 3,        // any other left click (param: the mouse position of the message)
  kPlaDoubleClick = 4,  // param: the mouse position
  kPlaEditKey = 6,      // Tab or F2
  kPlaSpace = 7,
  kPlaLeft = 10,
  kPlaRight = 11,
};

// Style bits: categorized (gutter, expand glyphs, margin click zone) and a
// plain (not bold) group font.
inline constexpr UINT kPlsCategorized = 1, kPlsPlainCategoryFont = 4;

class CPolicyListItem;

struct NMPOLICYLIST {
  NMHDR hdr;
  CPolicyListItem* item;  // the row concerned, or null
  int action;             // PLN_ITEMACTION: the action that made it
};

// What the rows draw with: the list's fonts and separator pen (the list's
// own, borrowed here), the normal font's metrics, the system colours, the style, and the row's owner-draw state.
struct SPolicyListDrawInfo {
  HFONT font = nullptr;
  HFONT categoryFont = nullptr;
  HPEN separator = nullptr;
  TEXTMETRICW metrics{};
  COLORREF windowText = 0, window = 0, highlightText = 0, highlight = 0, buttonFace = 0, grayText = 0;
  UINT style = 0;
  UINT state = 0;  // ODS_SELECTED, ODS_FOCUS of the row being drawn
};

// A row of the list.
class CPolicyListItem {
 public:
  virtual ~CPolicyListItem() = default;
  // Kinds 1 and 9 are group (category) rows; every other kind is a policy row.
  virtual int Kind() const = 0;
  bool IsCategory() const { return Kind() == 1 || Kind() == 9; }
  virtual void DrawName(HDC dc, const RECT& rect, const SPolicyListDrawInfo& info) = 0;
  virtual void DrawValue(HDC, const RECT&, const SPolicyListDrawInfo&) {}
  virtual bool IsEnabled() const { return true; }
  // An editor window made a child of `list` over `rect`, hidden; null for none.
  virtual HWND CreateEditor(HWND, const RECT&) { return nullptr; }
  // What a WM_COMMAND code of this row's editor means: 0 nothing, 1 its value
  // is given (WM_PL_EDITORDONE follows), 2 it was left (WM_PL_EDITORCANCEL).
  virtual int EditorCommand(WORD) { return 0; }
  virtual void Activate(HWND, int /*action*/, LPARAM /*param*/) {}
  virtual void SetValueFrom(HWND) {}
  virtual void SetValue(WPARAM) {}
  virtual bool IsExpanded() const { return false; }
  // Each true when the rows changed; `row` is this row's index in `list`.
  virtual bool Expand(HWND, int /*row*/) { return false; }
  virtual bool Collapse(HWND, int /*row*/) { return false; }
};

class CPolicyList : public platform::ui::atl::CMessageMapWindow {
 public:
  CPolicyList() = default;
  ~CPolicyList() override;
  CPolicyList(const CPolicyList&) = delete;
  CPolicyList& operator=(const CPolicyList&) = delete;

  // Geometry: a row is the font's height plus 3; the name column of a policy
  // row is 7/10 of the row (after the gutter) plus 25 pixels; the value (and
  // its editor) starts one pixel after it.
  static int RowHeight(const TEXTMETRICW& tm) { return tm.tmHeight + 3; }
  static int NameWidth(int left, int right) { return (right - left) * 7 / 10 + 25; }
  static RECT ValueRect(RECT row, UINT style);
  static constexpr int kGutter = 16;

  // Takes over a list box; refreshes the metrics.
  BOOL Attach(HWND list);
  // Makes the list in place of `model` (a control of a dialog template: same
  // place, identifier, border and Z order; the model is destroyed) unless the
  // model already is an owner-drawn variable list box, then attaches it.
  HWND AttachInPlaceOf(HWND model);
  void SetStyle(UINT style);
  UINT Style() const { return m_info.style; }
  // Closes the editor and removes (deletes) every row.
  void Reset();

  int AddItem(CPolicyListItem* item);
  int InsertItem(int row, CPolicyListItem* item);
  void DeleteRow(int row);
  int FindItem(const CPolicyListItem* item) const;
  CPolicyListItem* GetItem(int row) const;
  int Count() const;
  // The caret row when it is selected, else -1.
  int SelectedRow() const;
  void InvalidateRow(int row);
  // The row's value set (WM_PL_SETVALUE without the parent's say), its editor
  // reopened when it is the editor's row.
  void SetItemValue(CPolicyListItem* item, WPARAM value);
  // Repaints every row and reopens the editor on the selected row (after the
  // rows' values changed outside the list).
  void Refresh();
  // Selects `rows` (the first one the caret), without notifications.
  void Select(const std::vector<int>& rows);
  // A group row collapsed by the item model; PLN_COLLAPSED follows a change.
  void Collapse(CPolicyListItem* item);
  // Sends a notification about `item` to the parent; its answer.
  LRESULT Notify(int code, CPolicyListItem* item, int action = 0);

  HWND EditorWindow() const { return m_editor; }
  int EditorRow() const { return m_editorRow; }
  const SPolicyListDrawInfo& DrawInfo() const { return m_info; }

  // For a host's window procedure: the list's owner-draw messages and its
  // WM_COMMAND sent back to it; true when `msg` was the list's.
  bool ReflectFromParent(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);

  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                            DWORD dwMsgMapID = 0) override;

 private:
  void RefreshMetrics();
  void ReleaseGdi();
  void OpenEditor(int row);
  void CloseEditor();
  void OnSelChange();
  void Draw(const DRAWITEMSTRUCT& dis);
  void DrawGlyph(HDC dc, int x, int y, bool expanded) const;
  void Activate(int row, int action, LPARAM param);
  void ExpandOrCollapse(CPolicyListItem* item, bool expand);
  void DeleteAllRows();

  SPolicyListDrawInfo m_info;
  // What m_info's fonts and pen are.
  CFont m_font;
  CFont m_categoryFont;
  CPen m_separator;
  HWND m_editor = nullptr;
  int m_editorRow = -1;
};

}  // namespace markers
