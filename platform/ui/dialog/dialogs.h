// Dialogs and the standard controls: dialog templates (DLGTEMPLATEEX, from
// resources or memory), modal and modeless dialogs, keyboard navigation, message
// boxes, and the "Button", "Static" and "Edit" window classes with their
// messages and notifications.
//
// The standard control classes ("Button", "Static", "Edit", "ListBox",
// "ComboBox", "ScrollBar") are registered when the layer is loaded, as on
// Windows; the dialog class the first time a dialog is made. Dialog procedures and
// controls run on the thread that made them, as every window does.
#pragma once

#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/user/winuser.h"

using DLGPROC = INT_PTR(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);
// An integer id cast to a pointer, not a readable string: pass it on or compare its value, and do
// not dereference it.
inline const LPCWSTR RT_DIALOG = MAKEINTRESOURCEW(5);

// Dialog styles.
inline constexpr DWORD DS_SETFONT = 0x40;
inline constexpr DWORD DS_MODALFRAME = 0x80;
inline constexpr DWORD DS_NOIDLEMSG = 0x100;
inline constexpr DWORD DS_CONTROL = 0x400;
inline constexpr DWORD DS_CENTER = 0x800;
// 0x48 holds the DS_SETFONT bit, so a test for DS_SETFONT matches this style too. To tell the two
// apart, compare both bits: (style & DS_SHELLFONT) == DS_SHELLFONT.
inline constexpr DWORD DS_SHELLFONT = DS_SETFONT | 0x8;

// Dialog window data.
inline constexpr int DWLP_MSGRESULT = 0;
// The three slots lie end to end in the window's extra bytes, each starting where the one before
// it stops. With 8-byte results and pointers they are at 0, 8 and 16, and DLGWINDOWEXTRA is 24.
inline constexpr int DWLP_DLGPROC = sizeof(LRESULT);
inline constexpr int DWLP_USER = DWLP_DLGPROC + sizeof(DLGPROC);
// A class with its own dialog windows must reserve at least this many extra bytes. Data of its own
// starts at this offset, or it would overwrite the slots above.
inline constexpr int DLGWINDOWEXTRA = DWLP_USER + sizeof(LONG_PTR);

// Dialog messages and codes.
inline constexpr UINT DM_GETDEFID = WM_USER + 0;
// Numbers from WM_USER up are private to a window class, so the same value can mean something else
// to another control. Send these two to dialogs.
inline constexpr UINT DM_SETDEFID = WM_USER + 1;
// Comes in the high word of DM_GETDEFID's result with the id in the low word, so that "no default
// button" can be told from an id.
inline constexpr WORD DC_HASDEFID = 0x534B;
inline constexpr LRESULT DLGC_WANTARROWS = 0x0001;
inline constexpr LRESULT DLGC_WANTTAB = 0x0002;
inline constexpr LRESULT DLGC_WANTALLKEYS = 0x0004;
// The same bit as DLGC_WANTALLKEYS: the two names cannot be told apart in an answer to
// WM_GETDLGCODE.
inline constexpr LRESULT DLGC_WANTMESSAGE = 0x0004;
inline constexpr LRESULT DLGC_HASSETSEL = 0x0008;
inline constexpr LRESULT DLGC_DEFPUSHBUTTON = 0x0010;
inline constexpr LRESULT DLGC_UNDEFPUSHBUTTON = 0x0020;
inline constexpr LRESULT DLGC_RADIOBUTTON = 0x0040;
inline constexpr LRESULT DLGC_WANTCHARS = 0x0080;
inline constexpr LRESULT DLGC_STATIC = 0x0100;
inline constexpr LRESULT DLGC_BUTTON = 0x2000;

