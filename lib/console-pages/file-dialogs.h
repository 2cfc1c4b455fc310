// The console's file dialogs over the window layer's common dialogs.
//
// CExportFileDialog: a file dialog with one extra check box on a child template
// of the console's resource module (list exports: template 237 with box 1123,
// "only the selected rows", as a save dialog; the settings import: template 599
// with box 600 as an open dialog). The filter index and the box's state are
// remembered per template for the rest of the run, so one dialog's choice never
// preselects another's. In a save dialog a name typed without extension gets the
// extension of the chosen type before the overwrite question, so an existing
// file is never replaced unasked; an open dialog never changes the name.
//
// CFileDialogEx: the same set-up without template and box.
//
// Window thread only; each dialog is a local object of one command.
#pragma once

#include <string>

#include "platform/ui/shell/commdlg.h"

namespace console {

// The flags every list export passes.
inline constexpr DWORD kExportDialogFlags = 0x285C46;
DWORD GetExportDialogFlags();

// What a template's dialog last ended with (index from 1).
struct CExportDialogChoice {
  DWORD filterIndex = 1;
  bool checked = false;
};
CExportDialogChoice GetExportDialogChoice(int templateId);
void SetExportDialogChoice(int templateId, CExportDialogChoice choice);

class CExportFileDialog {
 public:
  // filter: "label|pattern|..." or NUL-separated; null: UI strings 223 and 224
  // of the resource module with "*.txt" and "*.csv".
  CExportFileDialog(int templateId, int checkBoxId, bool open, const wchar_t* defaultExtension,
                    const wchar_t* fileName, HWND owner, DWORD flags, const wchar_t* filter, HINSTANCE resources);
  CExportFileDialog(const CExportFileDialog&) = delete;
  CExportFileDialog& operator=(const CExportFileDialog&) = delete;

  // IDOK (1) when a file was chosen, IDCANCEL (2) otherwise. The owner given here
  // is used when the constructor had none.
  INT_PTR DoModal(HWND owner = nullptr);
  const std::wstring& GetPathName() const { return m_path; }
  bool IsSelectedOnly() const { return m_checked; }
  DWORD GetFilterIndex() const { return m_filterIndex; }

 private:
  static UINT_PTR CALLBACK Hook(HWND hook, UINT message, WPARAM wParam, LPARAM lParam);
  void TypeChosen(HWND hook);

  OPENFILENAMEW m_ofn{};
  bool m_open;
  int m_templateId;
  int m_checkBoxId;
  bool m_checked = false;
  DWORD m_filterIndex = 1;
  std::wstring m_filter;
  std::wstring m_defaultExtension;
  std::wstring m_file;
  std::wstring m_title;
  std::wstring m_path;
};

class CFileDialogEx {
 public:
  CFileDialogEx(bool open, const wchar_t* defaultExtension, const wchar_t* fileName, HWND owner, DWORD flags,
                const wchar_t* filter);
  INT_PTR DoModal(HWND owner = nullptr);
  const std::wstring& GetPathName() const { return m_path; }

 private:
  static UINT_PTR CALLBACK Hook(HWND, UINT message, WPARAM, LPARAM);

  OPENFILENAMEW m_ofn{};
  bool m_open;
  std::wstring m_filter;
  std::wstring m_defaultExtension;
  std::wstring m_file;
  std::wstring m_title;
  std::wstring m_path;
};

// A filter with "|" separators as the dialogs take it (NUL-separated, two NULs
// at the end); a filter without "|" is taken as it is.
std::wstring MakeDialogFilter(const std::wstring& filter);
// The extension of the i-th (1-based) type of a NUL-separated filter: "csv" for
// "*.csv", empty for "*.*", "*" or an index beyond the filter.
std::wstring FilterExtension(const std::wstring& filter, DWORD index);

}  // namespace console
