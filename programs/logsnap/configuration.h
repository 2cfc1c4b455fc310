// The run configuration: the command line turned into the run's settings, kept
// for the whole run and shared (through the object factory) by the run, the
// console messages and every collector. One thread; nothing is locked.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <boost/program_options/options_description.hpp>

namespace logsnap {

class IConfiguration {
 public:
  virtual ~IConfiguration() = default;
  virtual void Parse(int argc, const wchar_t* const* argv) = 0;
  virtual bool IsHelpRequested() const = 0;
  virtual void PrintUsage() const = 0;
  virtual std::vector<std::int32_t> GetRequestedCollectors() const = 0;
  virtual bool IsSilent() const = 0;
  virtual bool IsVerbose() const = 0;
  virtual bool IsDebugOutput() const = 0;
  virtual bool IsTraceCalls() const = 0;
  virtual std::wstring GetOutputFolder() = 0;
  virtual std::wstring GetOutputFile() = 0;
  virtual void AddResultPath(const std::wstring& path) = 0;
  virtual std::list<std::wstring> GetResultPaths() const = 0;
  virtual std::uint64_t GetAuditAmount() const = 0;
  virtual bool IsServerInstalled() const = 0;

  // What the run made of the output folder, so the cleaner removes only that:
  // the top-most folder the run had to create (empty when the output folder
  // existed before), and the names that stood in an existing output folder.
  virtual std::wstring GetCreatedFolder() const = 0;
  virtual std::set<std::wstring> GetPreexistingEntries() const = 0;
  // The packer's outcome: the cleaner keeps the folder after a failed packing,
  // and the exit status tells whether the asked archive was written.
  virtual void SetPackingOutcome(bool written, bool failed) = 0;
  virtual bool IsPackingFailed() const = 0;
  virtual bool IsArchiveWritten() const = 0;
  virtual bool IsSyntaxError() const = 0;
  // A file that could not be collected (its copy failed and was removed), with
  // the cause: the run's exit status and last line say that something is missing.
  virtual void NoteNotCollected(const std::string& cause) = 0;
  virtual std::string FirstNotCollectedCause() const = 0;
};

class CConfiguration : public IConfiguration {
 public:
  CConfiguration();
  void Parse(int argc, const wchar_t* const* argv) override;
  bool IsHelpRequested() const override { return m_help; }
  void PrintUsage() const override;
  std::vector<std::int32_t> GetRequestedCollectors() const override;
  bool IsSilent() const override { return m_silent; }
  bool IsVerbose() const override { return m_verbose; }
  bool IsDebugOutput() const override { return m_debugOutput; }
  bool IsTraceCalls() const override { return m_traceCalls; }
  std::wstring GetOutputFolder() override;
  std::wstring GetOutputFile() override;
  void AddResultPath(const std::wstring& path) override { m_resultPaths.push_back(path); }
  std::list<std::wstring> GetResultPaths() const override { return m_resultPaths; }
  std::uint64_t GetAuditAmount() const override { return m_auditAmount; }
  bool IsServerInstalled() const override;
  std::wstring GetCreatedFolder() const override { return m_createdFolder; }
  std::set<std::wstring> GetPreexistingEntries() const override { return m_preexisting; }
  void SetPackingOutcome(bool written, bool failed) override {
    m_packingFailed = failed;
    m_archiveWritten = written;
  }
  bool IsPackingFailed() const override { return m_packingFailed; }
  bool IsArchiveWritten() const override { return m_archiveWritten; }
  bool IsSyntaxError() const override { return m_syntaxError; }
  void NoteNotCollected(const std::string& cause) override {
    if (m_notCollected.empty()) m_notCollected = cause.empty() ? "unknown cause" : cause;
  }
  std::string FirstNotCollectedCause() const override { return m_notCollected; }

  static bool IsAcceptablePath(const std::string& text);
  static std::wstring MakeReportArchiveName();

 private:
  boost::program_options::options_description m_visible;
  bool m_help = false;
  bool m_verbose = false;
  bool m_silent = false;
  bool m_debugOutput = false;
  bool m_traceCalls = false;
  bool m_skipClean = false;
  bool m_skipPacking = false;
  std::map<std::int32_t, bool> m_requested;
  std::wstring m_outputFolder;
  std::wstring m_outputFile;
  std::list<std::wstring> m_resultPaths;
  std::uint64_t m_auditAmount = 2000;
  bool m_folderSettled = false;
  std::wstring m_createdFolder;
  std::set<std::wstring> m_preexisting;
  bool m_packingFailed = false;
  bool m_archiveWritten = false;
  std::string m_notCollected;
  bool m_syntaxError = false;
};

}  // namespace logsnap
