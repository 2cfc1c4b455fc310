// Where this process's log goes: a log name (the file is the name plus ".log" and
// the settings' per-log registry key ends with it) and a folder.
//
// Every location computes its two texts once, when it is constructed, and is
// immutable afterwards, so any thread may read it. The holder is this module's
// current choice; the setters replace it and belong to start-up: the logger reads
// the location once, when it is made by the first line of the process, and a
// location set later does not move that logger's file. Constructors that need
// the executable's or the module's path throw CObError when it cannot be found.
#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace ob_log {

class ILogLocation {
 public:
  virtual ~ILogLocation() = default;
  virtual std::wstring Name() const = 0;
  virtual std::wstring Folder() const = 0;
  // The name whose per-log registry key holds the settings; the log name unless
  // a location keeps one settings key for files of changing names.
  virtual std::wstring SettingsName() const { return Name(); }
};

// The executable's file name (extension included), then "." and the suffix when
// the suffix is not empty; the folder is the executable's folder joined with
// `folder`.
class CModuleLogLocation : public ILogLocation {
 public:
  CModuleLogLocation(const std::wstring& folder, const std::wstring& suffix);
  std::wstring Name() const override { return m_name; }
  std::wstring Folder() const override { return m_folder; }

 private:
  std::wstring m_name;
  std::wstring m_folder;
};

// A given file: its name without its last extension, in its parent folder.
class CFileLogLocation : public ILogLocation {
 public:
  explicit CFileLogLocation(const std::wstring& path);
  std::wstring Name() const override { return m_name; }
  std::wstring Folder() const override { return m_folder; }

 private:
  std::wstring m_name;
  std::wstring m_folder;
};

// A given file whose settings are read under a fixed name (a program that starts
// a new file per session keeps one settings key).
class CNamedFileLogLocation : public ILogLocation {
 public:
  CNamedFileLogLocation(const std::wstring& path, std::wstring settingsName);
  std::wstring Name() const override { return m_file.Name(); }
  std::wstring Folder() const override { return m_file.Folder(); }
  std::wstring SettingsName() const override { return m_settingsName; }

 private:
  CFileLogLocation m_file;
  std::wstring m_settingsName;
};

// The executable's file name in the folder named by the environment variable
// "APPDATA" joined with `subFolder`. Without the variable (or with it empty) there
// is no sensible folder, so construction throws CObError ERROR_ENVVAR_NOT_FOUND
// rather than writing logs relative to whatever the current folder is.
class CAppDataLogLocation : public ILogLocation {
 public:
  explicit CAppDataLogLocation(const std::wstring& subFolder);
  std::wstring Name() const override { return m_name; }
  std::wstring Folder() const override { return m_folder; }

 private:
  std::wstring m_name;
  std::wstring m_folder;
};

// The executable's file name in the folder of the module that holds this copy of
// the runtime (the program or a shared library) joined with `folder`.
class CBesideModuleLogLocation : public ILogLocation {
 public:
  explicit CBesideModuleLogLocation(const std::wstring& folder);
  std::wstring Name() const override { return m_name; }
  std::wstring Folder() const override { return m_folder; }

 private:
  std::wstring m_name;
  std::wstring m_folder;
};

// This module's log location: forwards to the location it holds, initially
// CModuleLogLocation("Logs", ""). Made on first use (thread-safe) and destroyed at
// the module's exit; using it afterwards throws std::logic_error "Dead Reference
// Detected".
class CLogLocationHolder : public ILogLocation {
 public:
  static CLogLocationHolder& Instance();

  std::wstring Name() const override;
  std::wstring Folder() const override;
  std::wstring SettingsName() const override;
  std::shared_ptr<const ILogLocation> Held() const;
  void Hold(std::shared_ptr<const ILogLocation> location);

  CLogLocationHolder();

 private:
  mutable std::mutex m_lock;
  mutable std::shared_ptr<const ILogLocation> m_location;
};

void SetLogFolder(const std::wstring& folder, const std::wstring& suffix);
void SetLogFile(const std::wstring& path);
void SetLogFolderInAppData(const std::wstring& subFolder);
void SetLogFolderBesideModule(const std::wstring& folder);
void SetLogLocation(std::shared_ptr<const ILogLocation> location);
CLogLocationHolder& GetLogLocation();
std::wstring GetLogName();
std::wstring GetLogFolder();

}  // namespace ob_log