inline constexpr int IDOK = 1;
// These ids double as button ids and as message box results. Zero is not among them, which leaves
// it free to mean failure.
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Buttons.
inline constexpr DWORD BS_PUSHBUTTON = 0x0;
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x1;
inline constexpr DWORD BS_CHECKBOX = 0x2;
inline constexpr DWORD BS_AUTOCHECKBOX = 0x3;
inline constexpr DWORD BS_RADIOBUTTON = 0x4;
inline constexpr DWORD BS_3STATE = 0x5;
inline constexpr DWORD BS_AUTO3STATE = 0x6;
inline constexpr DWORD BS_GROUPBOX = 0x7;
inline constexpr DWORD BS_AUTORADIOBUTTON = 0x9;
inline constexpr DWORD BS_OWNERDRAW = 0xB;
// The low four bits hold one type number, not flags: BS_AUTOCHECKBOX (3) contains the bit of
// BS_DEFPUSHBUTTON (1). Mask first and then compare for equality, as in 0x23 & 0xF = 3, an auto
// check box with BS_LEFTTEXT.
inline constexpr DWORD BS_TYPEMASK = 0xF;
inline constexpr DWORD BS_LEFTTEXT = 0x20;
inline constexpr UINT BM_GETCHECK = 0x00F0;
inline constexpr UINT BM_SETCHECK = 0x00F1;
inline constexpr UINT BM_GETSTATE = 0x00F2;
inline constexpr UINT BM_SETSTATE = 0x00F3;
inline constexpr UINT BM_SETSTYLE = 0x00F4;
inline constexpr UINT BM_CLICK = 0x00F5;
inline constexpr WPARAM BST_UNCHECKED = 0;
inline constexpr WPARAM BST_CHECKED = 1;
inline constexpr WPARAM BST_INDETERMINATE = 2;
// BM_GETSTATE adds this and BST_FOCUS to the check state in the low two bits: a checked button
// that is pressed and has the focus gives 1 + 4 + 8 = 13. Mask with 3 before comparing with
// BST_CHECKED.
inline constexpr LRESULT BST_PUSHED = 4;
inline constexpr LRESULT BST_FOCUS = 8;
// Notification codes travel in the high word of WM_COMMAND's wParam, above the control id. As this
// one is 0, the wParam of a click equals the bare id.
inline constexpr WORD BN_CLICKED = 0;

// Statics.
inline constexpr DWORD SS_LEFT = 0x0;
inline constexpr DWORD SS_CENTER = 0x1;
inline constexpr DWORD SS_RIGHT = 0x2;
inline constexpr DWORD SS_ICON = 0x3;
inline constexpr DWORD SS_BLACKRECT = 0x4;
inline constexpr DWORD SS_SIMPLE = 0xB;
inline constexpr DWORD SS_BITMAP = 0xE;
inline constexpr DWORD SS_ETCHEDHORZ = 0x10;
inline constexpr DWORD SS_ETCHEDVERT = 0x11;
// Like the button types, these are numbers under a mask: a centred icon is 0x203, and 0x203 & 0x1F
// gives SS_ICON. A bit test for SS_RIGHT (2) would wrongly match SS_ICON (3) and SS_BITMAP (0xE).
inline constexpr DWORD SS_TYPEMASK = 0x1F;
// The control keeps its size and the image is stretched over it: a 6 x 4 picture in a 20 x 10
// control still shows its first pixel at (2, 1), since 2 * 6 / 20 and 1 * 4 / 10 are both 0.
inline constexpr DWORD SS_REALSIZECONTROL = 0x40;
inline constexpr DWORD SS_NOPREFIX = 0x80;
inline constexpr DWORD SS_NOTIFY = 0x100;
// The control keeps its size here as well: a 6 x 4 picture in 20 x 10 starts at ((20 - 6) / 2, (10
// - 4) / 2) = (7, 3). With none of the three sizing styles the control shrinks or grows to the
// image.
inline constexpr DWORD SS_CENTERIMAGE = 0x200;
inline constexpr DWORD SS_REALSIZEIMAGE = 0x800;
inline constexpr UINT STM_SETICON = 0x0170;
inline constexpr UINT STM_GETICON = 0x0171;
// Returns the image shown before, or 0. Ownership goes with it: an image the control loaded from
// its own text is freed with the control, but once handed back here the caller must delete it. An
// image the caller set stays the caller's.
inline constexpr UINT STM_SETIMAGE = 0x0172;
inline constexpr UINT STM_GETIMAGE = 0x0173;
inline constexpr WORD STN_CLICKED = 0;

