// The common controls: image lists, list view (report mode), header, tab
// control, progress bar, up-down, date-time picker, IP address, tooltips and the
// rich edit, under the class names and
// messages window programs are written against. Property sheets are in
// platform/ui/commctrl/prsht.h.
//
// The classes are registered by InitCommonControlsEx (every class, whatever
// the mask) or RegisterCommonControls(). Controls tell their parent what
// happens with WM_NOTIFY (an NMHDR first, the control's id in idFrom) and run on
// the thread that made them, as every window does.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/user/winuser.h"
// The animation control is declared in its own header.
#include "platform/ui/commctrl/animate.h"

// Comes first in the notification structures below, so a handler can read lParam as an NMHDR, look
// at the code and then cast to the larger type. Notify() in commctrl.cpp fills it and also passes
// idFrom as wParam.
struct NMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
};
using LPNMHDR = NMHDR*;

// dwSize must be exactly the size of this structure, or InitCommonControlsEx fails with
// ERROR_INVALID_PARAMETER. dwICC is accepted but not looked at, so the bits below have no effect
// on what gets registered.
struct INITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
};
inline constexpr DWORD ICC_LISTVIEW_CLASSES = 0x1;
inline constexpr DWORD ICC_TREEVIEW_CLASSES = 0x2;
inline constexpr DWORD ICC_BAR_CLASSES = 0x4;
inline constexpr DWORD ICC_TAB_CLASSES = 0x8;
inline constexpr DWORD ICC_UPDOWN_CLASS = 0x10;
inline constexpr DWORD ICC_PROGRESS_CLASS = 0x20;
inline constexpr DWORD ICC_DATE_CLASSES = 0x100;
inline constexpr DWORD ICC_INTERNET_CLASSES = 0x800;
inline constexpr DWORD ICC_LINK_CLASS = 0x8000;
inline constexpr DWORD ICC_STANDARD_CLASSES = 0x4000;
// The low eight bits together, so it takes in the list view, tree view, bar, tab, up-down and
// progress bits, but not date, internet, link or standard classes.
inline constexpr DWORD ICC_WIN95_CLASSES = 0xFF;
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);
// The same registration without a structure to check. It can be called before or after the other
// form, in any number.
void InitCommonControls();

// Programs and dialog templates may spell these strings out instead of using the constants, so the
// values have to stay as they are.
inline constexpr const wchar_t* WC_LISTVIEWW = L"SysListView32";
inline constexpr const wchar_t* WC_HEADERW = L"SysHeader32";
inline constexpr const wchar_t* WC_TABCONTROLW = L"SysTabControl32";
inline constexpr const wchar_t* PROGRESS_CLASSW = L"msctls_progress32";
inline constexpr const wchar_t* UPDOWN_CLASSW = L"msctls_updown32";
inline constexpr const wchar_t* DATETIMEPICK_CLASSW = L"SysDateTimePick32";
inline constexpr const wchar_t* MONTHCAL_CLASSW = L"SysMonthCal32";
inline constexpr const wchar_t* WC_IPADDRESSW = L"SysIPAddress32";
inline constexpr const wchar_t* TOOLTIPS_CLASSW = L"tooltips_class32";
inline constexpr const wchar_t* MSFTEDIT_CLASS = L"RichEdit50W";
inline constexpr const wchar_t* RICHEDIT_CLASSW = L"RichEdit20W";

// Common notifications.
inline constexpr UINT NM_OUTOFMEMORY = static_cast<UINT>(-1);
// Notification codes are small negative numbers held in an unsigned type: -2 is 0xFFFFFFFE.
// Compare them as UINT, as a signed copy would need a cast first.
inline constexpr UINT NM_CLICK = static_cast<UINT>(-2);
inline constexpr UINT NM_DBLCLK = static_cast<UINT>(-3);
inline constexpr UINT NM_RETURN = static_cast<UINT>(-4);
inline constexpr UINT NM_RCLICK = static_cast<UINT>(-5);
inline constexpr UINT NM_RDBLCLK = static_cast<UINT>(-6);
inline constexpr UINT NM_SETFOCUS = static_cast<UINT>(-7);
inline constexpr UINT NM_KILLFOCUS = static_cast<UINT>(-8);
inline constexpr UINT NM_CUSTOMDRAW = static_cast<UINT>(-12);

// Custom draw.
struct NMCUSTOMDRAW {
  NMHDR hdr;
  // Which moment of drawing this is, one of the CDDS_ values. The handler's CDRF_ answer at one
  // stage decides which later stages it hears of.
  DWORD dwDrawStage;
  HDC hdc;
  RECT rc;
  // Names the item being drawn; in a list view it is the item's index.
  DWORD_PTR dwItemSpec;
  UINT uItemState;
  LPARAM lItemlParam;
};
using LPNMCUSTOMDRAW = NMCUSTOMDRAW*;
// The low bits give the moment and the two higher bits say whether it concerns an item or a
// sub-item. CDDS_ITEMPREPAINT is 0x10001, and a sub-item about to be painted is 0x30001. Compare
// whole values: CDDS_PREERASE (3) has the bits of both PREPAINT and POSTPAINT.
inline constexpr DWORD CDDS_PREPAINT = 0x1;
inline constexpr DWORD CDDS_POSTPAINT = 0x2;
inline constexpr DWORD CDDS_PREERASE = 0x3;
inline constexpr DWORD CDDS_POSTERASE = 0x4;
inline constexpr DWORD CDDS_ITEM = 0x10000;
inline constexpr DWORD CDDS_ITEMPREPAINT = CDDS_ITEM | CDDS_PREPAINT;
inline constexpr DWORD CDDS_ITEMPOSTPAINT = CDDS_ITEM | CDDS_POSTPAINT;
inline constexpr DWORD CDDS_ITEMPREERASE = CDDS_ITEM | CDDS_PREERASE;
inline constexpr DWORD CDDS_ITEMPOSTERASE = CDDS_ITEM | CDDS_POSTERASE;
inline constexpr DWORD CDDS_SUBITEM = 0x20000;
// Answers to a custom draw notice. Apart from this zero they are flags and can be joined, for
// example a new font together with a wish to be told after painting.
inline constexpr LRESULT CDRF_DODEFAULT = 0x0;
inline constexpr LRESULT CDRF_NEWFONT = 0x2;
inline constexpr LRESULT CDRF_SKIPDEFAULT = 0x4;
inline constexpr LRESULT CDRF_DOERASE = 0x8;
inline constexpr LRESULT CDRF_NOTIFYPOSTPAINT = 0x10;
inline constexpr LRESULT CDRF_NOTIFYITEMDRAW = 0x20;
// Has the same value as CDRF_NOTIFYITEMDRAW. The stage it answers tells the two apart: at the
// start of the control it asks for items, at an item it asks for its sub-items.
inline constexpr LRESULT CDRF_NOTIFYSUBITEMDRAW = 0x20;
inline constexpr LRESULT CDRF_NOTIFYPOSTERASE = 0x40;
inline constexpr LRESULT CDRF_SKIPPOSTPAINT = 0x100;
// Flags in uItemState; several can be set at once, such as selected and focused.
inline constexpr UINT CDIS_SELECTED = 0x1;
inline constexpr UINT CDIS_GRAYED = 0x2;
inline constexpr UINT CDIS_DISABLED = 0x4;
inline constexpr UINT CDIS_CHECKED = 0x8;
inline constexpr UINT CDIS_FOCUS = 0x10;
inline constexpr UINT CDIS_DEFAULT = 0x20;
inline constexpr UINT CDIS_HOT = 0x40;

