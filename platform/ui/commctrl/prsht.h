// Property sheets: tabbed sheets and wizards made of pages from dialog
// templates, modal or modeless, with the PSN_* notices to the pages and the
// PSM_* messages (and their PropSheet_* wrappers) to the sheet.
//
// A page is a child dialog made when it is first shown; its WM_INITDIALOG gets
// the sheet's copy of its PROPSHEETPAGEW. The sheet asks the page before it
// leaves it (PSN_KILLACTIVE, nonzero DWLP_MSGRESULT keeps it) and tells it when
// it comes (PSN_SETACTIVE: 0 shows it, -1 skips it in the direction of travel,
// a page's template id jumps to that page). Wizards: PSN_WIZBACK and
// PSN_WIZNEXT answer 0 to move on, -1 to stay or a template id to jump;
// PSN_WIZFINISH answers nonzero to stay. OK sends PSN_KILLACTIVE to the current
// page, then PSN_APPLY (lParam TRUE) to every page made; Cancel asks the current
// page with PSN_QUERYCANCEL and tells every page made PSN_RESET.
//
// PropertySheetW returns, for a modal sheet, 1 after OK or Finish, 0 after
// Cancel and -1 when the sheet cannot be made; a modeless sheet
// (PSH_MODELESS) returns its window, and its owner calls
// PropSheet_GetCurrentPageHwnd after each message: NULL says the sheet is done
// (PropSheet_GetResult tells how) and the owner destroys it.
#pragma once

#include "platform/ui/commctrl/commctrl.h"

struct _PSP;
using HPROPSHEETPAGE = _PSP*;
struct PROPSHEETPAGEW;
using LPFNPSPCALLBACKW = UINT(CALLBACK*)(HWND, UINT, PROPSHEETPAGEW*);
using PFNPROPSHEETCALLBACK = int(CALLBACK*)(HWND, UINT, LPARAM);

struct PROPSHEETPAGEW {
  DWORD dwSize;
  DWORD dwFlags;
  HINSTANCE hInstance;
  union {
    LPCWSTR pszTemplate;
    const void* pResource;
  };
  union {
    HICON hIcon;
    LPCWSTR pszIcon;
  };
  LPCWSTR pszTitle;
  DLGPROC pfnDlgProc;
  LPARAM lParam;
  LPFNPSPCALLBACKW pfnCallback;
  UINT* pcRefParent;
  LPCWSTR pszHeaderTitle;
  LPCWSTR pszHeaderSubTitle;
  HANDLE hActCtx;
};
using PROPSHEETPAGE = PROPSHEETPAGEW;
using LPCPROPSHEETPAGEW = const PROPSHEETPAGEW*;

struct PROPSHEETHEADERW {
  DWORD dwSize;
  DWORD dwFlags;
  HWND hwndParent;
  HINSTANCE hInstance;
  union {
    HICON hIcon;
    LPCWSTR pszIcon;
  };
  LPCWSTR pszCaption;
  UINT nPages;
  union {
    UINT nStartPage;
    LPCWSTR pStartPage;
  };
  union {
    LPCPROPSHEETPAGEW ppsp;
    HPROPSHEETPAGE* phpage;
  };
  PFNPROPSHEETCALLBACK pfnCallback;
  union {
    HBITMAP hbmWatermark;
    LPCWSTR pszbmWatermark;
  };
  void* hplWatermark;
  union {
    HBITMAP hbmHeader;
    LPCWSTR pszbmHeader;
  };
};
using PROPSHEETHEADER = PROPSHEETHEADERW;

