// The open-file dialog in which the integrity page picks template checksum
// files (JSON) for several machines at once: multiple selection, JSON files
// first, all files second. The chosen files come back as full paths: the names
// joined to the folder they were chosen in, so the daemon's client never
// resolves them against whatever folder happens to be current.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/atl/atldlgs.h"

namespace vmx_diff_ui {

// "a|b|c|" to "a\0b\0c\0" (the string's own terminator ends the list).
std::wstring FilterFromBars(const std::wstring& text);
// The folder joined with each chosen name (a name that is already absolute is
// kept as it is).
std::vector<std::wstring> JoinChosenFiles(const std::wstring& folder, const std::vector<std::wstring>& names);

class CChecksumFilesDialog : public CMultiFileDialogImpl<CChecksumFilesDialog> {
  using Base = CMultiFileDialogImpl<CChecksumFilesDialog>;

 public:
  // The console's open-file flags (multiple selection is added by the base).
  static constexpr DWORD kFlags = 0x285C06;

  CChecksumFilesDialog();
  // 1 when the user chose files, 2 otherwise.
  INT_PTR DoModal(HWND owner);
  // The chosen files as full paths, in the dialog's order; empty after Cancel.
  const std::vector<std::wstring>& GetFileNames() const { return m_files; }

 private:
  std::wstring m_filter;
  std::vector<std::wstring> m_files;
};

}  // namespace vmx_diff_ui
