// The open and save file dialogs: a dialog of the layer listing one folder of
// the file system (folders first, then the files the chosen filter lets
// through), a name edit, the filter combo box, and the caller's child dialog.
#include <algorithm>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/base/codepage.h"
#include "platform/ui/commctrl/internal.h"
#include "platform/ui/dialog/modal-loop.h"
#include "platform/ui/dialog/own-texts.h"
#include "platform/ui/dialog/template-writer.h"
#include "platform/ui/shell/commdlg.h"

using platform::ui::EOwnText;
using platform::ui::OwnText;
using platform::ui::OwnTextW;

namespace fs = std::filesystem;

namespace {

using platform::ui::commctrl::CopyOut;
using platform::ui::commctrl::WindowText;

// Runs both file dialogs through Run, which checks the caller's struct, builds a dialog template
// and loops until the state in CFileDialog says done. FileDialogProc finds that state through a
// window property and passes events on: Navigate and Fill change the listing, SelectionToName
// copies selected rows to the name edit, and Accept turns the typed names into checked full paths.
// Deliver then writes those paths to the caller's buffer while the dialog still exists.
// NotifyChild and CdmMessage are the two directions of talk with the caller's child dialog. The
// error code is per thread and is reset when Run starts.
thread_local DWORD t_error = 0;

std::string Narrow(const std::wstring& w) { return platform::Utf8FromWide(w, platform::LoneSurrogate::kReplace); }

std::wstring Widen(const std::string& s) {
  // A zero length is an error for MultiByteToWideChar, so the empty string is answered here.
  if (s.empty()) return {};
  // The first call asks for the length, the second fills the buffer; 65001 is UTF-8. A failed
  // conversion gives an empty string.
  const int n = MultiByteToWideChar(65001, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(std::max(n, 0)), L'\0');
  if (n > 0) MultiByteToWideChar(65001, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

fs::path ToPath(const std::wstring& w) { return fs::path(Narrow(w)); }
std::wstring FromPath(const fs::path& p) { return Widen(p.string()); }

std::wstring Lower(std::wstring s) {
  CharLowerBuffW(s.data(), static_cast<DWORD>(s.size()));
  return s;
}

// A name against one pattern with * and ?, case-insensitively; "*.*" is everything.
bool Match(const std::wstring& name, const std::wstring& pattern) {
  // Without this shortcut "*.*" would demand a dot and hide names such as README.
  if (pattern == L"*.*" || pattern == L"*") return true;
  const std::wstring n = Lower(name), p = Lower(pattern);
  // star is the place of the last * met in the pattern, and mark is where in the name the text it
  // covers currently ends.
  std::size_t i = 0, j = 0, star = std::wstring::npos, mark = 0;
  while (i < n.size()) {
    if (j < p.size() && (p[j] == L'?' || p[j] == n[i])) {
      ++i;
      ++j;
    } else if (j < p.size() && p[j] == L'*') {
      star = j++;
      mark = i;
    } else if (star != std::wstring::npos) {
      // On a mismatch the last * takes in one more character and matching resumes behind it. For
      // "a.tar.gz" against "*.gz" the first dot matches but t is not g, so the * grows until it
      // covers "a.tar".
      j = star + 1;
      i = ++mark;
    } else {
      return false;
    }
  }
  while (j < p.size() && p[j] == L'*') ++j;
  // The name is used up, so the match holds only if nothing but trailing stars was left in the
  // pattern.
  return j == p.size();
}

// Cuts at the separator, trims spaces and drops empty parts: "*.txt; *.log;" gives "*.txt" and
// "*.log".
std::vector<std::wstring> Split(const std::wstring& s, wchar_t sep) {
  std::vector<std::wstring> out;
  std::size_t at = 0;
  while (at <= s.size()) {
    const std::size_t next = s.find(sep, at);
    std::wstring part = s.substr(at, next == std::wstring::npos ? std::wstring::npos : next - at);
    while (!part.empty() && part.front() == L' ') part.erase(part.begin());
    while (!part.empty() && part.back() == L' ') part.pop_back();
    if (!part.empty()) out.push_back(part);
    if (next == std::wstring::npos) break;
    at = next + 1;
  }
  return out;
}

struct CFilter {
  std::wstring label;
  std::vector<std::wstring> patterns;
};

// One row of the listing. The name is bare, without the slash shown after folders, and size is in
// bytes, 0 for a folder.
struct CEntry {
  std::wstring name;
  bool folder = false;
  std::uintmax_t size = 0;
};

// The state of one dialog run, held on Run's stack. The dialog's window property points to it, so
// the window must be destroyed before Run returns.
struct CFileDialog {
  OPENFILENAMEW* ofn = nullptr;
  bool save = false;
  HWND hwnd = nullptr;
  HWND child = nullptr;  // the caller's child dialog
  fs::path folder;
  std::vector<CFilter> filters;
  // Zero-based index into filters, whereas the caller's nFilterIndex counts from 1.
  int filter = 0;
  std::wstring typedFilter;  // a pattern typed into the name edit
  // Row k of the list shows entries[k]. The handlers index this vector by row number, so Fill must
  // rebuild both together and in the same order.
  std::vector<CEntry> entries;
  // Held without its dot; empty means that no extension is added.
  std::wstring defExt;
  bool done = false;
  bool ok = false;
  std::vector<std::wstring> chosen;  // full paths
};

// Sends a notice and returns the child's answer. A dialog procedure answers through
// DWLP_MSGRESULT, so that slot is zeroed first, and a child that sets nothing counts as 0. The
// child may be destroyed while it handles the notice, hence the IsWindow check.
LRESULT NotifyChild(CFileDialog& d, UINT code) {
  if (!d.child) return 0;
  OFNOTIFYW n{};
  n.hdr.hwndFrom = d.hwnd;
  n.hdr.idFrom = 0;
  n.hdr.code = code;
  n.lpOFN = d.ofn;
  SetWindowLongPtrW(d.child, DWLP_MSGRESULT, 0);
  SendMessageW(d.child, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
  return IsWindow(d.child) ? GetWindowLongPtrW(d.child, DWLP_MSGRESULT) : 0;
}

void Fill(CFileDialog& d) {
  HWND list = GetDlgItem(d.hwnd, lst1);
  // The rows go before the entries, so a notice raised by the deletion would still find its entry.
  SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
  d.entries.clear();
  std::vector<CEntry> folders, files;
  std::error_code ec;
  const bool hidden = d.ofn->Flags & OFN_FORCESHOWHIDDEN;
  // A typed pattern wins over the chosen filter, and with no filters everything is listed. The
  // conditional yields a temporary vector, whose life the reference extends.
  const auto& patterns = !d.typedFilter.empty() ? std::vector<std::wstring>{d.typedFilter}
                         : d.filters.empty()   ? std::vector<std::wstring>{L"*"}
                                               : d.filters[static_cast<std::size_t>(d.filter)].patterns;
  // The error code forms keep exceptions out of the window procedure. A folder that can't be read
  // ends the loop early and leaves a short or empty list.
  for (fs::directory_iterator it(d.folder, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::wstring name = FromPath(it->path().filename());
    // Dot names, folders included, are left out unless the caller set OFN_FORCESHOWHIDDEN.
    if (!hidden && !name.empty() && name[0] == L'.') continue;
    // Kept apart from ec, so trouble with one entry doesn't end the listing.
    std::error_code e2;
    // Folders skip the patterns; otherwise a filter such as *.txt would leave nothing to navigate
    // into.
    if (it->is_directory(e2)) {
      folders.push_back(CEntry{name, true, 0});
      continue;
    }
    if (std::none_of(patterns.begin(), patterns.end(), [&](const std::wstring& p) { return Match(name, p); })) continue;
    files.push_back(CEntry{name, false, it->file_size(e2)});
  }
  auto byName = [](const CEntry& a, const CEntry& b) { return Lower(a.name) < Lower(b.name); };
  std::sort(folders.begin(), folders.end(), byName);
  std::sort(files.begin(), files.end(), byName);
  d.entries = std::move(folders);
  d.entries.insert(d.entries.end(), files.begin(), files.end());
  for (std::size_t k = 0; k < d.entries.size(); ++k) {
    std::wstring name = d.entries[k].folder ? d.entries[k].name + L"/" : d.entries[k].name;
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = static_cast<int>(k);
    item.pszText = name.data();
    item.lParam = static_cast<LPARAM>(k);
    SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    if (!d.entries[k].folder) {
      // Rounds up to whole kilobytes: 0 gives 0, 1 and 1024 give 1, 1025 gives 2. A size that
      // couldn't be read is the largest value, which wraps to 1022 in the addition and shows as 0.
      std::wstring size = std::to_wstring((d.entries[k].size + 1023) / 1024) + OwnTextW(EOwnText::kFileKilobytes);
      item.mask = LVIF_TEXT;
      item.iSubItem = 1;
      item.pszText = size.data();
      SendMessageW(list, LVM_SETITEMTEXTW, k, reinterpret_cast<LPARAM>(&item));
    }
  }
  SetDlgItemTextW(d.hwnd, cmb2, FromPath(d.folder).c_str());
}

// Moves the dialog to another folder, resolving links and "..". A target that isn't a folder is
// ignored and the view stays. The child hears of the change last, so a CDM_GETFOLDERPATH it sends
// back gets the new folder. At the file system root the parent is the root itself, so going up
// just lists it again.
void Navigate(CFileDialog& d, const fs::path& folder) {
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(folder, ec);
  if (ec || !fs::is_directory(canonical, ec)) return;
  d.folder = canonical;
  d.typedFilter.clear();
  Fill(d);
  NotifyChild(d, CDN_FOLDERCHANGE);
}

bool HasWildcard(const std::wstring& s) { return s.find_first_of(L"*?") != std::wstring::npos; }

// The names typed: one, or several in quotes for a multi-select open.
std::vector<std::wstring> TypedNames(const std::wstring& text) {
  std::vector<std::wstring> names;
  if (text.find(L'"') == std::wstring::npos) {
    std::wstring t = text;
    while (!t.empty() && t.back() == L' ') t.pop_back();
    while (!t.empty() && t.front() == L' ') t.erase(t.begin());
    if (!t.empty()) names.push_back(t);
    return names;
  }
  std::size_t at = 0;
  // Text outside the quotes is skipped, empty quotes give no name, and an unclosed quote ends the
  // scan: "a.txt" "b.txt", each in quotes, gives two names.
  while ((at = text.find(L'"', at)) != std::wstring::npos) {
    const std::size_t end = text.find(L'"', at + 1);
    if (end == std::wstring::npos) break;
    if (end > at + 1) names.push_back(text.substr(at + 1, end - at - 1));
    at = end + 1;
  }
  return names;
}

void SelectionToName(CFileDialog& d) {
  HWND list = GetDlgItem(d.hwnd, lst1);
  std::vector<std::wstring> names;
  // Starting from -1, each call asks for the next selected row after i, and a negative answer ends
  // the loop.
  for (int i = -1; (i = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(i), LVNI_SELECTED))) >= 0;)
    if (!d.entries[static_cast<std::size_t>(i)].folder) names.push_back(d.entries[static_cast<std::size_t>(i)].name);
  // With just folders selected, the name edit keeps its text and the child isn't told.
  if (names.empty()) return;
  std::wstring text;
  // One name is written plain; several are quoted, which is the form TypedNames takes apart again.
  if (names.size() == 1) text = names[0];
  else
    for (const auto& n : names) text += (text.empty() ? L"\"" : L" \"") + n + L"\"";
  SetDlgItemTextW(d.hwnd, edt1, text.c_str());
  NotifyChild(d, CDN_SELCHANGE);
}

std::wstring Join(const fs::path& folder, const std::wstring& name) {
  const fs::path p = ToPath(name);
  // An absolute name replaces the folder. "../b.txt" typed in /home/a becomes /home/b.txt; this
  // works on the text alone, without looking at the disk.
  return FromPath(p.is_absolute() ? p.lexically_normal() : (folder / p).lexically_normal());
}

bool Ask(CFileDialog& d, const std::wstring& text) {
  return MessageBoxW(d.hwnd, text.c_str(), WindowText(d.hwnd).c_str(), MB_YESNO | MB_ICONWARNING) == IDYES;
}

void Complain(CFileDialog& d, const std::wstring& text) {
  MessageBoxW(d.hwnd, text.c_str(), WindowText(d.hwnd).c_str(), MB_OK | MB_ICONWARNING);
}

// OK: the typed names (or the selected ones) are checked and, when they pass,
// become the result.
void Accept(CFileDialog& d) {
  std::wstring text = WindowText(GetDlgItem(d.hwnd, edt1));
  // With no name typed, OK opens the selected folder if there is one and otherwise does nothing.
  if (text.empty()) {
    HWND list = GetDlgItem(d.hwnd, lst1);
    const auto i = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    if (i >= 0 && d.entries[static_cast<std::size_t>(i)].folder) Navigate(d, d.folder / ToPath(d.entries[static_cast<std::size_t>(i)].name));
    return;
  }
  std::vector<std::wstring> names = TypedNames(text);
  const bool multi = !d.save && (d.ofn->Flags & OFN_ALLOWMULTISELECT);
  if (names.empty()) return;
  // When one file is wanted, quoted names after the first are dropped.
  if (names.size() > 1 && !multi) names.resize(1);
  if (names.size() == 1) {
    const std::wstring full = Join(d.folder, names[0]);
    std::error_code ec;
    if (HasWildcard(names[0])) {
      d.typedFilter = FromPath(ToPath(names[0]).filename());
      const fs::path parent = ToPath(full).parent_path();
      // Set directly, since Navigate would clear the pattern just stored.
      if (parent != d.folder) d.folder = parent;
      Fill(d);
      return;
    }
    if (fs::is_directory(ToPath(full), ec)) {
      // The name is cleared before moving; left in place, it would be looked up again inside the
      // new folder at the next OK.
      SetDlgItemTextW(d.hwnd, edt1, L"");
      Navigate(d, ToPath(full));
      return;
    }
  }
  std::vector<std::wstring> paths;
  for (std::wstring name : names) {
    // With the default extension txt, "report" becomes "report.txt" while "report.doc" stays as
    // typed.
    if (d.save && !d.defExt.empty() && ToPath(name).extension().empty()) name += L"." + d.defExt;
    paths.push_back(Join(d.folder, name));
  }
  // OFN_NOVALIDATE skips the create and replace questions along with the existence checks.
  if (!(d.ofn->Flags & OFN_NOVALIDATE)) {
    for (const std::wstring& p : paths) {
      std::error_code ec;
      const fs::path path = ToPath(p);
      const bool exists = fs::exists(path, ec);
      // Either flag demands that the parent folder exists; the file itself is checked separately,
      // for opening.
      if ((d.ofn->Flags & (OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST)) && !fs::is_directory(path.parent_path(), ec)) {
        Complain(d, p + OwnTextW(EOwnText::kFilePathNotFound));
        return;
      }
      if (!d.save && (d.ofn->Flags & OFN_FILEMUSTEXIST) && !exists) {
        Complain(d, p + OwnTextW(EOwnText::kFileNotFound));
        return;
      }
      // A No leaves before chosen is set, so the dialog stays open with the name still there to
      // edit.
      if (!d.save && (d.ofn->Flags & OFN_CREATEPROMPT) && !exists && !Ask(d, p + OwnTextW(EOwnText::kFileCreatePrompt)))
        return;
      if (d.save && (d.ofn->Flags & OFN_OVERWRITEPROMPT) && exists && !Ask(d, p + OwnTextW(EOwnText::kFileReplacePrompt)))
        return;
    }
  }
  // Stored before the child is notified, because CDM_GETFILEPATH answers from it during
  // CDN_FILEOK.
  d.chosen = paths;
  // The caller's child sees the file first and may keep the dialog open.
  if (d.child) {
    const std::wstring first = paths.front();
    // The notice carries the caller's struct, so the path is put there for the child to read.
    // Deliver writes the final form later.
    CopyOut(first, d.ofn->lpstrFile, static_cast<int>(d.ofn->nMaxFile));
    // A nonzero answer keeps the dialog open. Clearing chosen makes CDM_GETFILEPATH follow the
    // name edit again.
    if (NotifyChild(d, CDN_FILEOK)) {
      d.chosen.clear();
      return;
    }
  }
  d.ok = true;
  d.done = true;
}

LRESULT CdmMessage(CFileDialog& d, UINT msg, WPARAM wp, LPARAM lp) {
  // wp is the buffer size in characters. The result is the length needed with the NUL, even when
  // nothing is copied: "a.txt" answers 6, so a caller can ask for the size first.
  auto answer = [&](const std::wstring& text) -> LRESULT {
    if (lp && wp > 0) CopyOut(text, reinterpret_cast<LPWSTR>(lp), static_cast<int>(wp));
    return static_cast<LRESULT>(text.size() + 1);
  };
  switch (msg) {
    case CDM_GETSPEC: return answer(WindowText(GetDlgItem(d.hwnd, edt1)));
    case CDM_GETFILEPATH: {
      // While CDN_FILEOK is heard: the path as it will be returned.
      if (!d.chosen.empty()) return answer(d.chosen.front());
      const auto names = TypedNames(WindowText(GetDlgItem(d.hwnd, edt1)));
      return answer(names.empty() ? FromPath(d.folder) : Join(d.folder, names[0]));
    }
    case CDM_GETFOLDERPATH: return answer(FromPath(d.folder));
    case CDM_SETCONTROLTEXT: return SetDlgItemTextW(d.hwnd, static_cast<int>(wp), reinterpret_cast<LPCWSTR>(lp));
    case CDM_HIDECONTROL: return ShowWindow(GetDlgItem(d.hwnd, static_cast<int>(wp)), SW_HIDE), TRUE;
    case CDM_SETDEFEXT:
      d.defExt = lp ? reinterpret_cast<LPCWSTR>(lp) : L"";
      return TRUE;
    // Reached also for CDM_FIRST + 3, which lies inside the forwarded range but has no case here.
    default: return -1;
  }
}

INT_PTR CALLBACK FileDialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* d = reinterpret_cast<CFileDialog*>(GetPropW(hwnd, L"FileDialog"));
  if (msg == WM_INITDIALOG) {
    d = reinterpret_cast<CFileDialog*>(lp);
    SetPropW(hwnd, L"FileDialog", d);
    // Needed before Fill: CreateDialogIndirectParamW hasn't returned yet, and the helpers find
    // their controls through this handle.
    d->hwnd = hwnd;
    HWND list = GetDlgItem(hwnd, lst1);
    const std::wstring titles[] = {OwnTextW(EOwnText::kFileColumnName), OwnTextW(EOwnText::kFileColumnSize)};
    const int widths[] = {260, 80};
    for (int c = 0; c < 2; ++c) {
      LVCOLUMNW col{};
      col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
      col.fmt = c == 1 ? LVCFMT_RIGHT : LVCFMT_LEFT;
      col.pszText = const_cast<wchar_t*>(titles[c].c_str());
      col.cx = widths[c];
      SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&col));
    }
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    HWND combo = GetDlgItem(hwnd, cmb1);
    for (const CFilter& f : d->filters) SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f.label.c_str()));
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(d->filter), 0);
    Fill(*d);
    return TRUE;
  }
  if (!d) return FALSE;
  switch (msg) {
    case WM_COMMAND: {
      const int id = LOWORD(static_cast<DWORD>(wp));
      const WORD code = HIWORD(static_cast<DWORD>(wp));
      if (id == IDOK && code == BN_CLICKED) {
        Accept(*d);
        return TRUE;
      }
      if (id == IDCANCEL && code == BN_CLICKED) {
        // done without ok makes Run return FALSE while the error code stays 0.
        d->done = true;
        return TRUE;
      }
      if (id == psh1 && code == BN_CLICKED) {
        Navigate(*d, d->folder.parent_path());
        return TRUE;
      }
      if (id == cmb1 && code == CBN_SELCHANGE) {
        d->filter = static_cast<int>(SendMessageW(GetDlgItem(hwnd, cmb1), CB_GETCURSEL, 0, 0));
        d->typedFilter.clear();
        Fill(*d);
        // Sent after the relisting, so the child sees the list for the new type.
        NotifyChild(*d, CDN_TYPECHANGE);
        return TRUE;
      }
      return FALSE;
    }
    case WM_NOTIFY: {
      auto* h = reinterpret_cast<NMHDR*>(lp);
      if (h->idFrom != static_cast<UINT_PTR>(lst1)) return FALSE;
      if (h->code == LVN_ITEMCHANGED) {
        auto* nm = reinterpret_cast<NMLISTVIEW*>(lp);
        // Item changes also cover focus. The exclusive or leaves the bits that differ, so a row
        // that merely gains focus doesn't rewrite the name edit.
        if ((nm->uNewState ^ nm->uOldState) & LVIS_SELECTED) SelectionToName(*d);
      } else if (h->code == LVN_ITEMACTIVATE) {
        const int i = reinterpret_cast<NMITEMACTIVATE*>(lp)->iItem;
        // An activation may carry no row, and the index is used on entries, so it is bounded
        // first.
        if (i >= 0 && i < static_cast<int>(d->entries.size())) {
          if (d->entries[static_cast<std::size_t>(i)].folder) Navigate(*d, d->folder / ToPath(d->entries[static_cast<std::size_t>(i)].name));
          else Accept(*d);
        }
      }
      return TRUE;
    }
    default: break;
  }
  if (msg >= CDM_FIRST && msg <= CDM_SETDEFEXT) {
    // The procedure's own return value just says the message was handled; the answer travels in
    // DWLP_MSGRESULT.
    SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, CdmMessage(*d, msg, wp, lp));
    return TRUE;
  }
  return FALSE;
}

