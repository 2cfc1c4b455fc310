/*
 * Converts policy parameters between protocol text and what dialog controls hold, checks them, and
 * binds policy sets to marker rows. ParamOptions::Parse reads a parameter's options, whose limits
 * then drive the length and number checks. PlanFormSlots and ListParamIndexes pick parameters by
 * kind letter and return indexes into the caller's vector, which are valid while that vector keeps
 * its order. The binding functions gather every decision through the SBindingSteps callbacks
 * before the first call goes out, then either send the calls themselves or hand copied rows to a
 * worker. CPolicyProvider runs its two queries under one mutex.
 */
#include "programs/KelvoAdmin/markers/policy-params.h"

#include <algorithm>
#include <cwctype>

#include "cmid/cmid.h"
#include "console-pages/smarkers-cache.h"

namespace markers {
namespace {

std::wstring Trim(const std::wstring& text) {
  // The kept text is the half-open range [first, last). For all-blank text the first loop ends at
  // last, so the result is empty.
  std::size_t first = 0, last = text.size();
  while (first < last && std::iswspace(static_cast<wint_t>(text[first]))) ++first;
  while (last > first && std::iswspace(static_cast<wint_t>(text[last - 1]))) --last;
  return text.substr(first, last - first);
}

// Leading blanks, a sign and digits, as the C library's conversion reads them.
long LeadingInt(const std::wstring& text) {
  std::size_t i = 0;
  while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i]))) ++i;
  bool negative = false;
  // The index steps over either sign, but only a minus makes the result negative.
  if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
  long value = 0;
  // Reading stops at the first character that is not a digit, so "5x" gives 5 and "x" gives 0.
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    if (value < 100000000000L) value = value * 10 + (text[i] - L'0');
  }
  return negative ? -value : value;
}

// Returns one piece more than there are separators, empty pieces included: "a||b" gives three and
// an empty text gives one empty piece. Callers can therefore rely on at least one piece.
std::vector<std::wstring> SplitAt(const std::wstring& text, wchar_t at) {
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find(at, start);
    parts.push_back(text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
    if (end == std::wstring::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

ParamOptions ParamOptions::Parse(const std::wstring& options) {
  ParamOptions parsed;
  for (const std::wstring& item : SplitAt(options, L'|')) {
    const std::vector<std::wstring> pair = SplitAt(item, L'=');
    // An item without "=" gives one piece and "a=b=c" gives three, so both are skipped. A value
    // can therefore hold neither "=" nor "|".
    if (pair.size() != 2) continue;
    const std::wstring& key = pair[0];
    const std::wstring& value = pair[1];
    // Keys are compared exactly, without trimming: "min = 3" yields the key "min " and changes
    // nothing.
    if (key == L"min") {
      parsed.min = static_cast<int>(LeadingInt(value));
    } else if (key == L"max") {
      parsed.max = static_cast<int>(LeadingInt(value));
    } else if (key == L"minlen") {
      parsed.minlen = static_cast<int>(LeadingInt(value));
    } else if (key == L"maxlen") {
      parsed.maxlen = static_cast<int>(LeadingInt(value));
    } else if (key == L"separator") {
      parsed.separator = value;
    } else if (key == L"value") {
      parsed.value = value;
    }
  }
  return parsed;
}

std::vector<std::wstring> SplitValues(const std::wstring& text, const std::wstring& separator) {
  std::vector<std::wstring> pieces;
  std::wstring current;
  const auto flush = [&] {
    std::wstring piece = Trim(current);
    if (!piece.empty()) pieces.push_back(std::move(piece));
    current.clear();
  };
  for (const wchar_t c : text) {
    // The separator is a set of single characters, not a word to be matched as a whole.
    if (separator.find(c) != std::wstring::npos) {
      flush();
    } else {
      current += c;
    }
  }
  // The last piece has no separator after it, so it is added here.
  flush();
  return pieces;
}

std::vector<std::pair<std::uint32_t, std::wstring>> BitItems(const std::wstring& options) {
  const std::vector<std::wstring> pieces = SplitAt(options, L';');
  std::vector<std::pair<std::uint32_t, std::wstring>> items;
  // Steps over whole pairs; the bound leaves out an odd last piece, and the single empty piece of
  // an empty text.
  for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) {
    const std::wstring bit = Trim(pieces[i]);
    // Digits are checked first because stoul would throw on "x" and would take "-1" as a huge
    // number.
    const bool number = !bit.empty() && bit.size() <= 10 && bit.find_first_not_of(L"0123456789") == std::wstring::npos;
    items.emplace_back(number ? static_cast<std::uint32_t>(std::stoul(bit)) : 0u, pieces[i + 1]);
  }
  return items;
}

bool IsCheckedValue(const std::wstring& value) { return !value.empty() && value != L"0"; }

std::wstring CheckValueText(bool checked) { return checked ? L"1" : L"0"; }

std::wstring NumberValueText(long value) { return std::to_wstring(value); }

std::wstring BitsValueText(const std::vector<std::pair<std::uint32_t, bool>>& items) {
  std::uint32_t bits = 0;
  for (const auto& [bit, checked] : items) {
    // The bits are combined with OR rather than added, so overlapping items 1 and 3 give 3, not 4.
    if (checked) bits |= bit;
  }
  return std::to_wstring(bits);
}

std::wstring JoinValues(const std::vector<std::wstring>& entries, const std::wstring& separator) {
  // Just the first separator character joins the entries: with ",;" they are written "x,y", which
  // SplitValues cuts again with the same separator.
  const std::wstring joint = separator.empty() ? std::wstring(L";") : separator.substr(0, 1);
  std::wstring text;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i != 0) text += joint;
    text += entries[i];
  }
  return text;
}

