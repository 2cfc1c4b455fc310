// Copies the security settings of one authentication server (the source) to
// others (the targets) through the management client library: directory
// principals, marker categories and levels with the markers of objects, and
// policy sets with their links to markers.
//
// One CfgSync is one management connection to one server plus what a write to
// that server learns (the category map, the principals it added). The process
// has one management connection: every new CfgSync replaces it, so only the one
// made last may be used; make, use and destroy one at a time, on one thread.
// Every operation throws what the management calls throw (std::runtime_error for
// a refusal by the server, CObError otherwise), except Set, which turns the
// failures of single objects and of the target's lists into Failed lines.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rarod/calls.h"
#include "rarod/records.h"

namespace cfgsync {

// The kinds of settings, a mask; also the report's sections.
enum SyncKinds : unsigned {
  AdAccounts = 0x1,       // directory principals with their privileges
  SecurityMarkers = 0x2,  // categories, levels, markers of objects
  PolicySets = 0x4,       // policy sets and their links to markers
  AllKinds = 0x7,
};

enum SyncOutcome : std::int32_t { Done = 0, Existing = 1, Failed = 2 };

enum SyncObjectKind : std::int32_t {
  CategoryList = 1,
  Category = 2,
  LevelList = 3,
  Level = 4,
  ObjectMarker = 5,
  PolicySetList = 6,
  PolicySet = 7,
  PolicySetPolicies = 8,
  PolicySetLink = 9,
  PrincipalList = 10,
  Principal = 11,
};

// Existing lines: what became of the object on the target.
enum SyncDetail : std::int32_t { LeftAsItWas = 0, AlreadyEqual = 1, Updated = 2 };

// One marker a policy set is assigned to on the source. `color` is the
// category's colour, or -1 for a level.
struct MarkerLink {
  std::uint32_t id = 0;
  std::wstring name;
  std::wstring description;
  std::int32_t color = -1;
  bool operator==(const MarkerLink&) const = default;
};

// One policy set as carried from the source: its record, its policies (the
// policies of the always-off list switched off) and the markers it is linked to,
// levels first.
struct PolicySetEntry {
  rarod::policy_set_t set;
  std::vector<rarod::policy_info_t> policies;
  std::vector<MarkerLink> links;
  bool operator==(const PolicySetEntry&) const = default;
};

struct CfgSettings {
  std::vector<rarod::user_info_t> principals{};
  std::vector<rarod::smarker_info_t> categories{};
  std::vector<rarod::smarker_info_t> levels{};
  std::vector<rarod::partaker_t> partakers{};
  std::vector<PolicySetEntry> policies{};
  bool operator==(const CfgSettings&) const = default;
};

// One line of the report. Failed lines always carry an error text.
struct SyncResult {
  std::int32_t outcome = Done;
  std::int32_t scope = 0;
  std::int32_t kind = 0;
  std::wstring object;
  std::int32_t detail = 0;
  std::wstring error;
  bool operator==(const SyncResult&) const = default;
};

// The automatic switching of a reservation pair to its backup server, kept as
// server options: "EnableAutoFailover" ("1" on, any other text off; "0" when
// absent), "FmPollingInterval" (seconds; "300") and
// "FmFailedAttemptsBeforeFailover" ("2"). A number is the unsigned decimal at
// the start of the value; one that is missing or does not fit 32 bits reads 0.
struct FailoverSettings {
  bool enabled = false;
  std::uint32_t pollingInterval = 0;
  std::uint32_t failedAttempts = 0;
  bool operator==(const FailoverSettings&) const = default;
};

// The three option names, in the order they are asked for.
std::vector<std::wstring> FailoverOptionNames();
// The record from the options a server returned (the first of a name counts).
FailoverSettings ParseFailoverOptions(const std::vector<rarod::option_t>& options);
// The four options a save writes, in order; "FmForceSwitchRoles" always "0".
std::vector<rarod::option_t> FormatFailoverOptions(const FailoverSettings& settings);

class CfgSrvClient;

class CfgSync {
 public:
  // The connection the process has open already (its caller connected it).
  struct UseOpenConnection {};

  // Through the authentication service instance with this identifier: the
  // daemon it names, without credentials.
  explicit CfgSync(const std::wstring& instance);
  // On this computer's daemon (an empty host, a loopback name or one of this
  // computer's names) or, for any other host, on that host at the local
  // daemon's port under the local service principal moved to that host; with
  // the logon session's Kerberos tickets (empty user) or the user and password.
  explicit CfgSync(const rarod::creds_t& local);
  explicit CfgSync(UseOpenConnection);
  ~CfgSync();
  CfgSync(const CfgSync&) = delete;
  CfgSync& operator=(const CfgSync&) = delete;

  // The record of the principal the connection runs under.
  rarod::user_info_t GetCurrentUserInfo();
  // The settings of the kinds in the mask; any failure leaves it.
  CfgSettings Get(unsigned kinds);
  // Writes every non-empty list: principals, categories, levels, policy sets,
  // markers of objects, in this order; the lines in the same order.
  std::vector<SyncResult> Set(const CfgSettings& settings, bool overwrite);

  // The reservation pair's switching options, through the process's
  // connection; failures pass.
  FailoverSettings GetFailoverSettings();
  void SetFailoverSettings(const FailoverSettings& settings);

 private:
  std::unique_ptr<CfgSrvClient> m_client;
};

}  // namespace cfgsync
