/*
 * Shows the system's open and save dialogs and turns the result into a path, which stays empty
 * when nothing was chosen. The export dialog starts from the file type and check box state last
 * stored for its template id in a table shared under a lock, and stores them again when it closes.
 * While it is up, its hook procedure keeps both current in the object and, for a save, matches the
 * default extension to the selected type. The plainer dialog has no template and remembers
 * nothing. Both hand the system pointers into their own strings, so an object must stay in place
 * from construction until DoModal returns.
 */
#include "console-pages/file-dialogs.h"

#include <map>
#include <mutex>

#include "console-pages/rule-templates.h"

namespace console {

namespace {

std::mutex g_lock;
std::map<int, CExportDialogChoice> g_choices;

// The window property under which the hook's window keeps its object, from WM_INITDIALOG to
// WM_DESTROY.
const wchar_t* kSelf = L"console.CExportFileDialog";

}  // namespace

DWORD GetExportDialogFlags() { return kExportDialogFlags; }

// Answers a copy, so the caller holds no reference into the map once the lock is released; an id
// never stored gives a default choice.
CExportDialogChoice GetExportDialogChoice(int templateId) {
  std::lock_guard<std::mutex> guard(g_lock);
  const auto it = g_choices.find(templateId);
  return it == g_choices.end() ? CExportDialogChoice{} : it->second;
}

void SetExportDialogChoice(int templateId, CExportDialogChoice choice) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_choices[templateId] = choice;
}

// Turns bars into the NUL-separated list the dialog reads, closed by two NULs: "Text|*.txt|"
// becomes "Text", NUL, "*.txt", NUL, NUL. Without the last bar the result is the same. Text with
// no bar comes back unchanged, with no NULs added.
std::wstring MakeDialogFilter(const std::wstring& filter) {
  if (filter.find(L'|') == std::wstring::npos) return filter;
  std::wstring out = filter;
  for (wchar_t& c : out)
    if (c == L'|') c = L'\0';
  if (out.empty() || out.back() != L'\0') out.push_back(L'\0');
  out.push_back(L'\0');
  return out;
}

// Walks the label and pattern pairs, counting from 1 as nFilterIndex does. With "Text", "*.txt",
// "CSV", "*.csv;*.tsv" and index 2, the first pair is passed over, the second pattern is cut at
// the semicolon to "*.csv", and "csv" is returned. Index 0 or one past the last pair gives an
// empty string.
std::wstring FilterExtension(const std::wstring& filter, DWORD index) {
  std::size_t at = 0;
  for (DWORD i = 1; at < filter.size() && filter[at]; ++i) {
    const std::size_t labelEnd = filter.find(L'\0', at);
    if (labelEnd == std::wstring::npos) return {};
    const std::size_t patternEnd = filter.find(L'\0', labelEnd + 1);
    const std::wstring pattern = filter.substr(labelEnd + 1, patternEnd == std::wstring::npos
                                                                  ? std::wstring::npos
                                                                  : patternEnd - labelEnd - 1);
    if (i == index) {
      const std::wstring first = pattern.substr(0, pattern.find(L';'));
      const auto dot = first.rfind(L'.');
      if (dot == std::wstring::npos) return {};
      const std::wstring ext = first.substr(dot + 1);
      // A wildcard is no extension to append: "*.*" leaves "*", which is answered as empty.
      return ext.find_first_of(L"*?") == std::wstring::npos ? ext : std::wstring();
    }
    if (patternEnd == std::wstring::npos) return {};
    at = patternEnd + 1;
  }
  return {};
}

CExportFileDialog::CExportFileDialog(int templateId, int checkBoxId, bool open, const wchar_t* defaultExtension,
                                     const wchar_t* fileName, HWND owner, DWORD flags, const wchar_t* filter,
                                     HINSTANCE resources)
    : m_open(open), m_templateId(templateId), m_checkBoxId(checkBoxId) {
  const CExportDialogChoice choice = GetExportDialogChoice(templateId);
  m_checked = choice.checked;
  m_filterIndex = choice.filterIndex;
  if (filter) m_filter = MakeDialogFilter(filter);
  else
    m_filter = MakeDialogFilter(LoadUiText(resources, 223) + L"|*.txt|" + LoadUiText(resources, 224) + L"|*.csv|");
  if (defaultExtension) m_defaultExtension = defaultExtension;
  m_file.assign(260, L'\0');
  // At most 259 characters are copied, so the last of the 260 stays NUL however long the name is.
  if (fileName) m_file.replace(0, std::min<std::size_t>(wcslen(fileName), 259), fileName, std::min<std::size_t>(wcslen(fileName), 259));
  m_title.assign(256, L'\0');
  m_ofn.lStructSize = sizeof m_ofn;
  m_ofn.hwndOwner = owner;
  m_ofn.hInstance = resources;
  m_ofn.lpstrFilter = m_filter.c_str();
  m_ofn.nFilterIndex = m_filterIndex;
  m_ofn.lpstrFile = m_file.data();
  m_ofn.nMaxFile = 260;
  m_ofn.lpstrFileTitle = m_title.data();
  m_ofn.nMaxFileTitle = 256;
  m_ofn.lpstrDefExt = m_defaultExtension.empty() ? nullptr : m_defaultExtension.c_str();
  m_ofn.Flags = flags | OFN_EXPLORER | OFN_ENABLETEMPLATE | OFN_ENABLEHOOK | OFN_ENABLESIZING;
  m_ofn.lpfnHook = &Hook;
  m_ofn.lpTemplateName = MAKEINTRESOURCEW(static_cast<WORD>(templateId));
  // Hook is static; this is how it finds the object at WM_INITDIALOG.
  m_ofn.lCustData = reinterpret_cast<LPARAM>(this);
}