bool NumberValueAccepted(const std::wstring& text, const ParamOptions& options) {
  const std::wstring t = Trim(text);
  // The length counts after trimming, while CheckNumberText measures the text as typed.
  if (static_cast<int>(t.size()) < options.minlen) return false;
  // Eleven characters leave room for a minus and ten digits.
  if (t.empty() || t.size() > 11) return false;
  const std::size_t digits = (t[0] == L'-') ? 1 : 0;
  if (digits == t.size() || t.find_first_not_of(L"0123456789", digits) != std::wstring::npos) return false;
  const long value = LeadingInt(t);
  // Both bounds are inclusive. With no options min and max are both 0, so 0 is the one number
  // accepted.
  return value >= options.min && value <= options.max;
}

std::optional<SValueRefusal> CheckTextLength(const std::wstring& text, const ParamOptions& options) {
  // The size is made signed so that a negative minlen compares as less than it, not as a huge
  // unsigned number.
  if (static_cast<long>(text.size()) >= options.minlen) return std::nullopt;
  return SValueRefusal{16475, options.minlen, 0};
}

std::optional<SValueRefusal> CheckNumberText(const std::wstring& text, const ParamOptions& options, long* value) {
  // Length comes first and counts blanks too, so a short text is refused with 16475 whatever its
  // characters are.
  if (auto refused = CheckTextLength(text, options)) return refused;
  const std::wstring trimmed = Trim(text);
  std::size_t i = 0;
  if (i < trimmed.size() && (trimmed[i] == L'-' || trimmed[i] == L'+')) ++i;
  // Catches an empty text, a lone sign and more than ten digits. Returning here for empty text
  // also makes trimmed[0] below valid.
  if (i == trimmed.size() || trimmed.size() - i > 10) return SValueRefusal{127, 0, 0};
  long number = 0;
  for (std::size_t k = i; k < trimmed.size(); ++k) {
    if (trimmed[k] < L'0' || trimmed[k] > L'9') return SValueRefusal{127, 0, 0};
    number = number * 10 + (trimmed[k] - L'0');
  }
  if (trimmed[0] == L'-') number = -number;
  if (number < options.min || number > options.max) return SValueRefusal{310, options.min, options.max};
  // Written on acceptance alone, so after a refusal the caller's number is unchanged. Null is
  // allowed when just the verdict matters.
  if (value != nullptr) *value = number;
  return std::nullopt;
}

bool AreParamsValid(const std::vector<rarod::policy_value_t>& params) {
  bool anyS = false, oneS = false;
  for (const auto& param : params) {
    if (param.flag && param.text_b.empty()) return false;
    if (param.id == 'S') {
      anyS = true;
      if (param.text_b == L"1") oneS = true;
    }
  }
  // The 'S' parameters are judged as a group: one "1" among them is enough, and without any 'S'
  // this rule does not apply.
  return !anyS || oneS;
}