// Edits.
inline constexpr DWORD ES_LEFT = 0x0;
inline constexpr DWORD ES_CENTER = 0x1;
inline constexpr DWORD ES_RIGHT = 0x2;
inline constexpr DWORD ES_MULTILINE = 0x4;
inline constexpr DWORD ES_UPPERCASE = 0x8;
inline constexpr DWORD ES_LOWERCASE = 0x10;
inline constexpr DWORD ES_PASSWORD = 0x20;
inline constexpr DWORD ES_AUTOVSCROLL = 0x40;
inline constexpr DWORD ES_AUTOHSCROLL = 0x80;
inline constexpr DWORD ES_NOHIDESEL = 0x100;
inline constexpr DWORD ES_READONLY = 0x800;
// Without it, Enter in a multi-line edit inside a dialog presses the default button instead of
// starting a new line.
inline constexpr DWORD ES_WANTRETURN = 0x1000;
inline constexpr DWORD ES_NUMBER = 0x2000;
inline constexpr UINT EM_GETFIRSTVISIBLELINE = 0x00CE;
inline constexpr UINT EM_GETSEL = 0x00B0;
inline constexpr UINT EM_SETSEL = 0x00B1;
inline constexpr UINT EM_REPLACESEL = 0x00C2;
inline constexpr UINT EM_LIMITTEXT = 0x00C5;
inline constexpr UINT EM_SETLIMITTEXT = EM_LIMITTEXT;
inline constexpr UINT EM_CANUNDO = 0x00C6;
inline constexpr UINT EM_UNDO = 0x00C7;
inline constexpr UINT EM_GETLINECOUNT = 0x00BA;
inline constexpr UINT EM_SETPASSWORDCHAR = 0x00CC;
inline constexpr UINT EM_EMPTYUNDOBUFFER = 0x00CD;
inline constexpr UINT EM_SETREADONLY = 0x00CF;
inline constexpr UINT EM_GETPASSWORDCHAR = 0x00D2;
inline constexpr UINT EM_GETLIMITTEXT = 0x00D5;
// Margins inside an edit's text area, in pixels: wParam EC_LEFTMARGIN and/or
// EC_RIGHTMARGIN, lParam left in the low word and right in the high word
// (EC_USEFONTINFO: a third of the font's average character width).
inline constexpr UINT EM_SETMARGINS = 0x00D3;
// Packs the result as EM_SETMARGINS takes it: margins of 3 left and 5 right come back as
// 0x00050003.
inline constexpr UINT EM_GETMARGINS = 0x00D4;
inline constexpr WPARAM EC_LEFTMARGIN = 0x0001;
inline constexpr WPARAM EC_RIGHTMARGIN = 0x0002;
inline constexpr WORD EC_USEFONTINFO = 0xFFFF;
inline constexpr WORD EN_SETFOCUS = 0x0100;
inline constexpr WORD EN_KILLFOCUS = 0x0200;
inline constexpr WORD EN_CHANGE = 0x0300;
// Sent before the changed text is drawn, where EN_CHANGE comes after, so despite its higher number
// it arrives first.
inline constexpr WORD EN_UPDATE = 0x0400;
inline constexpr WORD EN_MAXTEXT = 0x0501;