// ---- Image lists ----
// Images of one size kept side by side in a 32-bit bitmap, each with its mask
// (ILC_MASK: from a mask bitmap or a transparent colour; 32-bit images with
// alpha use their alpha). Drawing blends them onto a device context.
struct _IMAGELIST;
using HIMAGELIST = _IMAGELIST*;
struct IMAGEINFO {
  HBITMAP hbmImage;
  HBITMAP hbmMask;
  int Unused1;
  int Unused2;
  // Where the image lies inside hbmImage, needed because the images share one bitmap.
  RECT rcImage;
};
inline constexpr UINT ILC_MASK = 0x1;
inline constexpr UINT ILC_COLOR = 0x0;
// The depth values are the number of bits itself: 0x18 is 24 and 0x20 is 32. ILC_MASK is a
// separate bit joined to one of them.
inline constexpr UINT ILC_COLOR4 = 0x4;
inline constexpr UINT ILC_COLOR8 = 0x8;
inline constexpr UINT ILC_COLOR16 = 0x10;
inline constexpr UINT ILC_COLOR24 = 0x18;
inline constexpr UINT ILC_COLOR32 = 0x20;
inline constexpr UINT ILD_NORMAL = 0x0;
inline constexpr UINT ILD_TRANSPARENT = 0x1;
inline constexpr UINT ILD_MASK = 0x10;
inline constexpr UINT ILD_BLEND25 = 0x2;
inline constexpr UINT ILD_BLEND50 = 0x4;
inline constexpr UINT ILD_SELECTED = ILD_BLEND50;
// The top byte is not zero, so neither this nor CLR_DEFAULT can be mistaken for a colour made with
// RGB(), which leaves that byte 0.
inline constexpr COLORREF CLR_NONE = 0xFFFFFFFF;
inline constexpr COLORREF CLR_DEFAULT = 0xFF000000;
// The list belongs to the caller, who ends it with ImageList_Destroy. cx and cy are the size of
// one image, not of the whole bitmap.
HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
BOOL ImageList_Destroy(HIMAGELIST list);
int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask);
// Here the mask is a colour: pixels of that colour become transparent. ImageList_Add takes a
// second bitmap for the same purpose.
int ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF mask);
int ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon);
// Index -1 asks for the icon to be appended instead of replacing an image.
inline int ImageList_AddIcon(HIMAGELIST list, HICON icon) { return ImageList_ReplaceIcon(list, -1, icon); }
BOOL ImageList_Remove(HIMAGELIST list, int index);
int ImageList_GetImageCount(HIMAGELIST list);
BOOL ImageList_SetImageCount(HIMAGELIST list, UINT count);
BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy);
BOOL ImageList_GetImageInfo(HIMAGELIST list, int index, IMAGEINFO* info);
COLORREF ImageList_SetBkColor(HIMAGELIST list, COLORREF color);
BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT style);
// Makes a second list with a life of its own, so it needs its own ImageList_Destroy.
HIMAGELIST ImageList_Duplicate(HIMAGELIST list);
// An icon made of one image (its own copy: DestroyIcon frees it).
HICON ImageList_GetIcon(HIMAGELIST list, int index, UINT flags);

// ---- List view ----
inline constexpr DWORD LVS_ICON = 0x0;
// The four views are values of a two-bit field, not flags: LVS_LIST (3) has the bits of both
// LVS_REPORT and LVS_SMALLICON. Mask the style with LVS_TYPEMASK and compare the result.
inline constexpr DWORD LVS_REPORT = 0x1;
inline constexpr DWORD LVS_SMALLICON = 0x2;
inline constexpr DWORD LVS_LIST = 0x3;
inline constexpr DWORD LVS_TYPEMASK = 0x3;
inline constexpr DWORD LVS_SINGLESEL = 0x4;
inline constexpr DWORD LVS_SHOWSELALWAYS = 0x8;
inline constexpr DWORD LVS_SORTASCENDING = 0x10;
inline constexpr DWORD LVS_SORTDESCENDING = 0x20;
inline constexpr DWORD LVS_SHAREIMAGELISTS = 0x40;
inline constexpr DWORD LVS_NOLABELWRAP = 0x80;
inline constexpr DWORD LVS_AUTOARRANGE = 0x100;
inline constexpr DWORD LVS_EDITLABELS = 0x200;
inline constexpr DWORD LVS_OWNERDRAWFIXED = 0x400;
// The program keeps the items. The control is told how many there are with LVM_SETITEMCOUNT and
// asks for what it draws with LVN_GETDISPINFO.
inline constexpr DWORD LVS_OWNERDATA = 0x1000;
inline constexpr DWORD LVS_NOSCROLL = 0x2000;
inline constexpr DWORD LVS_NOCOLUMNHEADER = 0x4000;
inline constexpr DWORD LVS_NOSORTHEADER = 0x8000;

// Extended styles go through LVM_SETEXTENDEDLISTVIEWSTYLE, not through window creation, and have
// their own numbering: 0x4 is check boxes here but single selection among the LVS_ styles.
inline constexpr DWORD LVS_EX_GRIDLINES = 0x1;
inline constexpr DWORD LVS_EX_SUBITEMIMAGES = 0x2;
inline constexpr DWORD LVS_EX_CHECKBOXES = 0x4;
inline constexpr DWORD LVS_EX_TRACKSELECT = 0x8;
inline constexpr DWORD LVS_EX_HEADERDRAGDROP = 0x10;
inline constexpr DWORD LVS_EX_FULLROWSELECT = 0x20;
inline constexpr DWORD LVS_EX_ONECLICKACTIVATE = 0x40;
inline constexpr DWORD LVS_EX_TWOCLICKACTIVATE = 0x80;
inline constexpr DWORD LVS_EX_FLATSB = 0x100;
inline constexpr DWORD LVS_EX_INFOTIP = 0x400;
inline constexpr DWORD LVS_EX_LABELTIP = 0x4000;
inline constexpr DWORD LVS_EX_DOUBLEBUFFER = 0x10000;

