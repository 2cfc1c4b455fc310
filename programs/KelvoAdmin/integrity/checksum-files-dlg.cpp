/*
 * Lets the user pick several checksum files and hands them back as paths joined to the chosen
 * folder. The constructor builds the filter, DoModal runs the base dialog and fills m_files, and
 * GetFileNames returns what the last run left there.
 */
#include "checksum-files-dlg.h"

#include "commonlib/winres.h"

namespace vmx_diff_ui {

std::wstring FilterFromBars(const std::wstring& text) {
  std::wstring out = text;
  for (wchar_t& c : out) {
    if (c == L'|') c = L'\0';
  }
  return out;
}

std::vector<std::wstring> JoinChosenFiles(const std::wstring& folder, const std::vector<std::wstring>& names) {
  std::vector<std::wstring> paths;
  for (const auto& name : names) {
    if (!name.empty() && (name.front() == L'/' || name.front() == L'\\' || folder.empty())) {
      paths.push_back(name);
      continue;
    }
    const bool separated = folder.back() == L'/' || folder.back() == L'\\';
    paths.push_back(separated ? folder + name : folder + L"/" + name);
  }
  return paths;
}

CChecksumFilesDialog::CChecksumFilesDialog()
    : Base(nullptr, nullptr, kFlags),
      m_filter(FilterFromBars(ob_res::LoadString(479) + L"|*.json|" + ob_res::LoadString(480) + L"|*.*|")) {
  // m_ofn keeps only a pointer into m_filter, so that string must stay alive and unchanged as long
  // as the dialog can be shown.
  m_ofn.lpstrFilter = m_filter.c_str();
}

INT_PTR CChecksumFilesDialog::DoModal(HWND owner) {
  m_files.clear();
  if (Base::DoModal(owner) != IDOK) return 2;
  std::vector<std::wstring> names;
  for (LPCWSTR name = GetFirstFileName(); name != nullptr; name = GetNextFileName()) names.emplace_back(name);
  m_files = JoinChosenFiles(GetDirectory(), names);
  return 1;
}

}  // namespace vmx_diff_ui