inline constexpr DWORD PSP_DEFAULT = 0x0;
inline constexpr DWORD PSP_DLGINDIRECT = 0x1;
inline constexpr DWORD PSP_USEHICON = 0x2;
inline constexpr DWORD PSP_USEICONID = 0x4;
inline constexpr DWORD PSP_USETITLE = 0x8;
inline constexpr DWORD PSP_HASHELP = 0x20;
inline constexpr DWORD PSP_USEREFPARENT = 0x40;
inline constexpr DWORD PSP_USECALLBACK = 0x80;
inline constexpr DWORD PSP_PREMATURE = 0x400;
inline constexpr DWORD PSP_HIDEHEADER = 0x800;
inline constexpr DWORD PSP_USEHEADERTITLE = 0x1000;
inline constexpr DWORD PSP_USEHEADERSUBTITLE = 0x2000;
inline constexpr UINT PSPCB_ADDREF = 0;
inline constexpr UINT PSPCB_RELEASE = 1;
inline constexpr UINT PSPCB_CREATE = 2;

inline constexpr DWORD PSH_DEFAULT = 0x0;
inline constexpr DWORD PSH_PROPTITLE = 0x1;
inline constexpr DWORD PSH_USEHICON = 0x2;
inline constexpr DWORD PSH_USEICONID = 0x4;
inline constexpr DWORD PSH_PROPSHEETPAGE = 0x8;
inline constexpr DWORD PSH_WIZARDHASFINISH = 0x10;
inline constexpr DWORD PSH_WIZARD = 0x20;
inline constexpr DWORD PSH_USEPSTARTPAGE = 0x40;
inline constexpr DWORD PSH_NOAPPLYNOW = 0x80;
inline constexpr DWORD PSH_USECALLBACK = 0x100;
inline constexpr DWORD PSH_HASHELP = 0x200;
inline constexpr DWORD PSH_MODELESS = 0x400;
inline constexpr DWORD PSH_WATERMARK = 0x8000;
inline constexpr DWORD PSH_HEADER = 0x80000;
inline constexpr DWORD PSH_USEHBMHEADER = 0x100000;  // hbmHeader rather than pszbmHeader
inline constexpr DWORD PSH_WIZARD97 = 0x1000000;
inline constexpr DWORD PSH_NOCONTEXTHELP = 0x2000000;
inline constexpr UINT PSCB_INITIALIZED = 1;
inline constexpr UINT PSCB_PRECREATE = 2;

struct PSHNOTIFY {
  NMHDR hdr;
  LPARAM lParam;
};
using LPPSHNOTIFY = PSHNOTIFY*;
inline constexpr UINT PSN_FIRST = static_cast<UINT>(-200);
inline constexpr UINT PSN_SETACTIVE = PSN_FIRST - 0;
inline constexpr UINT PSN_KILLACTIVE = PSN_FIRST - 1;
inline constexpr UINT PSN_APPLY = PSN_FIRST - 2;
inline constexpr UINT PSN_RESET = PSN_FIRST - 3;
inline constexpr UINT PSN_HELP = PSN_FIRST - 5;
inline constexpr UINT PSN_WIZBACK = PSN_FIRST - 6;
inline constexpr UINT PSN_WIZNEXT = PSN_FIRST - 7;
inline constexpr UINT PSN_WIZFINISH = PSN_FIRST - 8;
inline constexpr UINT PSN_QUERYCANCEL = PSN_FIRST - 9;
inline constexpr UINT PSN_GETOBJECT = PSN_FIRST - 10;
inline constexpr UINT PSN_TRANSLATEACCELERATOR = PSN_FIRST - 12;
inline constexpr UINT PSN_QUERYINITIALFOCUS = PSN_FIRST - 13;
inline constexpr LRESULT PSNRET_NOERROR = 0;
inline constexpr LRESULT PSNRET_INVALID = 1;
inline constexpr LRESULT PSNRET_INVALID_NOCHANGEPAGE = 2;
inline constexpr LRESULT PSNRET_MESSAGEHANDLED = 3;

