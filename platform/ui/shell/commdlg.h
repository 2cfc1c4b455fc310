// The common dialogs: open and save file dialogs, colour choice, and the
// folder browser (shlobj.h), as dialogs of the window layer over the Linux file
// system. Paths are the system's own ('/'-separated).
//
// The file dialogs take a child template and a hook as on Windows' explorer
// style: the child dialog sits below the dialog's own controls, its procedure is
// the hook and its WM_INITDIALOG gets the OPENFILENAMEW; it hears CDN_*
// notices (OFNOTIFYW) and talks to the dialog (its parent) with CDM_*
// messages. A multi-select open that picks several files writes the folder, then
// each name, each ended by a NUL, and a second NUL; one file is one full path.
// A buffer too small ends the dialog with FALSE, CommDlgExtendedError()
// FNERR_BUFFERTOOSMALL and the needed size (in characters) in its first two
// characters. Cancel ends it with FALSE and no error. The process's current
// folder is never changed.
#pragma once

#include "platform/ui/commctrl/commctrl.h"

using LPOFNHOOKPROC = UINT_PTR(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);
using LPCCHOOKPROC = UINT_PTR(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);

struct OPENFILENAMEW {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCWSTR lpstrFilter;
  LPWSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;
  LPWSTR lpstrFile;
  DWORD nMaxFile;
  LPWSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCWSTR lpstrInitialDir;
  LPCWSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCWSTR lpstrDefExt;
  LPARAM lCustData;
  LPOFNHOOKPROC lpfnHook;
  LPCWSTR lpTemplateName;
  void* pvReserved;
  DWORD dwReserved;
  DWORD FlagsEx;
};
using OPENFILENAME = OPENFILENAMEW;
using LPOPENFILENAMEW = OPENFILENAMEW*;

inline constexpr DWORD OFN_READONLY = 0x1;
inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x2;
inline constexpr DWORD OFN_HIDEREADONLY = 0x4;
inline constexpr DWORD OFN_NOCHANGEDIR = 0x8;
inline constexpr DWORD OFN_SHOWHELP = 0x10;
inline constexpr DWORD OFN_ENABLEHOOK = 0x20;
inline constexpr DWORD OFN_ENABLETEMPLATE = 0x40;
inline constexpr DWORD OFN_ENABLETEMPLATEHANDLE = 0x80;
inline constexpr DWORD OFN_NOVALIDATE = 0x100;
inline constexpr DWORD OFN_ALLOWMULTISELECT = 0x200;
inline constexpr DWORD OFN_EXTENSIONDIFFERENT = 0x400;
inline constexpr DWORD OFN_PATHMUSTEXIST = 0x800;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x1000;
inline constexpr DWORD OFN_CREATEPROMPT = 0x2000;
inline constexpr DWORD OFN_NOREADONLYRETURN = 0x8000;
inline constexpr DWORD OFN_EXPLORER = 0x80000;
inline constexpr DWORD OFN_NODEREFERENCELINKS = 0x100000;
inline constexpr DWORD OFN_LONGNAMES = 0x200000;
inline constexpr DWORD OFN_ENABLESIZING = 0x800000;
inline constexpr DWORD OFN_DONTADDTORECENT = 0x2000000;
inline constexpr DWORD OFN_FORCESHOWHIDDEN = 0x10000000;

struct OFNOTIFYW {
  NMHDR hdr;
  LPOPENFILENAMEW lpOFN;
  LPWSTR pszFile;
};
inline constexpr UINT CDN_FIRST = static_cast<UINT>(-601);
inline constexpr UINT CDN_INITDONE = CDN_FIRST - 0;
inline constexpr UINT CDN_SELCHANGE = CDN_FIRST - 1;
inline constexpr UINT CDN_FOLDERCHANGE = CDN_FIRST - 2;
inline constexpr UINT CDN_HELP = CDN_FIRST - 4;
inline constexpr UINT CDN_FILEOK = CDN_FIRST - 5;
inline constexpr UINT CDN_TYPECHANGE = CDN_FIRST - 6;
inline constexpr UINT CDM_FIRST = WM_USER + 100;
inline constexpr UINT CDM_GETSPEC = CDM_FIRST + 0;
inline constexpr UINT CDM_GETFILEPATH = CDM_FIRST + 1;
inline constexpr UINT CDM_GETFOLDERPATH = CDM_FIRST + 2;
inline constexpr UINT CDM_SETCONTROLTEXT = CDM_FIRST + 4;
inline constexpr UINT CDM_HIDECONTROL = CDM_FIRST + 5;
inline constexpr UINT CDM_SETDEFEXT = CDM_FIRST + 6;

// The file dialog's own controls.
inline constexpr int chx1 = 0x410;
inline constexpr int stc2 = 0x441;
inline constexpr int stc3 = 0x442;
inline constexpr int stc4 = 0x443;
inline constexpr int lst1 = 0x460;
inline constexpr int cmb1 = 0x470;
inline constexpr int cmb2 = 0x471;
inline constexpr int edt1 = 0x480;
inline constexpr int psh1 = 0x400;  // up one folder

// CommDlgExtendedError codes.
inline constexpr DWORD CDERR_DIALOGFAILURE = 0xFFFF;
inline constexpr DWORD CDERR_STRUCTSIZE = 0x0001;
inline constexpr DWORD CDERR_FINDRESFAILURE = 0x0006;
inline constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;
inline constexpr DWORD FNERR_INVALIDFILENAME = 0x3002;
DWORD CommDlgExtendedError();

BOOL GetOpenFileNameW(LPOPENFILENAMEW ofn);
BOOL GetSaveFileNameW(LPOPENFILENAMEW ofn);

// Colour choice: 48 basic colours, 16 custom ones (the caller's array) and the
// red, green and blue edits; rgbResult is the colour chosen.
struct CHOOSECOLORW {
  DWORD lStructSize;
  HWND hwndOwner;
  HWND hInstance;
  COLORREF rgbResult;
  COLORREF* lpCustColors;
  DWORD Flags;
  LPARAM lCustData;
  LPCCHOOKPROC lpfnHook;
  LPCWSTR lpTemplateName;
};
using CHOOSECOLOR = CHOOSECOLORW;
inline constexpr DWORD CC_RGBINIT = 0x1;
inline constexpr DWORD CC_FULLOPEN = 0x2;
inline constexpr DWORD CC_PREVENTFULLOPEN = 0x4;
inline constexpr DWORD CC_ENABLEHOOK = 0x10;
inline constexpr DWORD CC_SOLIDCOLOR = 0x80;
inline constexpr DWORD CC_ANYCOLOR = 0x100;
// The colour dialog's edits.
inline constexpr int COLOR_RED = 706;
inline constexpr int COLOR_GREEN = 707;
inline constexpr int COLOR_BLUE = 708;
BOOL ChooseColorW(CHOOSECOLORW* choose);
