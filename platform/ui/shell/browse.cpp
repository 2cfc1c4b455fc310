// The folder browser and the colour dialog, both dialogs of the layer.
//
// The folder browser lists the subfolders of one folder (".." first, unless it
// stands at its root); Enter or a double click opens the selected one, OK
// returns the folder shown (or, with BIF_EDITBOX, the one typed, which must
// exist: BIF_VALIDATE lets the callback hear BFFM_VALIDATEFAILEDW and keep the
// dialog open).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/codepage.h"
#include "platform/ui/commctrl/internal.h"
#include "platform/ui/dialog/modal-loop.h"
#include "platform/ui/dialog/own-texts.h"
#include "platform/ui/dialog/template-writer.h"
#include "platform/ui/shell/shlobj.h"

using platform::ui::EOwnText;
using platform::ui::OwnText;
using platform::ui::OwnTextW;

namespace fs = std::filesystem;

namespace {

using platform::ui::commctrl::CopyOut;
using platform::ui::commctrl::WindowText;

constexpr int kTitle = 0x3742;
constexpr int kStatus = 0x3743;
constexpr int kFolders = 0x3741;
constexpr int kPath = 0x3744;

std::string Narrow(const std::wstring& w) { return platform::Utf8FromWide(w, platform::LoneSurrogate::kReplace); }

// Converts in two calls, one to learn the length and one to fill the buffer. Empty input returns
// early because MultiByteToWideChar rejects a zero length, and a failed conversion also gives an
// empty string, so callers treat empty as "no usable name".
std::wstring Widen(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(65001, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(std::max(n, 0)), L'\0');
  if (n > 0) MultiByteToWideChar(65001, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// Copies element by element without joining surrogate pairs.
std::u32string U32(const std::wstring& s) { return std::u32string(s.begin(), s.end()); }

// An item list: the path's UTF-8 bytes in one item, then the empty item.
PIDLIST_ABSOLUTE MakeList(const std::string& path) {
  // The item's size counts its own two-byte size field, the path and a terminating zero: "/tmp"
  // gives 2 + 4 + 1 = 7. The field is 16 bits wide, so a longer item yields null. The two extra
  // bytes from calloc are the empty item that ends the list, and calloc's zeros also supply the
  // path's terminator.
  const std::size_t cb = 2 + path.size() + 1;
  if (cb > 0xFFFF) return nullptr;
  auto* p = static_cast<BYTE*>(std::calloc(cb + 2, 1));
  if (!p) return nullptr;
  const auto size = static_cast<USHORT>(cb);
  std::memcpy(p, &size, 2);
  std::memcpy(p + 2, path.data(), path.size());
  return reinterpret_cast<PIDLIST_ABSOLUTE>(p);
}

// Reads the first item only and undoes MakeList: a size of 7 leaves 7 - 3 = 4 path bytes. A null
// list, or an item too short to hold even the terminator (the empty item included), gives an empty
// path.
std::string PathOf(PCIDLIST_ABSOLUTE pidl) {
  if (!pidl) return {};
  USHORT cb;
  std::memcpy(&cb, pidl, 2);
  if (cb < 3) return {};
  return std::string(reinterpret_cast<const char*>(pidl) + 2, cb - 3);
}

// State of one browse call. It lives on the stack of SHBrowseForFolderW while the dialog procedure
// holds a pointer to it. `done` ends the modal loop; `ok` separately says that `folder` is the
// answer, so `done` alone means cancelled.
struct CBrowser {
  BROWSEINFOW* info = nullptr;
  fs::path root;
  fs::path folder;
  bool done = false;
  bool ok = false;
};

void Callback(CBrowser& b, HWND hwnd, UINT msg, LPARAM lp) {
  if (b.info->lpfn) b.info->lpfn(hwnd, msg, lp, b.info->lParam);
}

// Makes a folder the current one: refills the list, updates the path field and tells the callback.
// A target that is not an existing directory is ignored and the previous view stays.
void Show(CBrowser& b, HWND hwnd, const fs::path& folder) {
  std::error_code ec;
  fs::path target = fs::weakly_canonical(folder, ec);
  if (ec || !fs::is_directory(target, ec)) return;
  // Never above the root.
  const auto rel = target.lexically_relative(b.root);
  // With root /a, the target /a/b gives "b" and passes, while /c gives "../c" and falls back to
  // the root. Links are resolved by then, so a link inside the root that leads outside it also
  // ends up at the root.
  if (rel.empty() || *rel.begin() == "..") target = b.root;
  b.folder = target;
  HWND list = GetDlgItem(hwnd, kFolders);
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  if (b.folder != b.root) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L".."));
  std::vector<std::wstring> names;
  for (fs::directory_iterator it(b.folder, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
       it.increment(ec)) {
    // A separate error code, so that one entry that cannot be examined is skipped without ending
    // the loop, which stops when `ec` is set.
    std::error_code e2;
    const std::wstring name = Widen(it->path().filename().string());
    if (it->is_directory(e2) && !name.empty() && name[0] != L'.') names.push_back(name);
  }
  // The list box has no sort style and keeps insertion order, so sorting here leaves ".." on top.
  // The order is by character value: "Z" comes before "a".
  std::sort(names.begin(), names.end());
  for (const auto& n : names) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(n.c_str()));
  SetDlgItemTextW(hwnd, kPath, Widen(b.folder.string()).c_str());
  PIDLIST_ABSOLUTE pidl = MakeList(b.folder.string());
  // The item list is freed right after the call, so the callback must copy whatever it wants to
  // keep.
  Callback(b, hwnd, BFFM_SELCHANGED, reinterpret_cast<LPARAM>(pidl));
  ILFree(pidl);
}

void OpenSelected(CBrowser& b, HWND hwnd) {
  HWND list = GetDlgItem(hwnd, kFolders);
  const auto i = static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0));
  // LB_GETCURSEL answers -1 when nothing is selected.
  if (i < 0) return;
  wchar_t name[512] = {};
  if (SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0) >= 511) return;
  SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(name));
  // Show leaves out names that begin with a dot, so ".." can only be the parent entry.
  Show(b, hwnd, std::wstring(name) == L".." ? b.folder.parent_path() : b.folder / Narrow(name));
}