inline constexpr UINT PSM_SETCURSEL = WM_USER + 101;
inline constexpr UINT PSM_REMOVEPAGE = WM_USER + 102;
inline constexpr UINT PSM_ADDPAGE = WM_USER + 103;
inline constexpr UINT PSM_CHANGED = WM_USER + 104;
inline constexpr UINT PSM_CANCELTOCLOSE = WM_USER + 107;
inline constexpr UINT PSM_QUERYSIBLINGS = WM_USER + 108;
inline constexpr UINT PSM_UNCHANGED = WM_USER + 109;
inline constexpr UINT PSM_APPLY = WM_USER + 110;
inline constexpr UINT PSM_SETWIZBUTTONS = WM_USER + 112;
inline constexpr UINT PSM_PRESSBUTTON = WM_USER + 113;
inline constexpr UINT PSM_SETCURSELID = WM_USER + 114;
inline constexpr UINT PSM_GETTABCONTROL = WM_USER + 116;
inline constexpr UINT PSM_ISDIALOGMESSAGE = WM_USER + 117;
inline constexpr UINT PSM_GETCURRENTPAGEHWND = WM_USER + 118;
inline constexpr UINT PSM_INSERTPAGE = WM_USER + 119;
inline constexpr UINT PSM_SETTITLEW = WM_USER + 120;
inline constexpr UINT PSM_SETFINISHTEXTW = WM_USER + 121;
inline constexpr UINT PSM_SETHEADERTITLEW = WM_USER + 126;
inline constexpr UINT PSM_SETHEADERSUBTITLEW = WM_USER + 127;
inline constexpr UINT PSM_HWNDTOINDEX = WM_USER + 129;
inline constexpr UINT PSM_INDEXTOHWND = WM_USER + 130;
inline constexpr UINT PSM_PAGETOINDEX = WM_USER + 131;
inline constexpr UINT PSM_INDEXTOPAGE = WM_USER + 132;
inline constexpr UINT PSM_IDTOINDEX = WM_USER + 133;
inline constexpr UINT PSM_INDEXTOID = WM_USER + 134;
inline constexpr UINT PSM_GETRESULT = WM_USER + 135;
inline constexpr UINT PSM_SETTITLE = PSM_SETTITLEW;
inline constexpr UINT PSM_SETFINISHTEXT = PSM_SETFINISHTEXTW;
inline constexpr DWORD PSWIZB_BACK = 0x1;
inline constexpr DWORD PSWIZB_NEXT = 0x2;
inline constexpr DWORD PSWIZB_FINISH = 0x4;
inline constexpr DWORD PSWIZB_DISABLEDFINISH = 0x8;
inline constexpr int PSBTN_BACK = 0;
inline constexpr int PSBTN_NEXT = 1;
inline constexpr int PSBTN_FINISH = 2;
inline constexpr int PSBTN_OK = 3;
inline constexpr int PSBTN_APPLYNOW = 4;
inline constexpr int PSBTN_CANCEL = 5;
inline constexpr int PSBTN_HELP = 6;
inline constexpr DWORD PSH_PROPTITLE_FLAG = PSH_PROPTITLE;

// The sheet's own controls.
inline constexpr int IDHELP = 9;
inline constexpr int ID_PSTAB = 0x3020;
inline constexpr int ID_APPLY_NOW = 0x3021;
inline constexpr int ID_WIZBACK = 0x3023;
inline constexpr int ID_WIZNEXT = 0x3024;
inline constexpr int ID_WIZFINISH = 0x3025;

HPROPSHEETPAGE CreatePropertySheetPageW(LPCPROPSHEETPAGEW page);
BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page);
INT_PTR PropertySheetW(const PROPSHEETHEADERW* header);
inline HPROPSHEETPAGE CreatePropertySheetPage(LPCPROPSHEETPAGEW page) { return CreatePropertySheetPageW(page); }
inline INT_PTR PropertySheet(const PROPSHEETHEADERW* header) { return PropertySheetW(header); }