// List boxes.
inline constexpr DWORD LBS_NOTIFY = 0x0001;
inline constexpr DWORD LBS_SORT = 0x0002;
inline constexpr DWORD LBS_MULTIPLESEL = 0x0008;
inline constexpr DWORD LBS_OWNERDRAWFIXED = 0x0010;
inline constexpr DWORD LBS_OWNERDRAWVARIABLE = 0x0020;
inline constexpr DWORD LBS_HASSTRINGS = 0x0040;
// Without it the height is rounded down to whole rows: made 100 high with 13-pixel items, the box
// becomes 100 / 13 * 13 = 91.
inline constexpr DWORD LBS_NOINTEGRALHEIGHT = 0x0100;
// Keeps the WS_VSCROLL bar, disabled, while the items fit. Without it the style bit itself is
// cleared and set as items come and go, and the client width changes with it.
inline constexpr DWORD LBS_DISABLENOSCROLL = 0x1000;
inline constexpr DWORD LBS_EXTENDEDSEL = 0x0800;
// Mixes list box bits with general window styles, so it belongs in a window's style as a whole and
// is no mask for LBS_ bits.
inline constexpr DWORD LBS_STANDARD = LBS_NOTIFY | LBS_SORT | WS_VSCROLL | WS_BORDER;
inline constexpr UINT LB_ADDSTRING = 0x0180;
inline constexpr UINT LB_INSERTSTRING = 0x0181;
inline constexpr UINT LB_DELETESTRING = 0x0182;
inline constexpr UINT LB_RESETCONTENT = 0x0184;
// For multiple-selection lists. Here wParam is the new state and lParam the index, the reverse of
// the messages that take the index in wParam.
inline constexpr UINT LB_SETSEL = 0x0185;
inline constexpr UINT LB_SETCURSEL = 0x0186;
inline constexpr UINT LB_GETSEL = 0x0187;
inline constexpr UINT LB_GETCURSEL = 0x0188;
inline constexpr UINT LB_GETTEXT = 0x0189;
inline constexpr UINT LB_GETTEXTLEN = 0x018A;
inline constexpr UINT LB_GETCOUNT = 0x018B;
inline constexpr UINT LB_SELECTSTRING = 0x018C;
inline constexpr UINT LB_GETTOPINDEX = 0x018E;
inline constexpr UINT LB_FINDSTRING = 0x018F;
inline constexpr UINT LB_GETSELCOUNT = 0x0190;
inline constexpr UINT LB_GETSELITEMS = 0x0191;
inline constexpr UINT LB_SETTOPINDEX = 0x0197;
inline constexpr UINT LB_GETITEMRECT = 0x0198;  // lParam: RECT* in client coordinates
inline constexpr UINT LB_GETITEMDATA = 0x0199;
inline constexpr UINT LB_SETITEMDATA = 0x019A;
inline constexpr UINT LB_GETANCHORINDEX = 0x019D;
inline constexpr UINT LB_SETCARETINDEX = 0x019E;
inline constexpr UINT LB_GETCARETINDEX = 0x019F;
inline constexpr UINT LB_SETITEMHEIGHT = 0x01A0;
inline constexpr UINT LB_GETITEMHEIGHT = 0x01A1;
inline constexpr UINT LB_FINDSTRINGEXACT = 0x01A2;
inline constexpr UINT LB_ITEMFROMPOINT = 0x01A9;
// Index 0 is a valid item, so compare results with LB_ERR instead of testing them for zero.
inline constexpr LRESULT LB_ERR = -1;
inline constexpr WORD LBN_SELCHANGE = 1;
inline constexpr WORD LBN_DBLCLK = 2;
inline constexpr WORD LBN_SETFOCUS = 4;
inline constexpr WORD LBN_KILLFOCUS = 5;

// Combo boxes.
inline constexpr DWORD CBS_SIMPLE = 0x0001;
inline constexpr DWORD CBS_DROPDOWN = 0x0002;
// Equals CBS_SIMPLE | CBS_DROPDOWN, so the kind must be compared under the mask 3; testing the
// CBS_DROPDOWN bit alone also matches a drop-down list.
inline constexpr DWORD CBS_DROPDOWNLIST = 0x0003;
inline constexpr DWORD CBS_OWNERDRAWFIXED = 0x0010;
inline constexpr DWORD CBS_OWNERDRAWVARIABLE = 0x0020;
inline constexpr DWORD CBS_AUTOHSCROLL = 0x0040;
inline constexpr DWORD CBS_SORT = 0x0100;
inline constexpr DWORD CBS_HASSTRINGS = 0x0200;
inline constexpr UINT CB_LIMITTEXT = 0x0141;
inline constexpr UINT CB_ADDSTRING = 0x0143;
inline constexpr UINT CB_DELETESTRING = 0x0144;
inline constexpr UINT CB_GETCOUNT = 0x0146;
inline constexpr UINT CB_GETCURSEL = 0x0147;
inline constexpr UINT CB_GETLBTEXT = 0x0148;
inline constexpr UINT CB_GETLBTEXTLEN = 0x0149;
inline constexpr UINT CB_INSERTSTRING = 0x014A;
inline constexpr UINT CB_RESETCONTENT = 0x014B;
inline constexpr UINT CB_FINDSTRING = 0x014C;
inline constexpr UINT CB_SELECTSTRING = 0x014D;
inline constexpr UINT CB_SETCURSEL = 0x014E;
inline constexpr UINT CB_SHOWDROPDOWN = 0x014F;
inline constexpr UINT CB_GETITEMDATA = 0x0150;
inline constexpr UINT CB_SETITEMDATA = 0x0151;
inline constexpr UINT CB_SETITEMHEIGHT = 0x0153;
// wParam -1 asks for the field and 0 for a list row. With 13-pixel items and a 2-pixel edge the
// field is 13 + 4 = 17 and the closed combo 17 + 2 * 2 = 21 high.
inline constexpr UINT CB_GETITEMHEIGHT = 0x0154;
inline constexpr UINT CB_GETDROPPEDSTATE = 0x0157;
inline constexpr UINT CB_FINDSTRINGEXACT = 0x0158;
inline constexpr LRESULT CB_OKAY = 0;
inline constexpr LRESULT CB_ERR = -1;
inline constexpr WORD CBN_SELCHANGE = 1;
inline constexpr WORD CBN_DBLCLK = 2;
inline constexpr WORD CBN_SETFOCUS = 3;
// List box and combo codes overlap: 4 is LBN_SETFOCUS from a list box but CBN_KILLFOCUS from a
// combo. A handler must know which control sent it.
inline constexpr WORD CBN_KILLFOCUS = 4;
inline constexpr WORD CBN_EDITCHANGE = 5;
inline constexpr WORD CBN_EDITUPDATE = 6;
inline constexpr WORD CBN_DROPDOWN = 7;
inline constexpr WORD CBN_CLOSEUP = 8;
inline constexpr WORD CBN_SELENDOK = 9;
// Tells that the list was closed without a choice; the selection from before the drop is then back
// in place.
inline constexpr WORD CBN_SELENDCANCEL = 10;
inline constexpr UINT ODT_COMBOBOX = 3;
inline constexpr UINT ODS_COMBOBOXEDIT = 0x1000;

