// The audit settings a management daemon keeps, in memory, served through a
// model's handlers over the daemon's own calls: the names of event components,
// categories and severities; every event kind with its suppression and its SNMP,
// e-mail and syslog delivery; the events that cannot be suppressed; the SNMP
// notification settings; and the cut-off of the last clearing of events.
// What one call writes the next one reads: a suppression list marks exactly its
// events suppressed (an unsuppressable one stays recorded and is answered back),
// each delivery list sets its channel on exactly its events.
//
// Tests seed it with SetState and read it back with State(); a test can make the
// n-th call of an id refused (FailCall: status 1 and the text). Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/rarod-standin/standin-model.h"

namespace rarod_standin {

class CAuditModel {
 public:
  struct SState {
    std::vector<rarod::evt_attr_t> components, categories, severities;
    std::vector<rarod::suppressed_record_t> events;
    std::set<std::uint32_t> unsuppressable;
    rarod::snmp_settings_t snmp;
    std::optional<std::uint64_t> clearedBefore;  // the last ClearEvents' cut-off
  };

  CAuditModel();
  void Install(CRarodModel& model);
  SState State() const;
  void SetState(SState state);
  // The n-th (1-based) call of the id from now on is refused with the text.
  void FailCall(CallId id, std::size_t nth, const std::string& text);

 private:
  struct SShared;
  std::shared_ptr<SShared> m_shared;
};

}  // namespace rarod_standin