bool NeedsListSheet(const rarod::policy_info_t& policy) {
  return std::any_of(policy.values.begin(), policy.values.end(),
                     [](const auto& p) { return p.id == 'E' || p.id == 'L'; });
}

std::vector<std::size_t> ListParamIndexes(const std::vector<rarod::policy_value_t>& params) {
  std::vector<std::size_t> indexes;
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (params[i].id == 'E' || params[i].id == 'L') indexes.push_back(i);
  }
  return indexes;
}

SFormSlots PlanFormSlots(const std::vector<rarod::policy_value_t>& params) {
  SFormSlots plan;
  // The next free slot, which moves on only when something is placed. A 'P' that does not fit
  // leaves it alone, so a later one-slot parameter may still take the last slot.
  int next = 0;
  for (std::size_t i = 0; i < params.size(); ++i) {
    switch (params[i].id) {
      case 'C': case 'S': case 'D': case 'N': case 'T': case 'R':
        if (next < SFormSlots::kSlots) {
          plan.entries.push_back({i, next++, false});
        } else {
          plan.notLaidOut.push_back(i);
        }
        break;
      case 'P':
        // Both slots must be free, so a password is never laid out without its confirmation: with
        // next at 5, 6 < 6 fails and it goes to notLaidOut.
        if (next + 1 < SFormSlots::kSlots) {
          plan.entries.push_back({i, next++, false});
          plan.entries.push_back({i, next++, true});
        } else {
          plan.notLaidOut.push_back(i);
        }
        break;
      case 'G':
        // Tests whether an index has been stored, not its value, so a 'G' at index 0 also counts
        // as the first.
        if (!plan.bits) plan.bits = i;
        break;
      default:
        break;  // list kinds and unknown letters: not this page's
    }
  }
  return plan;
}

std::vector<bool> CheckedBits(const std::wstring& value,
                              const std::vector<std::pair<std::uint32_t, std::wstring>>& items) {
  const std::wstring t = Trim(value);
  const bool number = !t.empty() && t.size() <= 10 && t.find_first_not_of(L"0123456789") == std::wstring::npos;
  const std::uint32_t bits = number ? static_cast<std::uint32_t>(std::stoul(t)) : 0u;
  std::vector<bool> checked;
  // An item of several bits needs all of them: for item 3, value 1 leaves it unchecked and value 7
  // checks it.
  for (const auto& item : items) checked.push_back((bits & item.first) == item.first);
  return checked;
}

CPolicyProvider& CPolicyProvider::Instance() {
  // Created on the first call, once even when threads race, so all callers share the same mutex.
  static CPolicyProvider provider;
  return provider;
}

void CPolicyProvider::DropHiddenGroups(std::vector<rarod::policy_group_info_t>& groups) {
  std::erase_if(groups, [](const auto& g) { return g.id > kLastShownGroup; });
}

void CPolicyProvider::DropHiddenGroups(rarod::policy_groups_t& policies) {
  std::erase_if(policies.groups, [](const auto& g) { return g.id > kLastShownGroup; });
}

void CPolicyProvider::EnumPolicyGroups(std::vector<rarod::policy_group_info_t>& out) {
  // Held across the client call and the filtering, so queries made through this provider run one
  // at a time; the guard also releases it on an exception.
  std::lock_guard guard(m_lock);
  cmidEnumPolicyGroups(&out);
  DropHiddenGroups(out);
}

void CPolicyProvider::GetPolicies(std::uint32_t setId, rarod::policy_groups_t& out) {
  std::lock_guard guard(m_lock);
  cmidGetPolicies(setId, &out);
  DropHiddenGroups(out);
}

bool IsNameTaken(const std::wstring& name, const std::set<std::wstring>& taken) {
  // The set is ordered by the original spelling, so a plain lookup would miss other cases; each
  // entry is folded and compared instead.
  const std::wstring folded = console::FoldObjectKey(name);
  return std::any_of(taken.begin(), taken.end(),
                     [&](const std::wstring& t) { return console::FoldObjectKey(t) == folded; });
}

