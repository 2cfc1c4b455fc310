/*
 * Turns the numbers carried by an audit event into display names and an image index. Component and
 * category names come from lists fetched through cmid and kept in two maps, while severities use a
 * fixed table, so they still resolve after a failed fetch. The lists reach the cache in one of two
 * ways: the constructor fetches them itself, or it takes what ReadAhead left in a process-wide
 * state. One mutex guards that state, and it covers the flags and the hand-over but not the fetch.
 */
#include "audit/event-traits.h"

#include <exception>
#include <mutex>
#include <stdexcept>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/log/error-line.h"
#include "commonlib/log/logger.h"
#include "commonlib/singleton.h"
#include "commonlib/utf8.h"
#include "console-pages/general-page.h"
#include "controls/wizard.h"

namespace admin_audit {

namespace {

struct SSeverity {
  std::uint32_t value;
  int image;
  unsigned text;
};
constexpr SSeverity kSeverities[] = {{1, 0, 10128}, {2, 1, 10125}, {4, 2, 10126}, {8, 3, 10127}};

// The top byte must equal a table value; it is not tested bit by bit. 0x04000000 gives 4 and the
// third row, while 0x03000000 gives 3, which no row has, so the result is null.
const SSeverity* FindSeverity(std::uint32_t code) {
  for (const auto& s : kSeverities)
    if (s.value == (code >> 24)) return &s;
  return nullptr;
}

using TraitsHolder = ob::TSingleton<CEventTraits, ob::AfterExit::kThrow>;

// The lists a worker read ahead for the cache, or what the read threw.
struct SReadAhead {
  std::mutex lock;
  bool made = false;  // the cache exists: nothing to read ahead
  bool reading = false;
  // Set in the same locked step as the lists and the error, so true means the outcome of a read is
  // ready to take.
  bool read = false;
  std::vector<rarod::evt_attr_t> components, categories;
  std::exception_ptr error;
};
SReadAhead& ReadAheadState() {
  static SReadAhead* state = new SReadAhead();  // outlives the cache at exit
  return *state;
}

std::vector<rarod::evt_attr_t> ReadLists(std::vector<rarod::evt_attr_t>& categories) {
  ob_log::Info("Retrieving audit event traits.");
  std::vector<rarod::evt_attr_t> components, severities;
  // The one call fills three lists; the severities are only counted in the log line below.
  cmidGetEventTraits(&components, &categories, &severities);
  ob_log::InfoFormat("Completed. Retrieved severities: '%d', components: '%d', categories: '%d'.",
                     static_cast<int>(severities.size()), static_cast<int>(components.size()),
                     static_cast<int>(categories.size()));
  return components;
}

}  // namespace

CEventTraits::CEventTraits() : m_default(ob_ctl::LoadUiString(kUnknownTraitText)) {
  SReadAhead& ahead = ReadAheadState();
  std::unique_lock<std::mutex> guard(ahead.lock);
  // Set before the lock is released, so a ReadAhead still fetching sees it and drops its result.
  ahead.made = true;
  if (!ahead.read) {  // (a read ahead still out is left to end on its own)
    guard.unlock();
    Load();
    return;
  }
  // Taken under the lock, so that filling the maps can run after it is released.
  const auto components = std::move(ahead.components);
  const auto categories = std::move(ahead.categories);
  const std::exception_ptr error = ahead.error;
  guard.unlock();
  if (!error) {
    Fill(components, categories);
    return;
  }
  try {
    // An exception_ptr cannot be inspected directly; throwing it again gives the std::exception
    // that the report needs.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    ReportLoadError(e);
  }
}

void CEventTraits::ReadAhead() {
  SReadAhead& ahead = ReadAheadState();
  {
    std::lock_guard<std::mutex> guard(ahead.lock);
    if (ahead.made || ahead.read || ahead.reading) return;
    ahead.reading = true;
  }
  // Read without the lock: a cache made meanwhile reads for itself and never
  // waits here.
  std::vector<rarod::evt_attr_t> components, categories;
  std::exception_ptr error;
  try {
    components = ReadLists(categories);
  } catch (...) {
    // Kept instead of thrown, so the worker goes on and the constructor reports the error later.
    error = std::current_exception();
  }
  std::lock_guard<std::mutex> guard(ahead.lock);
  ahead.reading = false;
  if (ahead.made) return;
  ahead.components = std::move(components);
  ahead.categories = std::move(categories);
  ahead.error = error;
  ahead.read = true;
}

void CEventTraits::ReportLoadError(const std::exception& e) {
  ob_log::LogError(e, "event traits");
  console::ReportPageError(
      nullptr, std::runtime_error(ToUtf8(ob_ctl::LoadUiString(kTraitsLoadFailedText)) + "\n" + ob::GetExceptionText(e)));
}

CEventTraits::CEventTraits(const std::vector<rarod::evt_attr_t>& components,
                           const std::vector<rarod::evt_attr_t>& categories)
    : m_default(ob_ctl::LoadUiString(kUnknownTraitText)) {
  Fill(components, categories);
}

CEventTraits& CEventTraits::Instance() { return TraitsHolder::Instance(); }

void CEventTraits::Fill(const std::vector<rarod::evt_attr_t>& components,
                        const std::vector<rarod::evt_attr_t>& categories) {
  // emplace keeps the first name of an id that comes twice.
  for (const auto& c : components) m_components.emplace(c.id, c.name);
  for (const auto& c : categories) m_categories.emplace(c.id, c.name);
}

void CEventTraits::Load() {
  try {
    std::vector<rarod::evt_attr_t> categories;
    const auto components = ReadLists(categories);
    Fill(components, categories);
  } catch (const std::exception& e) {
    ReportLoadError(e);
  }
}

std::wstring CEventTraits::GetSeverityName(std::uint32_t code) const {
  const SSeverity* s = FindSeverity(code);
  return s ? ob_ctl::LoadUiString(s->text) : m_default;
}

int CEventTraits::GetSeverityImage(std::uint32_t code) const {
  const SSeverity* s = FindSeverity(code);
  return s ? s->image : 3;
}

std::wstring CEventTraits::GetCategoryName(std::uint32_t code) const {
  // The shift drops the ten low bits and the mask then drops the severity. 0x0200FFFF shifted is
  // 0x803F, and masked it is 0x3F, category 63.
  const auto it = m_categories.find(static_cast<std::int32_t>((code >> 10) & 0x3FFF));
  return it == m_categories.end() ? m_default : it->second;
}

std::wstring CEventTraits::GetComponentName(std::uint32_t id) const {
  const auto it = m_components.find(static_cast<std::int32_t>(id));
  return it == m_components.end() ? m_default : it->second;
}

}  // namespace admin_audit