// Message numbers have a meaning only together with the window class. The date picker and the
// month calendar start at 0x1000 too, so 0x1001 is LVM_SETBKCOLOR, DTM_GETSYSTEMTIME or
// MCM_GETCURSEL, depending on who receives it.
inline constexpr UINT LVM_FIRST = 0x1000;
inline constexpr UINT LVM_GETBKCOLOR = LVM_FIRST + 0;
inline constexpr UINT LVM_SETBKCOLOR = LVM_FIRST + 1;
inline constexpr UINT LVM_GETIMAGELIST = LVM_FIRST + 2;
inline constexpr UINT LVM_SETIMAGELIST = LVM_FIRST + 3;
inline constexpr UINT LVM_GETITEMCOUNT = LVM_FIRST + 4;
inline constexpr UINT LVM_DELETEITEM = LVM_FIRST + 8;
inline constexpr UINT LVM_DELETEALLITEMS = LVM_FIRST + 9;
inline constexpr UINT LVM_GETNEXTITEM = LVM_FIRST + 12;
inline constexpr UINT LVM_GETITEMRECT = LVM_FIRST + 14;
inline constexpr UINT LVM_HITTEST = LVM_FIRST + 18;
inline constexpr UINT LVM_ENSUREVISIBLE = LVM_FIRST + 19;
inline constexpr UINT LVM_SCROLL = LVM_FIRST + 20;
inline constexpr UINT LVM_REDRAWITEMS = LVM_FIRST + 21;
inline constexpr UINT LVM_DELETECOLUMN = LVM_FIRST + 28;
inline constexpr UINT LVM_GETCOLUMNWIDTH = LVM_FIRST + 29;
inline constexpr UINT LVM_SETCOLUMNWIDTH = LVM_FIRST + 30;
inline constexpr UINT LVM_GETHEADER = LVM_FIRST + 31;
inline constexpr UINT LVM_GETTEXTCOLOR = LVM_FIRST + 35;
inline constexpr UINT LVM_SETTEXTCOLOR = LVM_FIRST + 36;
inline constexpr UINT LVM_GETTEXTBKCOLOR = LVM_FIRST + 37;
inline constexpr UINT LVM_SETTEXTBKCOLOR = LVM_FIRST + 38;
inline constexpr UINT LVM_GETTOPINDEX = LVM_FIRST + 39;
inline constexpr UINT LVM_GETCOUNTPERPAGE = LVM_FIRST + 40;
inline constexpr UINT LVM_UPDATE = LVM_FIRST + 42;
// Takes an LVITEMW whose stateMask names the bits to change; bits outside it are left as they
// were.
inline constexpr UINT LVM_SETITEMSTATE = LVM_FIRST + 43;
inline constexpr UINT LVM_GETITEMSTATE = LVM_FIRST + 44;
inline constexpr UINT LVM_SETITEMCOUNT = LVM_FIRST + 47;
inline constexpr UINT LVM_SORTITEMS = LVM_FIRST + 48;
inline constexpr UINT LVM_GETSELECTEDCOUNT = LVM_FIRST + 50;
inline constexpr UINT LVM_SETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 54;
inline constexpr UINT LVM_GETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 55;
inline constexpr UINT LVM_GETSUBITEMRECT = LVM_FIRST + 56;
inline constexpr UINT LVM_SUBITEMHITTEST = LVM_FIRST + 57;
inline constexpr UINT LVM_SETCOLUMNORDERARRAY = LVM_FIRST + 58;
inline constexpr UINT LVM_GETCOLUMNORDERARRAY = LVM_FIRST + 59;
inline constexpr UINT LVM_GETSELECTIONMARK = LVM_FIRST + 66;
inline constexpr UINT LVM_SETSELECTIONMARK = LVM_FIRST + 67;
inline constexpr UINT LVM_GETITEMW = LVM_FIRST + 75;
inline constexpr UINT LVM_SETITEMW = LVM_FIRST + 76;
inline constexpr UINT LVM_INSERTITEMW = LVM_FIRST + 77;
// The comparison function gets item indices here, while LVM_SORTITEMS gives it the lParam values
// of the two items.
inline constexpr UINT LVM_SORTITEMSEX = LVM_FIRST + 81;
inline constexpr UINT LVM_FINDITEMW = LVM_FIRST + 83;
inline constexpr UINT LVM_GETCOLUMNW = LVM_FIRST + 95;
inline constexpr UINT LVM_SETCOLUMNW = LVM_FIRST + 96;
inline constexpr UINT LVM_INSERTCOLUMNW = LVM_FIRST + 97;
inline constexpr UINT LVM_GETITEMTEXTW = LVM_FIRST + 115;
inline constexpr UINT LVM_SETITEMTEXTW = LVM_FIRST + 116;
// The names without a suffix stand for the wide forms, the only ones declared for these messages.
inline constexpr UINT LVM_GETITEM = LVM_GETITEMW;
inline constexpr UINT LVM_SETITEM = LVM_SETITEMW;
inline constexpr UINT LVM_INSERTITEM = LVM_INSERTITEMW;
inline constexpr UINT LVM_FINDITEM = LVM_FINDITEMW;
inline constexpr UINT LVM_GETCOLUMN = LVM_GETCOLUMNW;
inline constexpr UINT LVM_SETCOLUMN = LVM_SETCOLUMNW;
inline constexpr UINT LVM_INSERTCOLUMN = LVM_INSERTCOLUMNW;
inline constexpr UINT LVM_GETITEMTEXT = LVM_GETITEMTEXTW;
inline constexpr UINT LVM_SETITEMTEXT = LVM_SETITEMTEXTW;

// Says which members of LVITEMW count. When setting, members without their bit are ignored; when
// asking, the bits choose what is filled in.
inline constexpr UINT LVIF_TEXT = 0x1;
inline constexpr UINT LVIF_IMAGE = 0x2;
inline constexpr UINT LVIF_PARAM = 0x4;
inline constexpr UINT LVIF_STATE = 0x8;
inline constexpr UINT LVIF_INDENT = 0x10;
inline constexpr UINT LVIF_NORECOMPUTE = 0x800;
inline constexpr UINT LVIF_DI_SETITEM = 0x1000;
inline constexpr UINT LVIS_FOCUSED = 0x1;
inline constexpr UINT LVIS_SELECTED = 0x2;
inline constexpr UINT LVIS_CUT = 0x4;
inline constexpr UINT LVIS_DROPHILITED = 0x8;
inline constexpr UINT LVIS_OVERLAYMASK = 0xF00;
// Four bits, 12 to 15, hold a number and not flags: the one-based index of the state image, with 0
// for none.
inline constexpr UINT LVIS_STATEIMAGEMASK = 0xF000;
// Index 2 becomes 0x2000. Indices up to 15 fit LVIS_STATEIMAGEMASK; 16 would give 0x10000, outside
// the field. With check boxes, 1 is the empty box and 2 the ticked one.
constexpr UINT INDEXTOSTATEIMAGEMASK(UINT i) { return i << 12; }
// Stands in iImage for "ask the parent", while I_IMAGENONE says there is no image. Both are
// negative, so neither can be a real index.
inline constexpr int I_IMAGECALLBACK = -1;
inline constexpr int I_IMAGENONE = -2;
// A marker with every bit set, put in pszText to have the text asked for when it is needed.
// Compare against it before reading through the pointer. It is const and not constexpr because a
// reinterpret_cast isn't allowed in a constant expression.
inline const LPWSTR LPSTR_TEXTCALLBACKW = reinterpret_cast<LPWSTR>(static_cast<INT_PTR>(-1));
// Zero, so it can't be tested as a bit; it means that no state narrows the search.
inline constexpr UINT LVNI_ALL = 0x0;
inline constexpr UINT LVNI_FOCUSED = 0x1;
inline constexpr UINT LVNI_SELECTED = 0x2;
inline constexpr UINT LVNI_CUT = 0x4;
inline constexpr UINT LVNI_DROPHILITED = 0x8;
inline constexpr UINT LVNI_ABOVE = 0x100;
inline constexpr UINT LVNI_BELOW = 0x200;
inline constexpr UINT LVFI_PARAM = 0x1;
inline constexpr UINT LVFI_STRING = 0x2;
inline constexpr UINT LVFI_PARTIAL = 0x8;
inline constexpr UINT LVFI_WRAP = 0x20;
// The part of an item whose rectangle is wanted. By Win32 custom the sender puts it in the left
// member of the RECT that LVM_GETITEMRECT then fills.
inline constexpr int LVIR_BOUNDS = 0;
inline constexpr int LVIR_ICON = 1;
inline constexpr int LVIR_LABEL = 2;
inline constexpr int LVIR_SELECTBOUNDS = 3;
inline constexpr UINT LVCF_FMT = 0x1;
inline constexpr UINT LVCF_WIDTH = 0x2;
inline constexpr UINT LVCF_TEXT = 0x4;
inline constexpr UINT LVCF_SUBITEM = 0x8;
inline constexpr UINT LVCF_IMAGE = 0x10;
inline constexpr UINT LVCF_ORDER = 0x20;
inline constexpr int LVCFMT_LEFT = 0x0;
inline constexpr int LVCFMT_RIGHT = 0x1;
inline constexpr int LVCFMT_CENTER = 0x2;
// Alignment is a two-bit field. Mask with this before comparing, and note that left is 0 and can't
// be found with a bit test.
inline constexpr int LVCFMT_JUSTIFYMASK = 0x3;
inline constexpr int LVSIL_NORMAL = 0;
inline constexpr int LVSIL_SMALL = 1;
inline constexpr int LVSIL_STATE = 2;
// Negative values given in place of a width: fit the column to its contents or, with the next one,
// to the header text as well.
inline constexpr int LVSCW_AUTOSIZE = -1;
inline constexpr int LVSCW_AUTOSIZE_USEHEADER = -2;
inline constexpr UINT LVHT_NOWHERE = 0x1;
inline constexpr UINT LVHT_ONITEMICON = 0x2;
inline constexpr UINT LVHT_ONITEMLABEL = 0x4;
inline constexpr UINT LVHT_ONITEMSTATEICON = 0x8;
inline constexpr UINT LVHT_ONITEM = LVHT_ONITEMICON | LVHT_ONITEMLABEL | LVHT_ONITEMSTATEICON;
// Shares the value 0x8 with LVHT_ONITEMSTATEICON. As LVHT_ONITEM is 0xE and includes that bit, a
// point above the items matches it too; look at the item index, not at the flags alone.
inline constexpr UINT LVHT_ABOVE = 0x8;
inline constexpr UINT LVHT_BELOW = 0x10;
inline constexpr UINT LVSICF_NOINVALIDATEALL = 0x1;
inline constexpr UINT LVSICF_NOSCROLL = 0x2;

