// CSecurityLevels: the security levels the local authentication service offers a
// user on one server, an ordered map from level id (signed, ascending) to the
// level's name as the service sent it. An index is an entry's 0-based position in
// that order.
//
// One lock serves every instance (created on first use): each operation is atomic
// with respect to the others, a sequence of operations is not. Failures throw
// CObError E_INVALIDARG with the system's text; a failed Fill keeps the list.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace ctrl {

// One level as the levels notification carries it; the name may be absent (a
// level without a name carries the empty name).
struct SLevelRecord {
  std::int32_t id = 0;
  const char* name = nullptr;
};

class CSecurityLevels {
 public:
  static constexpr unsigned kMaxLevels = 5;

  // Replaces the whole list; an id seen twice keeps its first name.
  void Fill(unsigned count, const SLevelRecord* records);
  std::string GetNameByIndex(unsigned index) const;
  std::int32_t GetIdByIndex(unsigned index) const;
  unsigned GetIndexById(std::int32_t id) const;
  unsigned GetCount() const;

 private:
  std::map<std::int32_t, std::string> m_levels;
};

}  // namespace ctrl
