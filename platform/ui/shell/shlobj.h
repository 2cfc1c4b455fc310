// The folder browser: SHBrowseForFolderW as a dialog of the layer over the
// file system. An item list names one folder by its path; ILFree
// releases it and SHGetPathFromIDListW reads the path back (MAX_PATH at most).
#pragma once

#include "platform/ui/shell/commdlg.h"

struct SHITEMID {
  USHORT cb;
  BYTE abID[1];
};
struct ITEMIDLIST {
  SHITEMID mkid;
};
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;
using BFFCALLBACK = int(CALLBACK*)(HWND, UINT, LPARAM, LPARAM);

struct BROWSEINFOW {
  HWND hwndOwner;
  PCIDLIST_ABSOLUTE pidlRoot;
  LPWSTR pszDisplayName;  // MAX_PATH characters: the chosen folder's name
  LPCWSTR lpszTitle;
  UINT ulFlags;
  BFFCALLBACK lpfn;
  LPARAM lParam;
  int iImage;
};
using BROWSEINFO = BROWSEINFOW;

inline constexpr UINT BIF_RETURNONLYFSDIRS = 0x1;
inline constexpr UINT BIF_DONTGOBELOWDOMAIN = 0x2;
inline constexpr UINT BIF_STATUSTEXT = 0x4;
inline constexpr UINT BIF_EDITBOX = 0x10;
inline constexpr UINT BIF_VALIDATE = 0x20;
inline constexpr UINT BIF_NEWDIALOGSTYLE = 0x40;
inline constexpr UINT BIF_USENEWUI = BIF_NEWDIALOGSTYLE | BIF_EDITBOX;
inline constexpr UINT BIF_NONEWFOLDERBUTTON = 0x200;
inline constexpr UINT BFFM_INITIALIZED = 1;
inline constexpr UINT BFFM_SELCHANGED = 2;
inline constexpr UINT BFFM_VALIDATEFAILEDW = 4;
inline constexpr UINT BFFM_ENABLEOK = WM_USER + 101;
inline constexpr UINT BFFM_SETSELECTIONW = WM_USER + 103;
inline constexpr UINT BFFM_SETSTATUSTEXTW = WM_USER + 104;
inline constexpr UINT BFFM_SETSELECTION = BFFM_SETSELECTIONW;
inline constexpr UINT BFFM_SETSTATUSTEXT = BFFM_SETSTATUSTEXTW;
inline constexpr int MAX_PATH_CHARS = 260;

PIDLIST_ABSOLUTE SHBrowseForFolderW(BROWSEINFOW* info);
BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE pidl, LPWSTR path);
// An item list of a path (the caller frees it with ILFree).
PIDLIST_ABSOLUTE ILCreateFromPathW(LPCWSTR path);
void ILFree(PIDLIST_ABSOLUTE pidl);