// Scroll bars: of windows (SB_HORZ, SB_VERT) and controls (SB_CTL).
struct SCROLLINFO {
  // Must be set to the structure's size before the call.
  UINT cbSize;
  // Picks the fields that a call reads or fills; the others are left out of it.
  UINT fMask;
  int nMin;
  // Inclusive: two lines give nMax 1. With a page set, the last position is nMax - nPage + 1, so
  // 50 items (nMax 49) in pages of 7 stop at 43.
  int nMax;
  // Unsigned while the other positions are signed: cast it before comparing or subtracting, or a
  // negative value turns into a huge one.
  UINT nPage;
  int nPos;
  // Where the thumb is during a drag. It is read with SIF_TRACKPOS and is not something to set.
  int nTrackPos;
};
using LPINT = int*;
inline constexpr UINT SIF_RANGE = 0x1;
inline constexpr UINT SIF_PAGE = 0x2;
inline constexpr UINT SIF_POS = 0x4;
inline constexpr UINT SIF_DISABLENOSCROLL = 0x8;
inline constexpr UINT SIF_TRACKPOS = 0x10;
// Covers the value fields, 0x17. SIF_DISABLENOSCROLL is left out because it is an instruction to
// disable the bar, not a field, and must be added by name.
inline constexpr UINT SIF_ALL = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS;
inline constexpr int SB_HORZ = 0;
inline constexpr int SB_VERT = 1;
inline constexpr int SB_CTL = 2;
inline constexpr int SB_BOTH = 3;
inline constexpr WORD SB_LINEUP = 0;
inline constexpr WORD SB_LINELEFT = 0;
inline constexpr WORD SB_LINEDOWN = 1;
// Horizontal and vertical codes share their values; WM_HSCROLL or WM_VSCROLL tells the direction.
inline constexpr WORD SB_LINERIGHT = 1;
inline constexpr WORD SB_PAGEUP = 2;
inline constexpr WORD SB_PAGEDOWN = 3;
inline constexpr WORD SB_THUMBPOSITION = 4;
inline constexpr WORD SB_THUMBTRACK = 5;
inline constexpr WORD SB_TOP = 6;
inline constexpr WORD SB_BOTTOM = 7;
inline constexpr WORD SB_ENDSCROLL = 8;
inline constexpr DWORD SBS_HORZ = 0x0;
inline constexpr DWORD SBS_VERT = 0x1;
inline constexpr UINT SBM_SETPOS = 0x00E0;
inline constexpr UINT SBM_GETPOS = 0x00E1;
inline constexpr UINT SBM_SETRANGE = 0x00E2;
inline constexpr UINT SBM_GETRANGE = 0x00E3;
inline constexpr UINT SBM_SETRANGEREDRAW = 0x00E6;
inline constexpr UINT SBM_SETSCROLLINFO = 0x00E9;
inline constexpr UINT SBM_GETSCROLLINFO = 0x00EA;
inline constexpr UINT ESB_ENABLE_BOTH = 0;
inline constexpr UINT ESB_DISABLE_BOTH = 3;
// Returns the position after it has been limited to the range, which may differ from the one asked
// for.
int SetScrollInfo(HWND hwnd, int bar, const SCROLLINFO* info, BOOL redraw);
BOOL GetScrollInfo(HWND hwnd, int bar, SCROLLINFO* info);
int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw);
int GetScrollPos(HWND hwnd, int bar);
BOOL SetScrollRange(HWND hwnd, int bar, int min, int max, BOOL redraw);
BOOL GetScrollRange(HWND hwnd, int bar, LPINT min, LPINT max);
// Showing or hiding a window's own bar changes its client area, so rectangles fetched earlier are
// out of date.
BOOL ShowScrollBar(HWND hwnd, int bar, BOOL show);
BOOL EnableScrollBar(HWND hwnd, UINT bar, UINT arrows);