INT_PTR CExportFileDialog::DoModal(HWND owner) {
  if (!m_ofn.hwndOwner) m_ofn.hwndOwner = owner;
  const BOOL chosen = m_open ? GetOpenFileNameW(&m_ofn) : GetSaveFileNameW(&m_ofn);
  if (chosen) m_filterIndex = m_ofn.nFilterIndex;
  // Stored after a cancel too: the hook has already put the last selected type and the box's state
  // in the members.
  SetExportDialogChoice(m_templateId, CExportDialogChoice{m_filterIndex, m_checked});
  m_path = chosen ? std::wstring(m_file.c_str()) : std::wstring();
  return chosen ? IDOK : IDCANCEL;
}

// The chosen type gives the extension a save dialog appends to a bare name; the
// dialog appends it before its overwrite question.
void CExportFileDialog::TypeChosen(HWND hook) {
  // The hook gets a child window of the dialog; the type list and the CDM messages belong to its
  // parent.
  HWND dialog = GetParent(hook);
  const LRESULT selected = SendMessageW(GetDlgItem(dialog, cmb1), CB_GETCURSEL, 0, 0);
  // The list counts from 0 and the filter index from 1. With no selection the answer is negative
  // and the index stays as it was.
  if (selected >= 0) m_filterIndex = static_cast<DWORD>(selected + 1);
  if (m_open) return;
  const std::wstring ext = FilterExtension(m_filter, m_filterIndex);
  const std::wstring chosen = ext.empty() ? m_defaultExtension : ext;
  SendMessageW(dialog, CDM_SETDEFEXT, 0, reinterpret_cast<LPARAM>(chosen.c_str()));
}

UINT_PTR CALLBACK CExportFileDialog::Hook(HWND hook, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* self = reinterpret_cast<CExportFileDialog*>(reinterpret_cast<OPENFILENAMEW*>(lParam)->lCustData);
    SetPropW(hook, kSelf, self);
    HWND box = GetDlgItem(hook, self->m_checkBoxId);
    CheckDlgButton(hook, self->m_checkBoxId, self->m_checked ? BST_CHECKED : BST_UNCHECKED);
    EnableWindow(box, TRUE);
    ShowWindow(box, SW_SHOW);
    return TRUE;
  }
  auto* self = static_cast<CExportFileDialog*>(GetPropW(hook, kSelf));
  // Messages that come before WM_INITDIALOG find no property yet and are left to the dialog.
  if (!self) return FALSE;
  switch (message) {
    case WM_COMMAND:
      // Code 0 is a button click. The box is read again whichever control sent it, so the id needs
      // no check.
      if (HIWORD(static_cast<DWORD>(wParam)) == 0)
        self->m_checked = IsDlgButtonChecked(hook, self->m_checkBoxId) == BST_CHECKED;
      return FALSE;
    case WM_NOTIFY: {
      const auto* n = reinterpret_cast<const OFNOTIFYW*>(lParam);
      // CDN_INITDONE counts as a choice, so the remembered type sets the extension even if the
      // user never changes it.
      if (n->hdr.code == CDN_INITDONE || n->hdr.code == CDN_TYPECHANGE) self->TypeChosen(hook);
      return FALSE;
    }
    case WM_DESTROY: RemovePropW(hook, kSelf); return FALSE;
    default: return FALSE;
  }
}

CFileDialogEx::CFileDialogEx(bool open, const wchar_t* defaultExtension, const wchar_t* fileName, HWND owner,
                             DWORD flags, const wchar_t* filter)
    : m_open(open) {
  if (filter) m_filter = MakeDialogFilter(filter);
  if (defaultExtension) {
    // "*.xml" names the extension as a pattern; the dialog wants "xml".
    m_defaultExtension = defaultExtension;
    const auto dot = m_defaultExtension.rfind(L'.');
    // Cuts through the last dot, so "*.tar.gz" gives "gz"; a bare "xml" has no dot and is kept
    // whole.
    if (dot != std::wstring::npos) m_defaultExtension.erase(0, dot + 1);
  }
  m_file.assign(260, L'\0');
  if (fileName) m_file.replace(0, std::min<std::size_t>(wcslen(fileName), 259), fileName, std::min<std::size_t>(wcslen(fileName), 259));
  m_title.assign(256, L'\0');
  m_ofn.lStructSize = sizeof m_ofn;
  m_ofn.hwndOwner = owner;
  m_ofn.lpstrFilter = m_filter.empty() ? nullptr : m_filter.c_str();
  m_ofn.nFilterIndex = 1;
  m_ofn.lpstrFile = m_file.data();
  m_ofn.nMaxFile = 260;
  m_ofn.lpstrFileTitle = m_title.data();
  m_ofn.nMaxFileTitle = 256;
  m_ofn.lpstrDefExt = m_defaultExtension.empty() ? nullptr : m_defaultExtension.c_str();
  m_ofn.Flags = flags | OFN_EXPLORER | OFN_ENABLEHOOK | OFN_ENABLESIZING;
  m_ofn.lpfnHook = &Hook;
}

INT_PTR CFileDialogEx::DoModal(HWND owner) {
  if (!m_ofn.hwndOwner) m_ofn.hwndOwner = owner;
  const BOOL chosen = m_open ? GetOpenFileNameW(&m_ofn) : GetSaveFileNameW(&m_ofn);
  m_path = chosen ? std::wstring(m_file.c_str()) : std::wstring();
  return chosen ? IDOK : IDCANCEL;
}

UINT_PTR CALLBACK CFileDialogEx::Hook(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

}  // namespace console