inline BOOL PropSheet_SetCurSel(HWND s, HPROPSHEETPAGE page, int index) {
  return static_cast<BOOL>(SendMessageW(s, PSM_SETCURSEL, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(page)));
}
inline BOOL PropSheet_SetCurSelByID(HWND s, int id) { return static_cast<BOOL>(SendMessageW(s, PSM_SETCURSELID, 0, id)); }
inline BOOL PropSheet_AddPage(HWND s, HPROPSHEETPAGE page) {
  return static_cast<BOOL>(SendMessageW(s, PSM_ADDPAGE, 0, reinterpret_cast<LPARAM>(page)));
}
inline void PropSheet_RemovePage(HWND s, int index, HPROPSHEETPAGE page) {
  SendMessageW(s, PSM_REMOVEPAGE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(page));
}
inline void PropSheet_Changed(HWND s, HWND page) { SendMessageW(s, PSM_CHANGED, reinterpret_cast<WPARAM>(page), 0); }
inline void PropSheet_UnChanged(HWND s, HWND page) { SendMessageW(s, PSM_UNCHANGED, reinterpret_cast<WPARAM>(page), 0); }
inline void PropSheet_CancelToClose(HWND s) { SendMessageW(s, PSM_CANCELTOCLOSE, 0, 0); }
inline void PropSheet_SetWizButtons(HWND s, DWORD flags) { PostMessageW(s, PSM_SETWIZBUTTONS, 0, flags); }
inline BOOL PropSheet_PressButton(HWND s, int button) {
  return static_cast<BOOL>(PostMessageW(s, PSM_PRESSBUTTON, static_cast<WPARAM>(button), 0));
}
inline HWND PropSheet_GetTabControl(HWND s) { return reinterpret_cast<HWND>(SendMessageW(s, PSM_GETTABCONTROL, 0, 0)); }
inline HWND PropSheet_GetCurrentPageHwnd(HWND s) {
  return reinterpret_cast<HWND>(SendMessageW(s, PSM_GETCURRENTPAGEHWND, 0, 0));
}
inline BOOL PropSheet_IsDialogMessage(HWND s, MSG* msg) {
  return static_cast<BOOL>(SendMessageW(s, PSM_ISDIALOGMESSAGE, 0, reinterpret_cast<LPARAM>(msg)));
}
inline void PropSheet_SetTitle(HWND s, DWORD style, LPCWSTR title) {
  SendMessageW(s, PSM_SETTITLEW, style, reinterpret_cast<LPARAM>(title));
}
inline void PropSheet_SetFinishText(HWND s, LPCWSTR text) {
  SendMessageW(s, PSM_SETFINISHTEXTW, 0, reinterpret_cast<LPARAM>(text));
}
inline void PropSheet_SetHeaderTitle(HWND s, int index, LPCWSTR text) {
  SendMessageW(s, PSM_SETHEADERTITLEW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
}
inline void PropSheet_SetHeaderSubTitle(HWND s, int index, LPCWSTR text) {
  SendMessageW(s, PSM_SETHEADERSUBTITLEW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
}
inline int PropSheet_HwndToIndex(HWND s, HWND page) {
  return static_cast<int>(SendMessageW(s, PSM_HWNDTOINDEX, reinterpret_cast<WPARAM>(page), 0));
}
inline HWND PropSheet_IndexToHwnd(HWND s, int index) {
  return reinterpret_cast<HWND>(SendMessageW(s, PSM_INDEXTOHWND, static_cast<WPARAM>(index), 0));
}
inline int PropSheet_IdToIndex(HWND s, int id) { return static_cast<int>(SendMessageW(s, PSM_IDTOINDEX, 0, id)); }
inline int PropSheet_IndexToId(HWND s, int index) {
  return static_cast<int>(SendMessageW(s, PSM_INDEXTOID, static_cast<WPARAM>(index), 0));
}
inline int PropSheet_GetResult(HWND s) { return static_cast<int>(SendMessageW(s, PSM_GETRESULT, 0, 0)); }
inline void PropSheet_Apply(HWND s) { SendMessageW(s, PSM_APPLY, 0, 0); }
inline LRESULT PropSheet_QuerySiblings(HWND s, WPARAM wp, LPARAM lp) { return SendMessageW(s, PSM_QUERYSIBLINGS, wp, lp); }
