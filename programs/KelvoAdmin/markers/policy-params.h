// The policies of a policy set as the console edits them: the parameter kinds
// and their value texts, the options text of a parameter, the completeness
// check, the one shared source of policy groups (groups above 100 are never
// shown), and the binding of a policy set to marker levels and categories.
//
// Record fields (the protocol's generic names): a policy is policy_info_t with
// name = its identifier, text_b = its name, text_c = its description, flag =
// switched on, values = its parameters; a parameter is policy_value_t with id =
// its kind (an ASCII letter), text_a = name, text_b = value, text_c = label,
// flag = required, text_d = options.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "console-pages/obtained-creds.h"
#include "rarod/records.h"

namespace markers {

// The constraints and choices of a parameter: "key=value" items separated by
// "|"; a later key replaces an earlier one; other items are ignored.
struct ParamOptions {
  int min = 0;
  int max = 0;
  int minlen = 0;
  int maxlen = 0;
  std::wstring separator = L";";
  std::wstring value;

  static ParamOptions Parse(const std::wstring& options);
};

// The pieces of a list value split at any of the separator's characters,
// trimmed of white space, empty pieces dropped.
std::vector<std::wstring> SplitValues(const std::wstring& text, const std::wstring& separator);
// The items of a 'G' (bit mask) parameter: ";"-separated pairs, bit first (not
// a number reads as 0), text second; an odd last piece is dropped.
std::vector<std::pair<std::uint32_t, std::wstring>> BitItems(const std::wstring& options);
// A check box value: checked unless "0" or empty.
bool IsCheckedValue(const std::wstring& value);

// The value text of each kind, written from what a control holds.
std::wstring CheckValueText(bool checked);                        // 'C', 'S', 'D'
std::wstring NumberValueText(long value);                          // 'N'
std::wstring BitsValueText(const std::vector<std::pair<std::uint32_t, bool>>& items);  // 'G'
std::wstring JoinValues(const std::vector<std::wstring>& entries, const std::wstring& separator);  // 'E', 'L'
// Whether an 'N' text is a whole number within the options' range and length.
bool NumberValueAccepted(const std::wstring& text, const ParamOptions& options);

// The form's typed checks of one text; nullopt when it is accepted, else the
// message (16475 too short: minlen; 127 not a whole number; 310 out of range: min,
// max) with its numbers.
struct SValueRefusal {
  unsigned message = 0;
  int first = 0;
  int second = 0;
  bool operator==(const SValueRefusal&) const = default;
};
std::optional<SValueRefusal> CheckTextLength(const std::wstring& text, const ParamOptions& options);
// A number: the length, then a signed whole number (blanks around allowed, as a
// dialog reads it), then the range; `value` the number read.
std::optional<SValueRefusal> CheckNumberText(const std::wstring& text, const ParamOptions& options, long* value);

// Complete unless a required value is empty; with 'S' parameters, only when
// one of them is "1".
bool AreParamsValid(const std::vector<rarod::policy_value_t>& params);
// Whether a policy is edited in the list sheet (it has an 'E' or 'L' parameter).
bool NeedsListSheet(const rarod::policy_info_t& policy);

// The list page's groups: each list parameter ('E', 'L') by its own index, in
// order (group one, group two, ...). Each shows and saves its own value.
std::vector<std::size_t> ListParamIndexes(const std::vector<rarod::policy_value_t>& params);

// Where the form page puts each scalar parameter: six slots, in order; a 'P'
// parameter takes two (the password and its confirmation), a 'G' parameter none
// (the first one is shown as a list of check boxes below). A parameter that no
// longer fits is not laid out: the page says it cannot edit it and leaves its
// value as it is, rather than reaching for a slot the page does not have.
struct SFormSlots {
  static constexpr int kSlots = 6;
  struct Entry {
    std::size_t param;
    int slot;  // 0-5
    bool confirmation;
  };
  std::vector<Entry> entries;
  std::optional<std::size_t> bits;         // the 'G' parameter shown
  std::vector<std::size_t> notLaidOut;    // scalar parameters that did not fit
};
SFormSlots PlanFormSlots(const std::vector<rarod::policy_value_t>& params);
// The 'G' items checked by a value (decimal; not a number is 0): those whose
// bits are all in it.
std::vector<bool> CheckedBits(const std::wstring& value, const std::vector<std::pair<std::uint32_t, std::wstring>>& items);

class CPolicyProvider {
 public:
  static constexpr std::int32_t kLastShownGroup = 100;
  static CPolicyProvider& Instance();
  void EnumPolicyGroups(std::vector<rarod::policy_group_info_t>& out);
  // The set's policies; the groups above 100 are dropped, their policies kept.
  void GetPolicies(std::uint32_t setId, rarod::policy_groups_t& out);
  static void DropHiddenGroups(std::vector<rarod::policy_group_info_t>& groups);
  static void DropHiddenGroups(rarod::policy_groups_t& policies);