// Used both to set and to get an item. mask chooses the members, iItem and iSubItem the cell, with
// sub-item 0 for the item itself.
struct LVITEMW {
  UINT mask;
  int iItem;
  int iSubItem;
  UINT state;
  UINT stateMask;
  LPWSTR pszText;
  // The size of the buffer at pszText in characters, needed when text is asked for. When text is
  // set it ends at its terminator.
  int cchTextMax;
  int iImage;
  LPARAM lParam;
  int iIndent;
  int iGroupId;
  UINT cColumns;
  UINT* puColumns;
  int* piColFmt;
  int iGroup;
};
using LVITEM = LVITEMW;
struct LVCOLUMNW {
  UINT mask;
  int fmt;
  int cx;
  LPWSTR pszText;
  int cchTextMax;
  int iSubItem;
  int iImage;
  // The column's place on screen, counted from the left. It can differ from the column's index
  // once columns have been moved.
  int iOrder;
  int cxMin;
  int cxDefault;
  int cxIdeal;
};
using LVCOLUMN = LVCOLUMNW;
// flags decides what is compared: psz for the LVFI_STRING and LVFI_PARTIAL searches, lParam for
// LVFI_PARAM.
struct LVFINDINFOW {
  UINT flags;
  LPCWSTR psz;
  LPARAM lParam;
  POINT pt;
  UINT vkDirection;
};
using LVFINDINFO = LVFINDINFOW;
// The caller sets pt, in client coordinates; the members after it are the answer.
struct LVHITTESTINFO {
  POINT pt;
  UINT flags;
  int iItem;
  int iSubItem;
  int iGroup;
};
using PFNLVCOMPARE = int(CALLBACK*)(LPARAM, LPARAM, LPARAM);

// Codes count down from here: LVN_ITEMCHANGED is -101. As unsigned numbers LVN_FIRST is therefore
// the larger end, and a range check reads code <= LVN_FIRST && code >= LVN_LAST.
inline constexpr UINT LVN_FIRST = static_cast<UINT>(-100);
inline constexpr UINT LVN_LAST = static_cast<UINT>(-199);
// Sent before the change, which the handler can refuse by returning TRUE. LVN_ITEMCHANGED follows
// once the change is made.
inline constexpr UINT LVN_ITEMCHANGING = LVN_FIRST - 0;
inline constexpr UINT LVN_ITEMCHANGED = LVN_FIRST - 1;
inline constexpr UINT LVN_INSERTITEM = LVN_FIRST - 2;
inline constexpr UINT LVN_DELETEITEM = LVN_FIRST - 3;
inline constexpr UINT LVN_DELETEALLITEMS = LVN_FIRST - 4;
inline constexpr UINT LVN_COLUMNCLICK = LVN_FIRST - 8;
inline constexpr UINT LVN_ODCACHEHINT = LVN_FIRST - 13;
inline constexpr UINT LVN_ITEMACTIVATE = LVN_FIRST - 14;
inline constexpr UINT LVN_ODSTATECHANGED = LVN_FIRST - 15;
inline constexpr UINT LVN_KEYDOWN = LVN_FIRST - 55;
inline constexpr UINT LVN_GETDISPINFOW = LVN_FIRST - 77;
inline constexpr UINT LVN_ODFINDITEMW = LVN_FIRST - 79;
inline constexpr UINT LVN_GETDISPINFO = LVN_GETDISPINFOW;
inline constexpr UINT LVN_ODFINDITEM = LVN_ODFINDITEMW;

struct NMLISTVIEW {
  NMHDR hdr;
  int iItem;
  int iSubItem;
  UINT uNewState;
  UINT uOldState;
  // LVIF_ bits saying what changed. Compare uNewState with uOldState only when LVIF_STATE is among
  // them.
  UINT uChanged;
  POINT ptAction;
  LPARAM lParam;
};
using LPNMLISTVIEW = NMLISTVIEW*;
// Has the members of NMLISTVIEW in the same order and adds the key flags at the end.
struct NMITEMACTIVATE {
  NMHDR hdr;
  int iItem;
  int iSubItem;
  UINT uNewState;
  UINT uOldState;
  UINT uChanged;
  POINT ptAction;
  LPARAM lParam;
  UINT uKeyFlags;
};
struct NMLVDISPINFOW {
  NMHDR hdr;
  // The handler fills the members that item.mask asks for, in this same structure.
  LVITEMW item;
};
using NMLVDISPINFO = NMLVDISPINFOW;
// The rows from iFrom to iTo, both included, are about to be needed, so a program that keeps its
// own items can fetch them in one go.
struct NMLVCACHEHINT {
  NMHDR hdr;
  int iFrom;
  int iTo;
};
// Like the cache hint, iTo is included. One notice covers a whole range whose state changed in the
// same way.
struct NMLVODSTATECHANGE {
  NMHDR hdr;
  int iFrom;
  int iTo;
  UINT uNewState;
  UINT uOldState;
};
struct NMLVFINDITEMW {
  NMHDR hdr;
  int iStart;
  LVFINDINFOW lvfi;
};
struct NMLVKEYDOWN {
  NMHDR hdr;
  WORD wVKey;
  UINT flags;
};
struct NMLVCUSTOMDRAW {
  // Starts with NMCUSTOMDRAW, which itself starts with NMHDR, so one lParam can be read as any of
  // the three. The two colours after it are for the handler to change before the item is drawn.
  NMCUSTOMDRAW nmcd;
  COLORREF clrText;
  COLORREF clrTextBk;
  int iSubItem;
  DWORD dwItemType;
  COLORREF clrFace;
  int iIconEffect;
  int iIconPhase;
  int iPartId;
  int iStateId;
  RECT rcText;
  UINT uAlign;
};