rarod::smarker_t BindingMarker(const SBindingRow& row) {
  return row.level ? rarod::smarker_t{row.id, 0, -1} : rarod::smarker_t{-1, 0, row.id};
}

// The steps choose and credentials are called without a check and must be set; the others may be
// empty.
BindingOutcome AssignPolicySet(std::vector<SBindingRow*> rows, const SBindingSteps& steps) {
  if (rows.empty()) return BindingOutcome::Unchanged;
  for (const SBindingRow* row : rows) {
    // One default level in the selection stops the whole command before the chooser opens, even if
    // the other rows could be bound.
    if (row->level && row->id == 1000) {
      if (steps.warnDefaultLevel) steps.warnDefaultLevel();
      return BindingOutcome::Unchanged;
    }
  }
  // A current set is offered for a single row only, since several rows may have different ones.
  const std::int32_t preselected = rows.size() == 1 ? rows.front()->policySetId : kNoPolicySet;
  std::optional<SBindingSteps::Chosen> chosen = steps.choose(preselected);
  if (!chosen) return BindingOutcome::Unchanged;
  if (chosen->first == kNoPolicySet) {
    if (!steps.askWizard || !steps.askWizard()) return BindingOutcome::Unchanged;
    chosen = steps.runWizard ? steps.runWizard() : std::nullopt;
    // The wizard cancelled: no set to bind, and nothing to unbind either.
    if (!chosen || chosen->first == kNoPolicySet) return BindingOutcome::Unchanged;
    // Told before the credentials are asked, because the new set exists even if they are then
    // declined.
    if (steps.setsChanged) steps.setsChanged();
  }
  const std::optional<console::SObtainedCreds> obtained = steps.credentials();
  if (!obtained) return BindingOutcome::Unchanged;
  const rarod::creds_t& creds = obtained->creds;
  if (steps.send) {
    std::vector<SBindingRow> bound;
    // The worker gets rows by value, with the new set filled in. The caller's rows stay as they
    // were, and Bound here means handed over, not yet sent.
    for (const SBindingRow* row : rows) bound.push_back({row->level, row->id, chosen->first, chosen->second});
    steps.send(std::move(bound), creds, obtained->tell);
    return BindingOutcome::Bound;
  }
  if (obtained->tell) obtained->tell();
  for (SBindingRow* row : rows) {
    cmidSetSmarkerPolset(creds, BindingMarker(*row), static_cast<unsigned>(chosen->first));
    // The row changes after its call has returned, so if a call throws, that row and the later
    // ones still show their old set.
    row->policySetId = chosen->first;
    row->policySetName = chosen->second;
    if (steps.rowChanged) steps.rowChanged(*row);
  }
  return BindingOutcome::Bound;
}

BindingOutcome ResetPolicySets(std::vector<SBindingRow*> rows, const SBindingSteps& steps) {
  const std::optional<console::SObtainedCreds> obtained = steps.credentials();
  if (!obtained) return BindingOutcome::Unchanged;
  const rarod::creds_t& creds = obtained->creds;
  if (steps.send) {
    std::vector<SBindingRow> unbound;
    for (const SBindingRow* row : rows) unbound.push_back({row->level, row->id, kNoPolicySet, {}});
    steps.send(std::move(unbound), creds, obtained->tell);
    return BindingOutcome::Bound;
  }
  if (obtained->tell) obtained->tell();
  for (SBindingRow* row : rows) {
    // Unbinding uses the same call as binding, with -1 converted to unsigned as the set.
    cmidSetSmarkerPolset(creds, BindingMarker(*row), static_cast<unsigned>(kNoPolicySet));
    row->policySetId = kNoPolicySet;
    row->policySetName.clear();
    if (steps.rowChanged) steps.rowChanged(*row);
  }
  return BindingOutcome::Bound;
}

void SendBindings(const std::vector<SBindingRow>& rows, const rarod::creds_t& creds, std::size_t& sent) {
  sent = 0;
  for (const SBindingRow& row : rows) {
    cmidSetSmarkerPolset(creds, BindingMarker(row), static_cast<unsigned>(row.policySetId));
    // Counted after the call returns: if the third row throws, sent is 2, which is also the index
    // of the failing row. Being a reference, it keeps that count through the exception.
    ++sent;
  }
}

}  // namespace markers