 private:
  std::mutex m_lock;
};

// Names a dialog refuses, compared case-insensitively by the console's one
// fixed folding (the same under any locale).
bool IsNameTaken(const std::wstring& name, const std::set<std::wstring>& taken);

// ---- Binding policy sets to levels and categories

struct SBindingRow {
  bool level = false;  // a level, else a category
  std::int32_t id = 0;
  std::int32_t policySetId = -1;
  std::wstring policySetName;
};

// The marker that names one level (level, 0, -1) or one category (-1, 0, bit).
rarod::smarker_t BindingMarker(const SBindingRow& row);

inline constexpr std::int32_t kNoPolicySet = -1;

struct SBindingSteps {
  using Chosen = std::pair<std::int32_t, std::wstring>;
  // The chooser with a preselected set (-1: none); nullopt when cancelled,
  // id -1 when it was closed with nothing chosen.
  std::function<std::optional<Chosen>(std::int32_t preselected)> choose;
  // Asked when nothing was chosen: create a set with the wizard?
  std::function<bool()> askWizard;
  // The wizard: the set it created, nullopt when cancelled.
  std::function<std::optional<Chosen>()> runWizard;
  std::function<void()> setsChanged;  // the sets page is told of a new set
  // The stored credentials, asked on the window thread; nullopt: declined.
  // The news of credentials just asked is made before the bindings go.
  std::function<std::optional<console::SObtainedCreds>()> credentials;
  std::function<void()> warnDefaultLevel;  // level 1000 takes no policy set
  std::function<void(const SBindingRow&)> rowChanged;
  // When given, the calls are left to it (the page's worker): the rows with the
  // set they take, in order, the credentials and their news (empty: none);
  // it makes the news, sends them through SendBindings and tells rowChanged
  // itself. Without it they are sent at once.
  std::function<void(std::vector<SBindingRow> rows, const rarod::creds_t& creds, std::function<void()> news)> send;
};

enum class BindingOutcome { Unchanged, Bound, Failed };

// Binds the chosen (or newly created) set to every row, in order, through
// cmidSetSmarkerPolset. Ends with nothing sent when the chooser, the question,
// the wizard or the credentials are declined: a set that was neither chosen
// nor created never unbinds the rows. A failing call leaves the rows before it
// bound and rethrows.
BindingOutcome AssignPolicySet(std::vector<SBindingRow*> rows, const SBindingSteps& steps);
// Unbinds every row (set -1) after the credentials.
BindingOutcome ResetPolicySets(std::vector<SBindingRow*> rows, const SBindingSteps& steps);
// Sends each row's set (cmidSetSmarkerPolset), in order; `sent` counts the rows
// bound before a failing call, which rethrows.
void SendBindings(const std::vector<SBindingRow>& rows, const rarod::creds_t& creds, std::size_t& sent);

}  // namespace markers