// ---- Header ----
inline constexpr DWORD HDS_HORZ = 0x0;
inline constexpr DWORD HDS_BUTTONS = 0x2;
inline constexpr DWORD HDS_HOTTRACK = 0x4;
inline constexpr DWORD HDS_HIDDEN = 0x8;
inline constexpr DWORD HDS_DRAGDROP = 0x40;
inline constexpr DWORD HDS_FULLDRAG = 0x80;
// Different from the list view's and the tab control's base, so the messages of these three don't
// overlap.
inline constexpr UINT HDM_FIRST = 0x1200;
inline constexpr UINT HDM_GETITEMCOUNT = HDM_FIRST + 0;
inline constexpr UINT HDM_DELETEITEM = HDM_FIRST + 2;
inline constexpr UINT HDM_LAYOUT = HDM_FIRST + 5;
inline constexpr UINT HDM_HITTEST = HDM_FIRST + 6;
inline constexpr UINT HDM_GETITEMRECT = HDM_FIRST + 7;
inline constexpr UINT HDM_SETIMAGELIST = HDM_FIRST + 8;
inline constexpr UINT HDM_GETIMAGELIST = HDM_FIRST + 9;
inline constexpr UINT HDM_INSERTITEMW = HDM_FIRST + 10;
inline constexpr UINT HDM_GETITEMW = HDM_FIRST + 11;
inline constexpr UINT HDM_SETITEMW = HDM_FIRST + 12;
// Turns a place on screen into an item index. The two differ when items have been dragged into
// another order.
inline constexpr UINT HDM_ORDERTOINDEX = HDM_FIRST + 15;
inline constexpr UINT HDM_GETORDERARRAY = HDM_FIRST + 17;
inline constexpr UINT HDM_SETORDERARRAY = HDM_FIRST + 18;
inline constexpr UINT HDM_INSERTITEM = HDM_INSERTITEMW;
inline constexpr UINT HDM_GETITEM = HDM_GETITEMW;
inline constexpr UINT HDM_SETITEM = HDM_SETITEMW;
inline constexpr UINT HDI_WIDTH = 0x1;
// The same bit as HDI_WIDTH, since the one member cxy serves for both.
inline constexpr UINT HDI_HEIGHT = HDI_WIDTH;
inline constexpr UINT HDI_TEXT = 0x2;
inline constexpr UINT HDI_FORMAT = 0x4;
inline constexpr UINT HDI_LPARAM = 0x8;
inline constexpr UINT HDI_IMAGE = 0x20;
inline constexpr UINT HDI_ORDER = 0x80;
inline constexpr int HDF_LEFT = 0x0;
inline constexpr int HDF_RIGHT = 0x1;
inline constexpr int HDF_CENTER = 0x2;
// Covers the two alignment bits of fmt; the other HDF_ values are flags joined to them.
inline constexpr int HDF_JUSTIFYMASK = 0x3;
inline constexpr int HDF_IMAGE = 0x800;
inline constexpr int HDF_SORTDOWN = 0x200;
inline constexpr int HDF_SORTUP = 0x400;
inline constexpr int HDF_STRING = 0x4000;
inline constexpr UINT HHT_NOWHERE = 0x1;
inline constexpr UINT HHT_ONHEADER = 0x2;
inline constexpr UINT HHT_ONDIVIDER = 0x4;
inline constexpr UINT HHT_TOLEFT = 0x800;
inline constexpr UINT HHT_TORIGHT = 0x400;
// mask, made of HDI_ bits, says which members are to be read or filled in, in the same way as for
// LVITEMW.
struct HDITEMW {
  UINT mask;
  int cxy;
  LPWSTR pszText;
  HBITMAP hbm;
  int cchTextMax;
  int fmt;
  LPARAM lParam;
  int iImage;
  int iOrder;
  UINT type;
  void* pvFilter;
  UINT state;
};
using HDITEM = HDITEMW;
// prc is the space the header may use and pwpos receives the place it wants within it. Both point
// to the caller's structures.
struct HDLAYOUT {
  RECT* prc;
  WINDOWPOS* pwpos;
};
struct HDHITTESTINFO {
  POINT pt;
  UINT flags;
  int iItem;
};
struct NMHEADERW {
  NMHDR hdr;
  int iItem;
  int iButton;
  HDITEMW* pitem;
};
using NMHEADER = NMHEADERW;
// The codes with an A at the end and those with a W are different numbers: HDN_ITEMCHANGINGA is
// -300 and HDN_ITEMCHANGINGW is -320. A handler has to test for the one that is sent.
inline constexpr UINT HDN_FIRST = static_cast<UINT>(-300);
inline constexpr UINT HDN_ITEMCHANGINGA = HDN_FIRST - 0;
inline constexpr UINT HDN_ITEMCHANGEDA = HDN_FIRST - 1;
inline constexpr UINT HDN_ITEMCLICKA = HDN_FIRST - 2;
inline constexpr UINT HDN_BEGINTRACKA = HDN_FIRST - 6;
inline constexpr UINT HDN_ENDTRACKA = HDN_FIRST - 7;
inline constexpr UINT HDN_TRACKA = HDN_FIRST - 8;
inline constexpr UINT HDN_BEGINDRAG = HDN_FIRST - 10;
inline constexpr UINT HDN_ENDDRAG = HDN_FIRST - 11;
inline constexpr UINT HDN_ITEMCHANGINGW = HDN_FIRST - 20;
inline constexpr UINT HDN_ITEMCHANGEDW = HDN_FIRST - 21;
inline constexpr UINT HDN_ITEMCLICKW = HDN_FIRST - 22;
inline constexpr UINT HDN_ITEMDBLCLICKW = HDN_FIRST - 23;
inline constexpr UINT HDN_DIVIDERDBLCLICKW = HDN_FIRST - 25;
inline constexpr UINT HDN_BEGINTRACKW = HDN_FIRST - 26;
inline constexpr UINT HDN_ENDTRACKW = HDN_FIRST - 27;
inline constexpr UINT HDN_TRACKW = HDN_FIRST - 28;
// The plain names are the W codes, in step with NMHEADER being NMHEADERW.
inline constexpr UINT HDN_ITEMCHANGING = HDN_ITEMCHANGINGW;
inline constexpr UINT HDN_ITEMCHANGED = HDN_ITEMCHANGEDW;
inline constexpr UINT HDN_ITEMCLICK = HDN_ITEMCLICKW;
inline constexpr UINT HDN_BEGINTRACK = HDN_BEGINTRACKW;
inline constexpr UINT HDN_ENDTRACK = HDN_ENDTRACKW;
inline constexpr UINT HDN_TRACK = HDN_TRACKW;

// ---- Tab control ----
inline constexpr DWORD TCS_BUTTONS = 0x100;
inline constexpr DWORD TCS_MULTILINE = 0x200;
inline constexpr DWORD TCS_FOCUSNEVER = 0x8000;
inline constexpr DWORD TCS_OWNERDRAWFIXED = 0x2000;
inline constexpr UINT TCM_FIRST = 0x1300;
inline constexpr UINT TCM_GETIMAGELIST = TCM_FIRST + 2;
inline constexpr UINT TCM_SETIMAGELIST = TCM_FIRST + 3;
inline constexpr UINT TCM_GETITEMCOUNT = TCM_FIRST + 4;
inline constexpr UINT TCM_DELETEITEM = TCM_FIRST + 8;
inline constexpr UINT TCM_DELETEALLITEMS = TCM_FIRST + 9;
inline constexpr UINT TCM_GETITEMRECT = TCM_FIRST + 10;
inline constexpr UINT TCM_GETCURSEL = TCM_FIRST + 11;
inline constexpr UINT TCM_SETCURSEL = TCM_FIRST + 12;
inline constexpr UINT TCM_HITTEST = TCM_FIRST + 13;
// Converts between the control's rectangle and the area left for a page below the tabs; wParam
// gives the direction.
inline constexpr UINT TCM_ADJUSTRECT = TCM_FIRST + 40;
inline constexpr UINT TCM_GETCURFOCUS = TCM_FIRST + 47;
inline constexpr UINT TCM_SETCURFOCUS = TCM_FIRST + 48;
inline constexpr UINT TCM_GETITEMW = TCM_FIRST + 60;
inline constexpr UINT TCM_SETITEMW = TCM_FIRST + 61;
inline constexpr UINT TCM_INSERTITEMW = TCM_FIRST + 62;
inline constexpr UINT TCM_GETITEM = TCM_GETITEMW;
inline constexpr UINT TCM_SETITEM = TCM_SETITEMW;
inline constexpr UINT TCM_INSERTITEM = TCM_INSERTITEMW;
inline constexpr UINT TCIF_TEXT = 0x1;
inline constexpr UINT TCIF_IMAGE = 0x2;
// 0x8, not the 0x4 that would follow the bit before it.
inline constexpr UINT TCIF_PARAM = 0x8;
struct TCITEMW {
  UINT mask;
  DWORD dwState;
  DWORD dwStateMask;
  LPWSTR pszText;
  int cchTextMax;
  int iImage;
  LPARAM lParam;
};
using TCITEM = TCITEMW;
struct TCHITTESTINFO {
  POINT pt;
  UINT flags;
};
inline constexpr UINT TCN_FIRST = static_cast<UINT>(-550);
inline constexpr UINT TCN_KEYDOWN = TCN_FIRST - 0;
inline constexpr UINT TCN_SELCHANGE = TCN_FIRST - 1;
// Has the lower number but comes first: it is sent before the tab changes, and TRUE refuses the
// change. TCN_SELCHANGE comes afterwards.
inline constexpr UINT TCN_SELCHANGING = TCN_FIRST - 2;
// What an owner-draw handler finds in CtlType, so that it can tell a tab from a list view row.
inline constexpr UINT ODT_TAB = 101;
inline constexpr UINT ODT_LISTVIEW = 102;