// Stands in when a child template comes without a hook.
INT_PTR CALLBACK EmptyChildProc(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

// The child template: from the caller's module, its memory, or none (a hook
// alone gets an empty child).
std::vector<BYTE> ChildTemplate(const OPENFILENAMEW& ofn) {
  const BYTE* t = nullptr;
  std::size_t size = 0;
  if (ofn.Flags & OFN_ENABLETEMPLATEHANDLE) {
    // With this flag hInstance isn't a module but a pointer to the template in memory. It takes
    // precedence over OFN_ENABLETEMPLATE.
    t = reinterpret_cast<const BYTE*>(ofn.hInstance);
    size = t ? platform::ui::commctrl::TemplateSize(t) : 0;
  } else if (ofn.Flags & OFN_ENABLETEMPLATE) {
    HRSRC res = FindResourceW(ofn.hInstance, ofn.lpTemplateName, RT_DIALOG);
    // An empty result tells Run that the resource wasn't found, which it reports as
    // CDERR_FINDRESFAILURE.
    if (!res) return {};
    size = SizeofResource(ofn.hInstance, res);
    t = static_cast<const BYTE*>(LockResource(LoadResource(ofn.hInstance, res)));
  }
  if (!t) {
    platform::ui::CDialogTemplateWriter w(WS_CHILD | DS_CONTROL, 0, 0, 0, 0, 0, U"");
    return w.Bytes();
  }
  // A copy, since Run changes the style bits and the caller's memory or resource must stay
  // untouched.
  return std::vector<BYTE>(t, t + size);
}

// The result in the caller's buffer.
BOOL Deliver(CFileDialog& d, OPENFILENAMEW* ofn, bool save, bool readOnly) {
  std::wstring out;
  WORD offset = 0, extension = 0;
  if (d.chosen.size() == 1) {
    out = d.chosen[0];
    const fs::path p = ToPath(out);
    // Both values are character positions. For /home/a/x.txt, 13 characters long, the name starts
    // at 13 - 5 = 8 and the extension, past its dot, at 13 - 4 + 1 = 10. Without an extension the
    // position is that of the closing NUL.
    offset = static_cast<WORD>(out.size() - FromPath(p.filename()).size());
    const std::wstring ext = FromPath(p.extension());
    extension = ext.empty() ? static_cast<WORD>(out.size()) : static_cast<WORD>(out.size() - ext.size() + 1);
    out.push_back(L'\0');
  } else {
    const std::wstring folderText = FromPath(d.folder);
    out = folderText + L'\0';
    // Points at the first name: after the folder /tmp and its NUL that is 5.
    offset = static_cast<WORD>(out.size());
    for (const std::wstring& p : d.chosen) out += FromPath(ToPath(p).filename()) + L'\0';
  }
  // Single paths get this second NUL too, so a path of 13 characters needs a buffer of 15.
  out.push_back(L'\0');
  if (out.size() > ofn->nMaxFile) {
    t_error = FNERR_BUFFERTOOSMALL;
    // The size needed, in the first two characters' worth of the buffer.
    const DWORD needed = static_cast<DWORD>(out.size());
    // The low 16 bits go into the first character, the high 16 into the second if there is room.
    // The offsets, filter index and flags are left alone on this path.
    if (ofn->nMaxFile >= 1) ofn->lpstrFile[0] = static_cast<wchar_t>(needed & 0xFFFF);
    if (ofn->nMaxFile >= 2) ofn->lpstrFile[1] = static_cast<wchar_t>(needed >> 16);
    return FALSE;
  }
  std::copy(out.begin(), out.end(), ofn->lpstrFile);
  ofn->nFileOffset = offset;
  ofn->nFileExtension = extension;
  if (!d.filters.empty()) ofn->nFilterIndex = static_cast<DWORD>(d.filter + 1);
  if (readOnly) ofn->Flags |= OFN_READONLY;
  else ofn->Flags &= ~OFN_READONLY;
  if (ofn->lpstrFileTitle && ofn->nMaxFileTitle)
    CopyOut(FromPath(ToPath(d.chosen[0]).filename()), ofn->lpstrFileTitle, static_cast<int>(ofn->nMaxFileTitle));
  if (save && !d.defExt.empty()) {
    const std::wstring ext = FromPath(ToPath(d.chosen[0]).extension());
    // Case is ignored, so "A.TXT" with the default txt isn't flagged as different.
    if (Lower(ext) != Lower(L"." + d.defExt)) ofn->Flags |= OFN_EXTENSIONDIFFERENT;
  }
  return TRUE;
}

BOOL Run(OPENFILENAMEW* ofn, bool save) {
  t_error = 0;
  // The size need only reach pvReserved, so a shorter struct without the last three fields is
  // accepted; those fields aren't read here.
  if (!ofn || ofn->lStructSize < offsetof(OPENFILENAMEW, pvReserved) || !ofn->lpstrFile || ofn->nMaxFile == 0) {
    t_error = ofn && ofn->lStructSize < offsetof(OPENFILENAMEW, pvReserved) ? CDERR_STRUCTSIZE : CDERR_DIALOGFAILURE;
    return FALSE;
  }
  RegisterCommonControls();
  CFileDialog d;
  d.ofn = ofn;
  d.save = save;
  if (ofn->lpstrDefExt) d.defExt = ofn->lpstrDefExt;
  // The filter text is pairs of label and patterns, each ended by a NUL, with an empty string
  // closing the list. A label with no patterns after it ends the walk and is dropped.
  for (const wchar_t* f = ofn->lpstrFilter; f && *f;) {
    CFilter filter;
    filter.label = f;
    f += filter.label.size() + 1;
    if (!*f) break;
    filter.patterns = Split(f, L';');
    f += wcslen(f) + 1;
    d.filters.push_back(std::move(filter));
  }
  // The caller's index counts from 1: with two filters, 0 and 1 pick the first, 2 and above the
  // second.
  if (!d.filters.empty())
    d.filter = std::clamp(static_cast<int>(ofn->nFilterIndex) - 1, 0, static_cast<int>(d.filters.size()) - 1);
  // The first folder: the one asked for, the one of the given file, or the current.
  std::error_code ec;
  // The length is bounded by nMaxFile, so a buffer without a NUL isn't read past its end.
  const std::wstring given(ofn->lpstrFile, wcsnlen(ofn->lpstrFile, ofn->nMaxFile));
  std::wstring initialName;
  fs::path folder = ofn->lpstrInitialDir && *ofn->lpstrInitialDir ? ToPath(ofn->lpstrInitialDir) : fs::current_path(ec);
  if (!given.empty()) {
    const fs::path p = ToPath(given);
    // A given /tmp/x.txt opens /tmp with x.txt in the name edit, but an lpstrInitialDir keeps its
    // priority and just the name is used.
    if (p.has_parent_path() && fs::is_directory(p.parent_path(), ec) && !(ofn->lpstrInitialDir && *ofn->lpstrInitialDir))
      folder = p.parent_path();
    initialName = FromPath(p.filename());
  }
  if (!fs::is_directory(folder, ec)) folder = fs::current_path(ec);
  d.folder = fs::weakly_canonical(folder, ec);

  // The dialog's own controls in dialog units; the child goes below them.
  const std::vector<BYTE> child = (ofn->Flags & (OFN_ENABLEHOOK | OFN_ENABLETEMPLATE | OFN_ENABLETEMPLATEHANDLE))
                                      ? ChildTemplate(*ofn)
                                      : std::vector<BYTE>{};
  if ((ofn->Flags & (OFN_ENABLETEMPLATE | OFN_ENABLETEMPLATEHANDLE)) && child.empty()) {
    t_error = CDERR_FINDRESFAILURE;
    return FALSE;
  }
  short childW = 0, childH = 0;
  // These are the width and height at bytes 22 and 24 of an extended dialog template, so 26 bytes
  // must be there. memcpy avoids relying on the buffer's alignment.
  if (child.size() >= 26) {
    std::memcpy(&childW, child.data() + 22, 2);
    std::memcpy(&childH, child.data() + 24, 2);
  }
  const short w = std::max<short>(280, childW), listH = 130;
  // base comes to 161, the row of the name edit. Without a child the dialog is 161 + 56 = 217
  // units high, and a child's height is added to that.
  const short base = static_cast<short>(7 + 14 + 4 + listH + 6);
  const short h = static_cast<short>(base + 16 + 16 + childH + 24);
  const std::wstring title = ofn->lpstrTitle ? ofn->lpstrTitle : OwnTextW(save ? EOwnText::kFileSaveTitle : EOwnText::kFileOpenTitle);
  platform::ui::CDialogTemplateWriter t(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER,
                                        WS_EX_CONTROLPARENT, 0, 0, w, h, std::u32string(title.begin(), title.end()), 8,
                                        U"MS Shell Dlg");
  t.Add(U"Static", OwnText(EOwnText::kFileFolder), stc4, WS_VISIBLE, 7, 9, 36, 8);
  t.Add(U"Edit", U"", cmb2, WS_VISIBLE | WS_BORDER | ES_READONLY | ES_AUTOHSCROLL, 45, 7, static_cast<short>(w - 45 - 7 - 40), 12);
  t.Add(U"Button", OwnText(EOwnText::kFileUp), psh1, WS_VISIBLE | WS_TABSTOP, static_cast<short>(w - 7 - 36), 6, 36, 14);
  // Several rows can be selected just when opening with OFN_ALLOWMULTISELECT, the same condition
  // Accept uses for several names.
  const DWORD listStyle = WS_VISIBLE | WS_TABSTOP | WS_BORDER | WS_VSCROLL | LVS_REPORT | LVS_SHOWSELALWAYS |
                          ((!save && (ofn->Flags & OFN_ALLOWMULTISELECT)) ? 0 : LVS_SINGLESEL);
  t.Add(U"SysListView32", U"", lst1, listStyle, 7, 25, static_cast<short>(w - 14), listH);
  t.Add(U"Static", OwnText(EOwnText::kFileName), stc3, WS_VISIBLE, 7, static_cast<short>(base + 2), 50, 8);
  t.Add(U"Edit", std::u32string(initialName.begin(), initialName.end()), edt1,
        WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 60, base, static_cast<short>(w - 60 - 7 - 56), 12);
  t.Add(U"Button", OwnText(save ? EOwnText::kFileSave : EOwnText::kFileOpen), IDOK, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
        static_cast<short>(w - 7 - 50), base, 50, 14);
  t.Add(U"Static", OwnText(EOwnText::kFileType), stc2, WS_VISIBLE, 7, static_cast<short>(base + 18), 50, 8);
  t.Add(U"ComboBox", U"", cmb1, WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL, 60, static_cast<short>(base + 16),
        static_cast<short>(w - 60 - 7 - 56), 80);
  t.Add(U"Button", OwnText(EOwnText::kFileCancel), IDCANCEL, WS_VISIBLE | WS_TABSTOP, static_cast<short>(w - 7 - 50), static_cast<short>(base + 16), 50, 14);
  if (!(ofn->Flags & OFN_HIDEREADONLY))
    t.Add(U"Button", OwnText(EOwnText::kFileReadOnly), chx1, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 60, static_cast<short>(base + 34), 100, 10);

  // The dialog is made modeless and run here, so the child exists before the
  // caller's code first sees the dialog.
  HWND owner = ofn->hwndOwner;
  HWND dialog = CreateDialogIndirectParamW(nullptr, t.Bytes().data(), owner, &FileDialogProc, reinterpret_cast<LPARAM>(&d));
  if (!dialog) {
    t_error = CDERR_DIALOGFAILURE;
    return FALSE;
  }
  if (ofn->Flags & OFN_READONLY) CheckDlgButton(dialog, chx1, BST_CHECKED);
  if (!child.empty()) {
    std::vector<BYTE> c = child;
    DWORD style;
    std::memcpy(&style, c.data() + 12, 4);
    // The child must not be a popup with its own caption. WS_VISIBLE is removed so it stays hidden
    // until it is moved into place below.
    style = (style & ~(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE)) | WS_CHILD | DS_CONTROL;
    std::memcpy(c.data() + 12, &style, 4);
    DLGPROC hook = (ofn->Flags & OFN_ENABLEHOOK) && ofn->lpfnHook ? reinterpret_cast<DLGPROC>(ofn->lpfnHook) : &EmptyChildProc;
    HINSTANCE module = (ofn->Flags & OFN_ENABLETEMPLATE) ? ofn->hInstance : nullptr;
    d.child = CreateDialogIndirectParamW(module, c.data(), dialog, hook, reinterpret_cast<LPARAM>(ofn));
    if (!d.child) {
      // The dialog holds a pointer to d, so it can't be left alive when this returns.
      DestroyWindow(dialog);
      t_error = CDERR_DIALOGFAILURE;
      return FALSE;
    }
    // Dialog units: 161 + 48 = 209 is the child's top edge, which MapDialogRect turns into pixels.
    RECT r{0, static_cast<LONG>(base + 48), 0, 0};
    MapDialogRect(dialog, &r);
    SetWindowPos(d.child, nullptr, 0, r.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  }
  NotifyChild(d, CDN_INITDONE);
  // A modal loop of its own: the owner is disabled meanwhile.
  HWND root = owner ? GetAncestor(owner, GA_ROOT) : nullptr;
  // Remembered so that an owner disabled before the call isn't enabled by it.
  const bool disabled = root && IsWindowEnabled(root);
  if (disabled) EnableWindow(root, FALSE);
  ShowWindow(dialog, SW_SHOWNORMAL);
  SetFocus(GetDlgItem(dialog, edt1));
  const std::optional<int> quit = platform::ui::RunModalLoop(dialog, [&] { return d.done; });
  // The check box is read while the dialog still exists.
  const bool readOnly = IsWindow(dialog) && IsDlgButtonChecked(dialog, chx1) == BST_CHECKED;
  // The caller's buffer is filled before the dialog goes, so a hook reads the
  // result when its window is destroyed.
  const BOOL result = d.ok && !d.chosen.empty() ? Deliver(d, ofn, save, readOnly) : FALSE;
  // Enabled before the dialog is destroyed, so activation can return to the owner and not to
  // another window.
  if (disabled) EnableWindow(root, TRUE);
  if (IsWindow(dialog)) DestroyWindow(dialog);
  if (root && IsWindow(root)) SetActiveWindow(root);
  // The modal loop took the quit message, so it is posted again for the caller's own loop.
  if (quit) PostQuitMessage(*quit);
  return result;
}

}  // namespace

// Holds the outcome of the latest file dialog on this thread; ChooseColorW doesn't set it.
DWORD CommDlgExtendedError() { return t_error; }
BOOL GetOpenFileNameW(LPOPENFILENAMEW ofn) { return Run(ofn, false); }
BOOL GetSaveFileNameW(LPOPENFILENAMEW ofn) { return Run(ofn, true); }