// Owner drawing.
inline constexpr UINT ODT_LISTBOX = 2;
inline constexpr UINT ODT_BUTTON = 4;
// Carries no window handle, so the owner has to find the control by CtlID. It answers by writing
// the size into itemWidth and itemHeight.
struct MEASUREITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  UINT itemWidth;
  UINT itemHeight;
  ULONG_PTR itemData;
};
struct DELETEITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  HWND hwndItem;
  ULONG_PTR itemData;
};
// The owner answers with the order of item 1 against item 2: -1, 0 or 1.
struct COMPAREITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  HWND hwndItem;
  UINT itemID1;
  ULONG_PTR itemData1;
  UINT itemID2;
  ULONG_PTR itemData2;
  DWORD dwLocaleId;
};
inline constexpr UINT ODA_DRAWENTIRE = 1;
inline constexpr UINT ODS_SELECTED = 0x1;
inline constexpr UINT ODS_DISABLED = 0x4;
inline constexpr UINT ODS_FOCUS = 0x10;
struct DRAWITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  // Is -1 cast to UINT when an empty list or combo asks for its focus to be drawn; check for it
  // before using itemData.
  UINT itemID;
  UINT itemAction;
  // A set of ODS_ bits that can be combined, so test each bit rather than comparing the whole
  // value.
  UINT itemState;
  HWND hwndItem;
  // Belongs to the control: select the old objects back into it before returning.
  HDC hDC;
  RECT rcItem;
  ULONG_PTR itemData;
};

// Message boxes.
inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_OKCANCEL = 0x1;
inline constexpr UINT MB_YESNOCANCEL = 0x3;
inline constexpr UINT MB_YESNO = 0x4;
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr UINT MB_ICONQUESTION = 0x20;
// Has the bits of both MB_ICONERROR and MB_ICONQUESTION, so the icon is a number to be compared
// under a mask. MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2 is 0x134, one hex digit for each choice.
inline constexpr UINT MB_ICONWARNING = 0x30;
inline constexpr UINT MB_ICONINFORMATION = 0x40;
inline constexpr UINT MB_DEFBUTTON2 = 0x100;

void RegisterStandardControls();
BOOL MessageBeep(UINT type);

// Returns at once, leaving the caller to run the message loop and to end the dialog with
// DestroyWindow. `param` reaches the procedure as the lParam of WM_INITDIALOG.
HWND CreateDialogIndirectParamW(HINSTANCE instance, const void* dialogTemplate, HWND parent, DLGPROC proc,
                                LPARAM param);
HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param);
// Runs its own message loop and returns the value given to EndDialog.
INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, const void* dialogTemplate, HWND parent, DLGPROC proc,
                                LPARAM param);
INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param);
// For modal dialogs: it sets the result and lets the modal loop end, so code after the call in the
// dialog procedure still runs.
BOOL EndDialog(HWND dialog, INT_PTR result);
// Calls the dialog procedure first and handles what that leaves. A dialog procedure must therefore
// return FALSE instead of calling this, or the two would call each other without end.
LRESULT DefDlgProcW(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// When it returns TRUE the message has been dealt with and must not be translated or dispatched
// again.
BOOL IsDialogMessageW(HWND dialog, LPMSG msg);
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);
HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous);
// Converts dialog units using the dialog's own font: x * width / 4 and y * height / 8. With an 8 x
// 16 base, 50 x 14 units become 100 x 28 pixels.
BOOL MapDialogRect(HWND dialog, LPRECT rect);
LONG GetDialogBaseUnits();
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
// `count` includes the terminating null, so longer text is cut to count - 1 characters.
UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int count);
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned);
// A result of 0 can be a real zero or a failure; `translated` tells which.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
BOOL CheckRadioButton(HWND dialog, int first, int last, int check);
// A real modal dialog: a text and the buttons of `type`, answered by input like
// any dialog (Enter takes the default button, Escape cancels when there is a
// Cancel or the only button is OK).
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
// The same with text and caption in the ANSI code page.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