// ---- Progress bar ----
inline constexpr DWORD PBS_SMOOTH = 0x1;
inline constexpr DWORD PBS_VERTICAL = 0x4;
inline constexpr DWORD PBS_MARQUEE = 0x8;
// Numbers from WM_USER up belong to the class. WM_USER + 1 is also TTM_ACTIVATE, so a message sent
// to the wrong kind of control is taken for something else instead of being ignored.
inline constexpr UINT PBM_SETRANGE = WM_USER + 1;
inline constexpr UINT PBM_SETPOS = WM_USER + 2;
inline constexpr UINT PBM_DELTAPOS = WM_USER + 3;
inline constexpr UINT PBM_SETSTEP = WM_USER + 4;
inline constexpr UINT PBM_STEPIT = WM_USER + 5;
// Takes the two limits as full integers. PBM_SETRANGE packs both into one lParam, 16 bits each.
inline constexpr UINT PBM_SETRANGE32 = WM_USER + 6;
inline constexpr UINT PBM_GETRANGE = WM_USER + 7;
inline constexpr UINT PBM_GETPOS = WM_USER + 8;
inline constexpr UINT PBM_SETBARCOLOR = WM_USER + 9;
inline constexpr UINT PBM_SETMARQUEE = WM_USER + 10;
// Lies outside the WM_USER block that the other progress bar messages use.
inline constexpr UINT PBM_SETBKCOLOR = 0x2001;
struct PBRANGE {
  int iLow;
  int iHigh;
};

// ---- Up-down ----
inline constexpr DWORD UDS_WRAP = 0x1;
// The up-down writes its position into the buddy window as text; UDS_NOTHOUSANDS leaves out the
// separators.
inline constexpr DWORD UDS_SETBUDDYINT = 0x2;
inline constexpr DWORD UDS_ALIGNRIGHT = 0x4;
inline constexpr DWORD UDS_ALIGNLEFT = 0x8;
inline constexpr DWORD UDS_AUTOBUDDY = 0x10;
inline constexpr DWORD UDS_ARROWKEYS = 0x20;
inline constexpr DWORD UDS_HORZ = 0x40;
inline constexpr DWORD UDS_NOTHOUSANDS = 0x80;
inline constexpr UINT UDM_SETRANGE = WM_USER + 101;
inline constexpr UINT UDM_GETRANGE = WM_USER + 102;
inline constexpr UINT UDM_SETPOS = WM_USER + 103;
inline constexpr UINT UDM_GETPOS = WM_USER + 104;
inline constexpr UINT UDM_SETBUDDY = WM_USER + 105;
inline constexpr UINT UDM_GETBUDDY = WM_USER + 106;
// The forms with 32 take full integers, where the older ones pack 16-bit values into one
// parameter.
inline constexpr UINT UDM_SETRANGE32 = WM_USER + 111;
inline constexpr UINT UDM_GETRANGE32 = WM_USER + 112;
inline constexpr UINT UDM_SETPOS32 = WM_USER + 113;
inline constexpr UINT UDM_GETPOS32 = WM_USER + 114;
// iPos is the position before the change and iDelta the step about to be made. The handler may
// alter iDelta, or return nonzero to stop the change.
struct NMUPDOWN {
  NMHDR hdr;
  int iPos;
  int iDelta;
};
inline constexpr UINT UDN_FIRST = static_cast<UINT>(-721);
inline constexpr UINT UDN_DELTAPOS = UDN_FIRST - 1;

// ---- Date-time picker ----
inline constexpr DWORD DTS_UPDOWN = 0x1;
inline constexpr DWORD DTS_SHOWNONE = 0x2;
inline constexpr DWORD DTS_SHORTDATEFORMAT = 0x0;
inline constexpr DWORD DTS_LONGDATEFORMAT = 0x4;
// Contains the DTS_UPDOWN bit (0x9 is 0x8 and 0x1), so a time picker also answers yes to a test
// for that style. Compare the whole value to recognise one.
inline constexpr DWORD DTS_TIMEFORMAT = 0x9;
inline constexpr UINT DTM_FIRST = 0x1000;
inline constexpr UINT DTM_GETSYSTEMTIME = DTM_FIRST + 1;
inline constexpr UINT DTM_SETSYSTEMTIME = DTM_FIRST + 2;
inline constexpr UINT DTM_GETRANGE = DTM_FIRST + 3;
inline constexpr UINT DTM_SETRANGE = DTM_FIRST + 4;
inline constexpr UINT DTM_SETFORMATW = DTM_FIRST + 50;
// How a date message says whether its SYSTEMTIME counts. GDT_NONE means no date is chosen, which
// goes with DTS_SHOWNONE.
inline constexpr WPARAM GDT_ERROR = static_cast<WPARAM>(-1);
inline constexpr WPARAM GDT_VALID = 0;
inline constexpr WPARAM GDT_NONE = 1;
// Say which ends of a range are set. The range is an array of two SYSTEMTIMEs, the earliest first,
// and an end without its bit sets no limit.
inline constexpr WPARAM GDTR_MIN = 0x1;
inline constexpr WPARAM GDTR_MAX = 0x2;
struct NMDATETIMECHANGE {
  NMHDR nmhdr;
  // GDT_VALID or GDT_NONE. Look at it before st, which holds a date only in the first case.
  DWORD dwFlags;
  SYSTEMTIME st;
};
inline constexpr UINT DTN_FIRST2 = static_cast<UINT>(-753);
// Works out to -759, with -754 for the drop-down and -753 for the close.
inline constexpr UINT DTN_DATETIMECHANGE = DTN_FIRST2 - 6;
inline constexpr UINT DTN_DROPDOWN = DTN_FIRST2 - 1;
inline constexpr UINT DTN_CLOSEUP = DTN_FIRST2;
// The drop-down calendar of a date picker (not of a time picker or one with
// DTS_UPDOWN): the button at the right, F4 or Alt+Down open it below the picker
// (DTN_DROPDOWN, the calendar already made, DTM_GETMONTHCAL gives it); a day
// picked with the mouse or Enter becomes the picker's date (DTN_DATETIMECHANGE)
// and closes it; Escape, or the focus going elsewhere, closes it with the date
// unchanged. Every close sends DTN_CLOSEUP and gives the focus back.
inline constexpr UINT DTM_GETMONTHCAL = DTM_FIRST + 8;
inline constexpr UINT DTM_CLOSEMONTHCAL = DTM_FIRST + 13;

// ---- Month calendar ----
// One month shown, weeks from Monday; the title's arrows show the month before
// or after. Days outside the range are grey and cannot be chosen. Arrows move
// the selection a day or a week, Page Up and Page Down a month, Home and End to
// the month's ends, each telling MCN_SELCHANGE; a click on a day tells
// MCN_SELCHANGE and, released on the same day, MCN_SELECT; so does Enter.
// Notices go to the window given as parent (a drop-down's owner).
inline constexpr UINT MCM_FIRST = 0x1000;
inline constexpr UINT MCM_GETCURSEL = MCM_FIRST + 1;
inline constexpr UINT MCM_SETCURSEL = MCM_FIRST + 2;
inline constexpr UINT MCM_GETMINREQRECT = MCM_FIRST + 9;
inline constexpr UINT MCM_SETTODAY = MCM_FIRST + 12;
inline constexpr UINT MCM_GETTODAY = MCM_FIRST + 13;
inline constexpr UINT MCM_HITTEST = MCM_FIRST + 14;
inline constexpr UINT MCM_GETRANGE = MCM_FIRST + 17;
inline constexpr UINT MCM_SETRANGE = MCM_FIRST + 18;
// A hit is an area in the upper half, plus a direction for the arrows, plus a detail in the low
// bits. MCHT_TITLEBTNNEXT is 0x01010003. Testing for the MCHT_TITLE bit finds the whole title,
// arrows included; one exact place needs a comparison of the whole value.
inline constexpr UINT MCHT_TITLE = 0x00010000;
inline constexpr UINT MCHT_CALENDAR = 0x00020000;
inline constexpr UINT MCHT_NEXT = 0x01000000;
inline constexpr UINT MCHT_PREV = 0x02000000;
inline constexpr UINT MCHT_NOWHERE = 0x00000000;
inline constexpr UINT MCHT_TITLEBK = MCHT_TITLE;
inline constexpr UINT MCHT_TITLEBTNNEXT = MCHT_TITLE | MCHT_NEXT | 0x0003;
inline constexpr UINT MCHT_TITLEBTNPREV = MCHT_TITLE | MCHT_PREV | 0x0003;
inline constexpr UINT MCHT_CALENDARBK = MCHT_CALENDAR;
inline constexpr UINT MCHT_CALENDARDATE = MCHT_CALENDAR | 0x0001;
inline constexpr UINT MCHT_CALENDARDAY = MCHT_CALENDAR | 0x0002;
// The caller sets cbSize and pt; uHit and st are the answer, and st is a date only when a day was
// hit.
struct MCHITTESTINFO {
  UINT cbSize;
  POINT pt;
  UINT uHit;
  SYSTEMTIME st;
};
// Shared by MCN_SELCHANGE and MCN_SELECT, so hdr.code alone tells a passing selection from a final
// choice.
struct NMSELCHANGE {
  NMHDR nmhdr;
  SYSTEMTIME stSelStart;
  SYSTEMTIME stSelEnd;
};
using NMSELECT = NMSELCHANGE;
inline constexpr UINT MCN_FIRST = static_cast<UINT>(-746);
inline constexpr UINT MCN_SELECT = MCN_FIRST;
inline constexpr UINT MCN_SELCHANGE = MCN_FIRST - 3;