void Accept(CBrowser& b, HWND hwnd) {
  if (b.info->ulFlags & BIF_EDITBOX) {
    const std::wstring typed = WindowText(GetDlgItem(hwnd, kPath));
    fs::path p = Narrow(typed);
    // A relative entry is taken from the folder shown, not from the process's working directory.
    if (!p.is_absolute()) p = b.folder / p;
    std::error_code ec;
    if (!fs::is_directory(p, ec)) {
      if ((b.info->ulFlags & BIF_VALIDATE) && b.info->lpfn &&
          b.info->lpfn(hwnd, BFFM_VALIDATEFAILEDW, reinterpret_cast<LPARAM>(typed.c_str()), b.info->lParam))
        return;  // the program keeps the dialog open
      if (!(b.info->ulFlags & BIF_VALIDATE)) {
        MessageBoxW(hwnd, (typed + OwnTextW(EOwnText::kBrowseFolderNotFound)).c_str(), WindowText(hwnd).c_str(), MB_OK | MB_ICONWARNING);
        return;
      }
      // With BIF_VALIDATE, a callback that returns 0, or no callback at all, closes the dialog
      // without a result; `ok` stays false.
      b.done = true;
      return;
    }
    b.folder = fs::weakly_canonical(p, ec);
  }
  b.ok = true;
  b.done = true;
}

INT_PTR CALLBACK BrowseProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Null until WM_INITDIALOG has stored the pointer; messages that arrive earlier are left to
  // default handling.
  auto* b = reinterpret_cast<CBrowser*>(GetPropW(hwnd, L"FolderBrowser"));
  if (msg == WM_INITDIALOG) {
    b = reinterpret_cast<CBrowser*>(lp);
    SetPropW(hwnd, L"FolderBrowser", b);
    Show(*b, hwnd, b->folder);
    return TRUE;
  }
  if (!b) return FALSE;
  switch (msg) {
    case WM_COMMAND: {
      const int id = LOWORD(static_cast<DWORD>(wp));
      const WORD code = HIWORD(static_cast<DWORD>(wp));
      if (id == IDOK) {
        // Enter in the list opens the folder; the OK button takes the one shown.
        if (GetFocus() == GetDlgItem(hwnd, kFolders)) OpenSelected(*b, hwnd);
        else Accept(*b, hwnd);
      } else if (id == IDCANCEL) {
        b->done = true;
      } else if (id == kFolders && code == LBN_DBLCLK) {
        OpenSelected(*b, hwnd);
      }
      return TRUE;
    }
    case BFFM_SETSELECTIONW:
      // A nonzero wParam means lParam is a path string, zero means it is an item list.
      if (wp && lp) Show(*b, hwnd, Narrow(reinterpret_cast<LPCWSTR>(lp)));
      else if (lp) Show(*b, hwnd, PathOf(reinterpret_cast<PCIDLIST_ABSOLUTE>(lp)));
      return TRUE;
    case BFFM_ENABLEOK:
      EnableWindow(GetDlgItem(hwnd, IDOK), lp != 0);
      return TRUE;
    case BFFM_SETSTATUSTEXTW:
      SetDlgItemTextW(hwnd, kStatus, reinterpret_cast<LPCWSTR>(lp));
      return TRUE;
    default: return FALSE;
  }
}

}  // namespace

PIDLIST_ABSOLUTE ILCreateFromPathW(LPCWSTR path) { return path ? MakeList(Narrow(path)) : nullptr; }

