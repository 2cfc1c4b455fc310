/*
 * Packs the output folder into a ZIP archive and afterwards removes what the run left on disk. The
 * packer checks what stands at the archive path, walks the folder recursively into a zip writer
 * and records the outcome in the configuration. The cleaner asks the same configuration whether
 * packing failed and deletes nothing if it did, so it has to run after the packer. Each collector
 * needs its Initialize before CollectInformation, as that is where the configuration pointer and
 * the paths are set.
 */
#include "logsnap/packer.h"

#include "logsnap/collector-base.h"
#include "platform/base/replace-file.h"
#include "zipwriter/zip-writer.h"

namespace fs = std::filesystem;

namespace logsnap {

CResultPackerCollector::CResultPackerCollector() {
  LOGSNAP_TRACE("logsnap::CResultPackerCollector::CResultPackerCollector");
}

void CResultPackerCollector::Initialize() {
  LOGSNAP_TRACE("logsnap::CResultPackerCollector::Initialize");
  m_configuration = CObjectFactory::GetConfiguration();
  m_outputFolder = ToPath(m_configuration->GetOutputFolder());
  m_archive = ToPath(m_configuration->GetOutputFile());
}

void CResultPackerCollector::CollectInformation() {
  LOGSNAP_TRACE("logsnap::CResultPackerCollector::CollectInformation");
  CLogMessage scope("Packing results...", "Finished.");
  std::error_code ec;
  if (!fs::exists(m_outputFolder, ec)) {
    // A folder that is not there counts as nothing written but not as a failure.
    m_configuration->SetPackingOutcome(false, false);
    return;
  }
  const std::string failed = (boost::format("Result cannot be zipped.\nPlease find the following path and pack the "
                                            "information manually.\n%s") %
                              m_outputFolder.string())
                                 .str();
  bool written = false;
  bool named = false;  // a failure already reported with its cause
  const bool packed = Guarded(failed, [&] {
    fs::create_directories(m_archive.parent_path());
    // The link itself is examined, not its target: a symlink at the archive path, even a dangling
    // one, is no regular file and is refused below.
    const auto status = fs::symlink_status(m_archive);
    // Only an earlier archive (or an empty file left by one) is replaced; any
    // other file stays. The earlier archive stays until the new one is whole.
    if (fs::exists(status) &&
        (!fs::is_regular_file(status) || (fs::file_size(m_archive) != 0 && !zip::LooksLikeZipArchive(m_archive))))
      throw std::runtime_error("\"" + m_archive.string() + "\" exists and is no ZIP archive; it is left as it is");
    // A pack killed midway left its temporary archive beside the path.
    const std::string temp = "." + m_archive.filename().string() + ".new-";
    // Matches the prefix plus exactly six more characters: for "logs.zip" the prefix
    // ".logs.zip.new-" has 14, so only names of 20 characters qualify. It runs before the writer
    // is opened, so this pack's own temporary cannot be caught.
    platform::RemoveLeftoverTemps(
        m_archive.parent_path().empty() ? fs::path(".") : m_archive.parent_path(),
        [&](const std::string& name) { return name.size() == temp.size() + 6 && name.rfind(temp, 0) == 0; }, false);
    try {
      zip::CZipWriter writer(m_archive);
      ComposeArchive(writer, m_outputFolder);
      writer.Finish();
      // Reached only when Finish has not thrown; until then the archive counts as not written.
      written = writer.Created();
    } catch (const zip::zip_error& e) {
      // Caught inside the lambda so that the zip cause and the hint to pack by hand appear in one
      // message; other exceptions go on to Guarded.
      CLogMessage(CLogMessage::Error, boost::format("%s.\n%s") % e.what() % failed);
      named = true;
    }
  });
  // After a zip_error the lambda still ends normally, so packed alone would hide the failure;
  // named adds it, and the cleaner then keeps the folder.
  m_configuration->SetPackingOutcome(written, !packed || named);
}

// Recurses depth first. Entry names are taken relative to m_outputFolder, not to the folder
// parameter, so with output folder /out the file /out/a/b.log becomes "a/b.log" at whatever depth
// it is found. Empty folders leave no entry.
void CResultPackerCollector::ComposeArchive(zip::CZipWriter& writer, const fs::path& folder) {
  LOGSNAP_TRACE("logsnap::CResultPackerCollector::ComposeArchive");
  for (const auto& entry : fs::directory_iterator(folder)) {
    // is_directory follows links, hence the second test: a linked folder is not entered, which
    // rules out endless loops, and the regular file test below then drops it.
    if (entry.is_directory() && !entry.is_symlink()) {
      ComposeArchive(writer, entry.path());
      continue;
    }
    // The archive itself may lie inside the output folder.
    std::error_code ec;
    // With the error code, an archive that does not exist yet yields false instead of an
    // exception, and the entry is handled as usual.
    if (fs::equivalent(entry.path(), m_archive, ec)) continue;
    if (!entry.is_regular_file()) continue;
    writer.AddFile(fs::relative(entry.path(), m_outputFolder).generic_string(), entry.path());
  }
}

CResultCleanerCollector::CResultCleanerCollector() {
  LOGSNAP_TRACE("logsnap::CResultCleanerCollector::CResultCleanerCollector");
}

void CResultCleanerCollector::Initialize() {
  LOGSNAP_TRACE("logsnap::CResultCleanerCollector::Initialize");
  m_configuration = CObjectFactory::GetConfiguration();
  m_outputFolder = ToPath(m_configuration->GetOutputFolder());
  m_resultPaths = m_configuration->GetResultPaths();
}

void CResultCleanerCollector::CollectInformation() {
  LOGSNAP_TRACE("logsnap::CResultCleanerCollector::CollectInformation");
  CLogMessage scope("Cleaning temporary files...", "Finished.");
  // The folder may now hold the only copy of the collected data.
  if (m_configuration->IsPackingFailed()) {
    CLogMessage(CLogMessage::Warning,
                boost::format("The output folder %s is kept, as its contents were not packed.") %
                    m_outputFolder.string());
    return;
  }
  CLogMessage(CLogMessage::Details, boost::format("Removing output folder %s.") % m_outputFolder.string());
  const std::string failed = (boost::format("Output folder cannot be cleaned.\nPlease find the following path and "
                                            "clean the information manually.\n%s") %
                              m_outputFolder.string())
                                 .str();
  try {
    // remove_all treats a missing path as success, so a created folder that has vanished is turned
    // into an exception by hand and ends in the same warning as a failed removal.
    const fs::path created = ToPath(m_configuration->GetCreatedFolder());
    if (!created.empty()) {
      // The run made the folder (and maybe parents of it): all of it goes.
      if (!fs::exists(fs::symlink_status(created))) throw fs::filesystem_error("No such folder", created, std::make_error_code(std::errc::no_such_file_or_directory));
      fs::remove_all(created);
    } else {
      // A folder that stood before keeps what stood in it.
      const auto keep = m_configuration->GetPreexistingEntries();
      // Only top-level names are compared: if "old" stood there before and "PostgreSQL_Log" was
      // added, just the latter goes, while "old" stays with all it holds.
      for (const auto& entry : fs::directory_iterator(m_outputFolder))
        if (!keep.count(ToWide(entry.path().filename()))) fs::remove_all(entry.path());
    }
  } catch (const fs::filesystem_error& e) {
    // The first failure ends the loop, so entries not yet reached stay on disk.
    ReportFilesystemError(e);
    CLogMessage(CLogMessage::Warning,
                boost::format("Cannot remove output folder %s as it not empty.") % m_outputFolder.string());
  } catch (...) {
    // Rethrows the exception being handled inside Guarded, which works only while this handler is
    // active.
    Guarded(failed, [] { throw; });
  }
}

}  // namespace logsnap