// ---- IP address ----
inline constexpr UINT IPM_CLEARADDRESS = WM_USER + 100;
inline constexpr UINT IPM_SETADDRESS = WM_USER + 101;
inline constexpr UINT IPM_GETADDRESS = WM_USER + 102;
inline constexpr UINT IPM_SETRANGE = WM_USER + 103;
inline constexpr UINT IPM_SETFOCUS = WM_USER + 104;
inline constexpr UINT IPM_ISBLANK = WM_USER + 105;
// The first field goes in the top byte: 1, 2, 3, 4 gives 0x01020304. The bytes are widened to
// DWORD before the shift, because a first field of 128 or more would otherwise reach the sign bit
// of an int.
constexpr LPARAM MAKEIPADDRESS(BYTE a, BYTE b, BYTE c, BYTE d) {
  return static_cast<LPARAM>((static_cast<DWORD>(a) << 24) | (static_cast<DWORD>(b) << 16) |
                             (static_cast<DWORD>(c) << 8) | d);
}
// Low limit in the low byte, high limit in the high byte: 10 to 200 gives 0xC80A.
constexpr LPARAM MAKEIPRANGE(BYTE low, BYTE high) { return static_cast<LPARAM>((static_cast<WORD>(high) << 8) | low); }
// The cast to BYTE drops the higher fields. For 0x01020304 the second field is 0x0102 cut down to
// 2.
constexpr BYTE FIRST_IPADDRESS(DWORD x) { return static_cast<BYTE>(x >> 24); }
constexpr BYTE SECOND_IPADDRESS(DWORD x) { return static_cast<BYTE>(x >> 16); }
constexpr BYTE THIRD_IPADDRESS(DWORD x) { return static_cast<BYTE>(x >> 8); }
constexpr BYTE FOURTH_IPADDRESS(DWORD x) { return static_cast<BYTE>(x); }
// iField counts the four fields from 0, and iValue is the number just entered, or -1 for an empty
// field.
struct NMIPADDRESS {
  NMHDR hdr;
  int iField;
  int iValue;
};
inline constexpr UINT IPN_FIRST = static_cast<UINT>(-860);
inline constexpr UINT IPN_FIELDCHANGED = IPN_FIRST - 0;

// ---- Tooltips ----
inline constexpr DWORD TTS_ALWAYSTIP = 0x1;
inline constexpr DWORD TTS_NOPREFIX = 0x2;
inline constexpr DWORD TTS_BALLOON = 0x40;
// Says that uId is a window handle, so the tool is that whole window and rect isn't used.
inline constexpr UINT TTF_IDISHWND = 0x1;
inline constexpr UINT TTF_CENTERTIP = 0x2;
// The tooltip watches the tool's window itself. Without this flag the program has to pass mouse
// messages on with TTM_RELAYEVENT.
inline constexpr UINT TTF_SUBCLASS = 0x10;
// The tip appears and moves on the program's word, through TTM_TRACKACTIVATE and
// TTM_TRACKPOSITION, and not by the mouse resting on the tool.
inline constexpr UINT TTF_TRACK = 0x20;
inline constexpr UINT TTF_ABSOLUTE = 0x80;
inline constexpr UINT TTF_TRANSPARENT = 0x100;
inline constexpr UINT TTM_ACTIVATE = WM_USER + 1;
inline constexpr UINT TTM_SETDELAYTIME = WM_USER + 3;
inline constexpr UINT TTM_RELAYEVENT = WM_USER + 7;
inline constexpr UINT TTM_GETTOOLCOUNT = WM_USER + 13;
inline constexpr UINT TTM_TRACKACTIVATE = WM_USER + 17;
inline constexpr UINT TTM_TRACKPOSITION = WM_USER + 18;
inline constexpr UINT TTM_GETDELAYTIME = WM_USER + 21;
inline constexpr UINT TTM_SETMAXTIPWIDTH = WM_USER + 24;
inline constexpr UINT TTM_POP = WM_USER + 28;
inline constexpr UINT TTM_UPDATE = WM_USER + 29;
inline constexpr UINT TTM_ADDTOOLW = WM_USER + 50;
inline constexpr UINT TTM_DELTOOLW = WM_USER + 51;
inline constexpr UINT TTM_NEWTOOLRECTW = WM_USER + 52;
inline constexpr UINT TTM_GETTOOLINFOW = WM_USER + 53;
inline constexpr UINT TTM_SETTOOLINFOW = WM_USER + 54;
inline constexpr UINT TTM_UPDATETIPTEXTW = WM_USER + 57;
inline constexpr UINT TTM_ADDTOOL = TTM_ADDTOOLW;
inline constexpr UINT TTM_DELTOOL = TTM_DELTOOLW;
inline constexpr UINT TTM_UPDATETIPTEXT = TTM_UPDATETIPTEXTW;
// Selects which delay a message means: before the first tip, before the next one, or how long a
// tip stays up. TTDT_AUTOMATIC sets them together from one value.
inline constexpr WPARAM TTDT_AUTOMATIC = 0;
inline constexpr WPARAM TTDT_RESHOW = 1;
inline constexpr WPARAM TTDT_AUTOPOP = 2;
inline constexpr WPARAM TTDT_INITIAL = 3;
// hwnd and uId together name a tool, so later messages about it must give the same pair. cbSize is
// set by the caller.
struct TTTOOLINFOW {
  UINT cbSize;
  UINT uFlags;
  HWND hwnd;
  UINT_PTR uId;
  RECT rect;
  HINSTANCE hinst;
  LPWSTR lpszText;
  LPARAM lParam;
  void* lpReserved;
};
using TOOLINFOW = TTTOOLINFOW;
using TOOLINFO = TTTOOLINFOW;
struct NMTTDISPINFOW {
  NMHDR hdr;
  LPWSTR lpszText;
  // A place for short text, 79 characters and the terminator. For longer text the handler points
  // lpszText at its own buffer, which must stay valid after the handler returns.
  WCHAR szText[80];
  HINSTANCE hinst;
  UINT uFlags;
  LPARAM lParam;
};
using NMTTDISPINFO = NMTTDISPINFOW;
inline constexpr UINT TTN_FIRST = static_cast<UINT>(-520);
inline constexpr UINT TTN_SHOW = TTN_FIRST - 1;
inline constexpr UINT TTN_POP = TTN_FIRST - 2;
inline constexpr UINT TTN_GETDISPINFOW = TTN_FIRST - 10;
inline constexpr UINT TTN_GETDISPINFO = TTN_GETDISPINFOW;
// Another name for TTN_GETDISPINFOW, -530, so a switch can't have a case for each.
inline constexpr UINT TTN_NEEDTEXTW = TTN_GETDISPINFOW;

