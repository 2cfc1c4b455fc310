// What the console's marker dialogs read and write, kept in memory and served
// through a model's handlers: the allowed level and category combinations, the
// conflicts the consistency check reports per virtual machine, and the e-mail
// notification settings with the tests sent. What one call writes the next one
// reads; the model's ordered call log holds the requests as they came.
//
// Thread-safe: one lock over the state; the handlers share it with this object.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/rarod-standin/standin-model.h"

namespace rarod_standin {

class CMarkerDialogsModel {
 public:
  struct SState {
    std::vector<rarod::smarker_pair_t> matrix;
    // Per virtual machine: the conflicts the next check reports (none when absent).
    std::map<std::wstring, std::vector<rarod::smarker_conflict_t>> conflicts;
    rarod::email_settings_t email;
    std::vector<rarod::email_settings_t> testsSent;
    std::string testRefusal;   // when not empty, a test alert is refused with it
    std::string checkRefusal;  // when not empty, a consistency check is refused with it
    std::string emailRefusal;  // when not empty, reading or writing the e-mail settings is refused
  };

  CMarkerDialogsModel();
  void Install(CRarodModel& model);

  SState State() const;
  void SetState(SState state);
  void SetMatrix(std::vector<rarod::smarker_pair_t> matrix);
  void SetConflicts(const std::wstring& vm, std::vector<rarod::smarker_conflict_t> conflicts);
  // The conflicts of every machine resolved: the next checks report none.
  void ResolveConflicts();
  void SetEmail(rarod::email_settings_t email);
  void RefuseTests(std::string text);
  void RefuseChecks(std::string text);
  void RefuseEmail(std::string text);

 private:
  struct SShared {
    mutable std::mutex lock;
    SState state;
  };
  std::shared_ptr<SShared> m_shared;
};

}  // namespace rarod_standin
