// What the console's configuration page asks of a daemon beyond the reservation
// settings and the infrastructure: all settings exported as one document and
// imported back (the document, the import's enforce flag and the credentials'
// host kept, in order), the changed vCenter credentials reported, the audit
// database's size on disk, and the audit database options the console reads
// and writes (calls 199, 200, 26, 146, and 43 and 44 when `serveOptions`).
// Stateful where the console writes; a scripted refusal of SetOptions carries
// status 1 and its text. Thread-safe; install it after the model was cleared
// and keep it alive while the model serves.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/rarod-standin/standin-model.h"

namespace rarod_standin {

class CConfigModel {
 public:
  struct SState {
    // What an export answers (the file the console writes holds these bytes).
    std::string document = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<settings version=\"1\"/>\n";
    struct SImport {
      std::wstring vcHost;
      std::string document;
      bool enforce = false;
    };
    std::vector<SImport> imports;
    std::vector<std::wstring> exportHosts;  // the credentials' host of each export
    std::vector<std::wstring> vcChanges;    // the host of each changed vCenter record the console reported
    std::wstring importReport = L"Imported.";
    std::uint64_t dbSize = 3 * 1048576ull + 17;
    bool serveOptions = false;
    std::vector<rarod::option_t> options{{L"AuditDbBackupOn", L"1"},
                                         {L"AuditDbMaxSize", L"2000"},
                                         {L"AuditDbMaxAge", L"90"},
                                         {L"AuditDbBackupPath", L"/var/backups/kelvo"}};
    std::vector<std::vector<rarod::option_t>> optionWrites;
    std::optional<std::string> refuseSetOptions;  // a refusal's text for SetOptions
  };

  CConfigModel();
  void Install(CRarodModel& model);
  SState State() const;
  void SetState(SState state);

 private:
  struct SShared {
    std::mutex lock;
    SState state;
  };
  std::shared_ptr<SShared> m_shared;
};

// The hypervisors with their physical network adapters (each a property: the
// adapter's name and address) and the datastores, as the console's marker
// pages read them (calls 4, 7 and 11); the credentials' host of each call kept.
class CMarkerPagesModel {
 public:
  struct SState {
    std::vector<rarod::target_t> esxes;
    std::vector<rarod::datastore_t> datastores;
    std::vector<std::wstring> askedHosts;  // the credentials' host of each call, in order
  };

  CMarkerPagesModel();
  void Install(CRarodModel& model);
  SState State() const;
  void SetState(SState state);
  // Two hypervisors with two and one adapters, three datastores.
  static SState Sample();

 private:
  struct SShared {
    std::mutex lock;
    SState state;
  };
  std::shared_ptr<SShared> m_shared;
};

}  // namespace rarod_standin
