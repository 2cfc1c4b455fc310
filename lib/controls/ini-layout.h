// The INI layout of a dialog: which skinned control stands in for each dialog
// item and its settings, read through the platform's profile functions.
//
// A layout is loaded once with its dialog template id N. The text comes from the
// resource N of type "INI" in the program's resource module, copied into a
// private temporary file (mode 0600, removed from the folder at once and read
// through the process's own descriptor, so nothing is left behind even when the
// process dies); without that resource the file "N.ini" beside the program is
// read, and a layout never loaded reads "General.ini" there. Sections are
// control ids in decimal, keys as written, both without regard to case; the
// first of a name counts; "//" lines are comments.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/types.h"

namespace ob_ctl {

// One INI value by file and section: strings of up to 8000 characters (longer
// ones are cut), integers by the profile-integer rules (0 when absent).
class CIniKeyPath {
 public:
  static constexpr DWORD kValueChars = 8000;
  void SetFile(const std::wstring& file) { m_file = file; }
  void SetSection(const std::wstring& section) { m_section = section; }
  std::int32_t ReadInt(const std::wstring& key) const;
  std::wstring ReadString(const std::wstring& key) const;

 private:
  std::wstring m_file;
  std::wstring m_section;
};

// The open temporary copy of a layout resource; the file lives as long as the
// last layout that holds it.
class CIniTempFile;

struct SIniAnchors {
  WORD left = 0;
  WORD right = 0;
  WORD top = 0;
  WORD bottom = 0;
};

class CIniLayout {
 public:
  // Values of text are read up to this many characters.
  static constexpr DWORD kValueChars = 3999;

  CIniLayout();
  ~CIniLayout();
  // A copy reads the same text: folder and file are copied and the temporary
  // file is shared, so it stays while either layout holds it (a hot panel
  // item's layout is copied from its host's).
  CIniLayout(const CIniLayout&);
  CIniLayout& operator=(const CIniLayout&);

  // Makes the layout of dialog `dialogId` the text all queries read. `module`
  // is the resource module (null: the program).
  void Load(int dialogId, HMODULE module = nullptr);

  std::wstring GetClass(int id) const { return GetString(id, L"class"); }
  std::wstring GetString(int id, const std::wstring& key) const;
  std::int32_t GetInt(int id, const std::wstring& key) const;
  bool GetBool(int id, const std::wstring& key) const { return GetInt(id, key) != 0; }
  // The colour of a value "RGB(r,g,b)" or a decimal COLORREF; false (and 0)
  // when absent or short of three parts; false without an out place.
  bool GetColor(int id, const std::wstring& key, std::uint32_t* colour) const;
  // leftid, rightid, topid and bottomid, each cut to 16 bits.
  SIniAnchors GetAnchors(int id) const;

  // The file the queries read.
  std::wstring FilePath() const;
  const std::wstring& Folder() const { return m_folder; }
  // Whether the layout holds a temporary copy of a resource.
  bool HoldsTempFile() const { return m_temp != nullptr; }

 private:
  std::wstring m_folder;
  std::wstring m_file;
  std::shared_ptr<CIniTempFile> m_temp;
};

// The colour syntax of the layouts on its own (for tests and other readers).
bool ParseIniColor(const std::wstring& value, std::uint32_t* colour);

}  // namespace ob_ctl