void ILFree(PIDLIST_ABSOLUTE pidl) { std::free(pidl); }

BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE pidl, LPWSTR path) {
  if (!pidl || !path) return FALSE;
  const std::wstring w = Widen(PathOf(pidl));
  // A path of exactly MAX_PATH_CHARS is refused too, since the terminator needs a place.
  if (w.empty() || w.size() >= static_cast<std::size_t>(MAX_PATH_CHARS)) {
    if (path) path[0] = L'\0';
    return FALSE;
  }
  CopyOut(w, path, MAX_PATH_CHARS);
  return TRUE;
}

PIDLIST_ABSOLUTE SHBrowseForFolderW(BROWSEINFOW* info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  RegisterCommonControls();
  CBrowser b;
  b.info = info;
  std::error_code ec;
  b.root = info->pidlRoot ? fs::path(PathOf(info->pidlRoot)) : fs::path("/");
  // Resolved once here because Show compares it with resolved targets part by part.
  b.root = fs::weakly_canonical(b.root, ec);
  b.folder = b.root;
  const short w = 220, h = 200;
  const std::wstring title = info->lpszTitle ? info->lpszTitle : L"";
  platform::ui::CDialogTemplateWriter t(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER, 0, 0, 0, w, h,
                                        OwnText(EOwnText::kBrowseTitle), 8, U"MS Shell Dlg");
  t.Add(U"Static", U32(title), kTitle, WS_VISIBLE | SS_NOPREFIX, 7, 7, w - 14, 16);
  short y = 25;
  if (info->ulFlags & BIF_STATUSTEXT) {
    t.Add(U"Static", U"", kStatus, WS_VISIBLE | SS_NOPREFIX, 7, y, w - 14, 8);
    y = static_cast<short>(y + 10);
  }
  // In dialog units, 200 - 7 - 14 - 7 = 172, or 156 when the edit box needs its 16.
  const short listBottom = static_cast<short>(h - 7 - 14 - 7 - ((info->ulFlags & BIF_EDITBOX) ? 16 : 0));
  t.Add(U"ListBox", U"", kFolders, WS_VISIBLE | WS_TABSTOP | WS_BORDER | WS_VSCROLL | LBS_NOTIFY, 7, y, w - 14,
        static_cast<short>(listBottom - y));
  // Created even without BIF_EDITBOX, then hidden and read-only.
  t.Add(U"Edit", U"", kPath,
        WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL | ((info->ulFlags & BIF_EDITBOX) ? WS_VISIBLE : ES_READONLY), 7,
        static_cast<short>(listBottom + 3), w - 14, 12);
  t.Add(U"Button", OwnText(EOwnText::kBrowseOk), IDOK, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, w - 7 - 50 - 4 - 50, h - 7 - 14, 50, 14);
  t.Add(U"Button", OwnText(EOwnText::kBrowseCancel), IDCANCEL, WS_VISIBLE | WS_TABSTOP, w - 7 - 50, h - 7 - 14, 50, 14);
  HWND dialog = CreateDialogIndirectParamW(nullptr, t.Bytes().data(), info->hwndOwner, &BrowseProc, reinterpret_cast<LPARAM>(&b));
  if (!dialog) return nullptr;
  // WM_INITDIALOG has already run Show, so the callback normally hears BFFM_SELCHANGED before this
  // message.
  Callback(b, dialog, BFFM_INITIALIZED, 0);
  HWND root = info->hwndOwner ? GetAncestor(info->hwndOwner, GA_ROOT) : nullptr;
  // Remembered so that an owner that was already disabled is not enabled afterwards.
  const bool disabled = root && IsWindowEnabled(root);
  if (disabled) EnableWindow(root, FALSE);
  ShowWindow(dialog, SW_SHOWNORMAL);
  SetFocus(GetDlgItem(dialog, kFolders));
  const std::optional<int> quit = platform::ui::RunModalLoop(dialog, [&] { return b.done; });
  // The owner is enabled before the dialog is destroyed; otherwise activation could pass to
  // another window.
  if (disabled) EnableWindow(root, TRUE);
  if (IsWindow(dialog)) DestroyWindow(dialog);
  if (root && IsWindow(root)) SetActiveWindow(root);
  // The modal loop consumed the quit message, so it is posted again for the caller's loop.
  if (quit) PostQuitMessage(*quit);
  if (!b.ok) return nullptr;
  if (info->pszDisplayName) {
    // The root path has no filename part, so its whole text serves as the display name.
    const std::wstring name = b.folder == b.folder.root_path() ? Widen(b.folder.string()) : Widen(b.folder.filename().string());
    CopyOut(name, info->pszDisplayName, MAX_PATH_CHARS);
  }
  // The caller owns the list and releases it with ILFree.
  return MakeList(b.folder.string());
}