// ---- Rich edit ----
// Formatted text, editable in single- and multi-line form (ES_MULTILINE), with
// the edit's styles ES_READONLY, ES_LOWERCASE, ES_AUTOHSCROLL and the edit's
// messages (EM_SETSEL, EM_GETSEL, EM_REPLACESEL, EM_SETPASSWORDCHAR,
// EM_SETMARGINS, EM_LIMITTEXT). LoadLibraryW(L"riched20.dll") answers with the
// layer, whose classes are there from the start.
inline constexpr UINT EM_EXGETSEL = WM_USER + 52;
// WM_USER + 53 is also TTM_GETTOOLINFOW; as with the other blocks, the receiving class settles the
// meaning.
inline constexpr UINT EM_EXLIMITTEXT = WM_USER + 53;
inline constexpr UINT EM_GETEVENTMASK = WM_USER + 59;
inline constexpr UINT EM_SETBKGNDCOLOR = WM_USER + 67;
inline constexpr UINT EM_SETCHARFORMAT = WM_USER + 68;
// Replaces the whole mask, so to add one ENM_ bit read the old mask with EM_GETEVENTMASK first.
inline constexpr UINT EM_SETEVENTMASK = WM_USER + 69;
inline constexpr UINT EM_GETPARAFORMAT = WM_USER + 61;
inline constexpr UINT EM_SETPARAFORMAT = WM_USER + 71;
inline constexpr UINT EM_GETCHARFORMAT = WM_USER + 58;
inline constexpr UINT EM_EXSETSEL = WM_USER + 55;
inline constexpr UINT EM_GETTEXTLENGTHEX = WM_USER + 95;
inline constexpr WPARAM SCF_DEFAULT = 0x0;
// Applies the format to the selected text, SCF_ALL to the whole text, and SCF_DEFAULT, being zero,
// to the default format.
inline constexpr WPARAM SCF_SELECTION = 0x1;
inline constexpr WPARAM SCF_ALL = 0x4;
// dwMask says which properties a call is about and dwEffects gives their values. CFM_BOLD in the
// mask with CFE_BOLD clear turns bold off; without the mask bit, bold stays as it was.
inline constexpr DWORD CFM_BOLD = 0x1;
inline constexpr DWORD CFM_ITALIC = 0x2;
inline constexpr DWORD CFM_UNDERLINE = 0x4;
inline constexpr DWORD CFM_SIZE = 0x80000000;
inline constexpr DWORD CFM_COLOR = 0x40000000;
inline constexpr DWORD CFM_FACE = 0x20000000;
inline constexpr DWORD CFE_BOLD = 0x1;
inline constexpr DWORD CFE_ITALIC = 0x2;
inline constexpr DWORD CFE_UNDERLINE = 0x4;
// The same bit as CFM_COLOR, but in dwEffects. With both set the text takes the automatic colour
// and crTextColor is ignored; CFE_AUTOBACKCOLOR works in the same way for the background.
inline constexpr DWORD CFE_AUTOCOLOR = 0x40000000;
inline constexpr DWORD CFM_STRIKEOUT = 0x8;
inline constexpr DWORD CFE_STRIKEOUT = 0x8;
inline constexpr DWORD CFM_WEIGHT = 0x00400000;
inline constexpr DWORD CFM_BACKCOLOR = 0x04000000;
inline constexpr DWORD CFE_AUTOBACKCOLOR = 0x04000000;
// EN_CHANGE and EN_UPDATE reach the parent (WM_COMMAND) only when asked for
// with EM_SETEVENTMASK; EN_MAXTEXT always does.
inline constexpr DWORD ENM_NONE = 0x0;
inline constexpr DWORD ENM_CHANGE = 0x1;
inline constexpr DWORD ENM_UPDATE = 0x2;
inline constexpr DWORD PFM_ALIGNMENT = 0x8;
inline constexpr DWORD PFM_STARTINDENT = 0x1;
// Values, not flags: left and right joined would read as centred. They count only when
// PFM_ALIGNMENT is in dwMask.
inline constexpr WORD PFA_LEFT = 1;
inline constexpr WORD PFA_RIGHT = 2;
inline constexpr WORD PFA_CENTER = 3;
inline constexpr WORD PFA_JUSTIFY = 4;
struct CHARFORMATW {
  // Set by the caller to the size of the structure it really passes, which is how the shorter and
  // the longer form are told apart.
  UINT cbSize;
  DWORD dwMask;
  DWORD dwEffects;
  // In twips, twentieths of a point, so 200 is 10 points.
  LONG yHeight;
  LONG yOffset;
  COLORREF crTextColor;
  BYTE bCharSet;
  BYTE bPitchAndFamily;
  WCHAR szFaceName[LF_FACESIZE];
};
// Derives from the short form so that the common members come first, and a pointer to it can go
// wherever the short form is expected.
struct CHARFORMAT2W : CHARFORMATW {
  WORD wWeight;
  SHORT sSpacing;
  COLORREF crBackColor;
  DWORD lcid;
  DWORD dwReserved;
  SHORT sStyle;
  WORD wKerning;
  BYTE bUnderlineType;
  BYTE bAnimation;
  BYTE bRevAuthor;
  BYTE bUnderlineColor;
};
// The ANSI forms, with a face name in the ANSI code page; SendMessageA
// converts them for EM_SETCHARFORMAT.
struct CHARFORMATA {
  UINT cbSize;
  DWORD dwMask;
  DWORD dwEffects;
  LONG yHeight;
  LONG yOffset;
  COLORREF crTextColor;
  BYTE bCharSet;
  BYTE bPitchAndFamily;
  char szFaceName[LF_FACESIZE];
};
// The same extra members as CHARFORMAT2W. Only the face name in the base differs, and with it the
// size and the offsets of what follows.
struct CHARFORMAT2A : CHARFORMATA {
  WORD wWeight;
  SHORT sSpacing;
  COLORREF crBackColor;
  DWORD lcid;
  DWORD dwReserved;
  SHORT sStyle;
  WORD wKerning;
  BYTE bUnderlineType;
  BYTE bAnimation;
  BYTE bRevAuthor;
  BYTE bUnderlineColor;
};
// dwMask, of PFM_ bits, chooses the members that count. Indents are in twips.
struct PARAFORMAT {
  UINT cbSize;
  DWORD dwMask;
  WORD wNumbering;
  WORD wEffects;
  LONG dxStartIndent;
  LONG dxRightIndent;
  LONG dxOffset;
  WORD wAlignment;
  // How many entries of rgxTabs are in use, at most 32.
  SHORT cTabCount;
  LONG rgxTabs[32];
};
struct PARAFORMAT2 : PARAFORMAT {
  LONG dySpaceBefore;
  LONG dySpaceAfter;
  LONG dyLineSpacing;
  SHORT sStyle;
  BYTE bLineSpacingRule;
  BYTE bOutlineLevel;
  WORD wShadingWeight;
  WORD wShadingStyle;
  WORD wNumberingStart;
  WORD wNumberingStyle;
  WORD wNumberingTab;
  WORD wBorderSpace;
  WORD wBorderWidth;
  WORD wBorders;
};
// For PARAFORMAT2 that is 156 bytes of base and 32 more. For CHARFORMAT2A it is 58 bytes rounded
// up to 60, then 24 more. A member added, dropped or resized breaks the build here.
static_assert(sizeof(PARAFORMAT2) == 188 && sizeof(CHARFORMAT2A) == 84, "the sizes programs put in cbSize");
// A selection from cpMin up to but not including cpMax, so equal values are a bare caret. 0 and -1
// select everything.
struct CHARRANGE {
  LONG cpMin;
  LONG cpMax;
};

// Outside the namespace, like the functions above. A program that doesn't want to fill in a
// structure can call it directly.
void RegisterCommonControls();


namespace platform::ui {

// The text of a rich edit in runs of one format within one paragraph (for
// tests and checks of formatted reports): the text, its CFE_* effects, its
// colour (CLR_DEFAULT: the automatic one), its height in twips (0: the
// control's font) and its paragraph's alignment.
struct CRichRun {
  // The defaults below describe plain text: no effects, automatic colour, the control's own font
  // height, left aligned. A check needs to state only what differs.
  std::wstring text;
  DWORD effects = 0;
  COLORREF color = CLR_DEFAULT;
  LONG height = 0;
  WORD alignment = PFA_LEFT;
};
// Returns the runs by value, so the list stays as it was read when the control's text changes
// later.
std::vector<CRichRun> RichEditRuns(HWND richEdit);

}  // namespace platform::ui
