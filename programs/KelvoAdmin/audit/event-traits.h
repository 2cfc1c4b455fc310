// The names of audit events' severities, components and categories, read from
// the management daemon once per process. An event code's top byte is its
// severity (1, 2, 4 or 8) and bits 10 to 23 its category; the component is a
// number of its own. Lookups never fail: an id the cache does not hold gives
// the default text (and severity image 3).
//
// Instance() makes the one cache on first use, on whichever thread asks first
// (under a lock), and it lives until the process ends; asking for it after it
// was destroyed at exit throws std::logic_error "Dead Reference Detected".
// A failed load is shown once and not retried. A worker may read the lists
// ahead (ReadAhead) for the cache the window thread makes.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "rarod/records.h"

namespace admin_audit {

inline constexpr unsigned kUnknownTraitText = 10124;
inline constexpr unsigned kTraitsLoadFailedText = 176;

class CEventTraits {
 public:
  // Reads the lists through cmid (errors shown, never thrown).
  CEventTraits();
  // From lists already read (components, categories).
  CEventTraits(const std::vector<rarod::evt_attr_t>& components, const std::vector<rarod::evt_attr_t>& categories);

  static CEventTraits& Instance();
  // From a worker, before the window thread first asks for Instance(): reads
  // the lists there, so the cache made later takes them (or shows their error)
  // without a call of its own. Nothing once the cache is made or read ahead.
  static void ReadAhead();

  void Load();
  std::wstring GetSeverityName(std::uint32_t code) const;
  int GetSeverityImage(std::uint32_t code) const;
  std::wstring GetCategoryName(std::uint32_t code) const;
  std::wstring GetComponentName(std::uint32_t id) const;
  std::wstring GetDefaultText() const { return m_default; }

 private:
  static void ReportLoadError(const std::exception& e);
  void Fill(const std::vector<rarod::evt_attr_t>& components, const std::vector<rarod::evt_attr_t>& categories);

  std::wstring m_default;
  std::map<std::int32_t, std::wstring> m_components;
  std::map<std::int32_t, std::wstring> m_categories;
};

}  // namespace admin_audit
