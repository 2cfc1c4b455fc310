/*
 * Answers marker questions from three ordered maps filled by Load: levels and categories by id,
 * objects by folded name. Every call that takes an object name folds it before touching the object
 * map, and the queries do so through Find. A held object gives a level id, looked up among the
 * levels, and a category mask, tested against each category. An object not held falls back to
 * level 1000, no categories and the friends mask of the last Load. Adding, updating, removing and
 * renaming change only the object map here; nothing goes back through cmid.
 */
#include "console-pages/smarkers-cache.h"

#include <cwctype>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/format.h"
#include "platform/base/errors.h"

namespace console {

namespace {

// Simple lower-case mapping of the scripts object names are written in. Fixed
// tables, so a process locale (Turkish dotted/dotless i included) changes nothing.
wchar_t FoldChar(wchar_t c) {
  if (c >= L'A' && c <= L'Z') return static_cast<wchar_t>(c + 32);
  if (c < 0x80) return c;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<wchar_t>(c + 32);  // Latin-1
  if (c >= 0x100 && c <= 0x17F) {                                                    // Latin Extended-A
    if (c == 0x130) return L'i';                                                     // capital I with dot
    // In these two runs the capital has the odd code, so Ł (0x141) becomes 0x142; in the rest of
    // the block capitals are even.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2) ? static_cast<wchar_t>(c + 1) : c;
    if (c == 0x178) return 0xFF;
    // 0x138 is a small letter with an even code; without its exclusion the even rule would turn it
    // into 0x139.
    if (c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) return (c % 2) ? c : static_cast<wchar_t>(c + 1);
    return c;
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return static_cast<wchar_t>(c + 32);  // Greek
  if (c >= 0x410 && c <= 0x42F) return static_cast<wchar_t>(c + 32);                // Cyrillic А-Я
  if (c >= 0x400 && c <= 0x40F) return static_cast<wchar_t>(c + 80);                // Ѐ-Џ
  if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F))
    return (c % 2) ? c : static_cast<wchar_t>(c + 1);
  if (c == 0x4C0) return 0x4CF;
  if (c >= 0x4C1 && c <= 0x4CE) return (c % 2) ? static_cast<wchar_t>(c + 1) : c;
  if (c >= 0xFF21 && c <= 0xFF3A) return static_cast<wchar_t>(c + 32);  // full-width Latin
  return c;
}

}  // namespace

std::uint32_t GetPartakerTypeMask(rarod::partaker_type_t type) {
  switch (static_cast<char>(type)) {
    case 'A':
    case 'V': return 0x01;
    case 'E':
    case 'S':
    case 'H': return 0x10;
    default: return 0;
  }
}

std::wstring FoldObjectKey(const std::wstring& name) {
  std::wstring out = name;
  for (wchar_t& c : out) c = FoldChar(c);
  return out;
}

void CSmarkersCache::Clear() {
  m_type = rarod::partaker_type_t::User;
  m_objects.clear();
  m_levels.clear();
  m_categories.clear();
}

// The type and friends mask are set before the first cmid call, so they already describe the new
// type if a call throws. Each answer goes into a local vector first, so a failed call adds nothing
// to its own map.
void CSmarkersCache::Load(rarod::partaker_type_t type) {
  Clear();
  m_type = type;
  m_friendsMask = GetPartakerTypeMask(type);
  std::vector<rarod::smarker_info_t> levels;
  cmidEnumSmarkerLevels(&levels);
  for (const auto& l : levels) m_levels.emplace(static_cast<std::uint32_t>(l.id), l);
  std::vector<rarod::smarker_info_t> categories;
  cmidEnumSmarkerCategories(&categories);
  for (const auto& c : categories) m_categories.emplace(static_cast<std::uint32_t>(c.id), c);
  std::vector<rarod::partaker_t> objects;
  cmidGetObjectsSmarkers(type, &objects);
  for (const auto& o : objects) m_objects.emplace(FoldObjectKey(o.object), o);
}

// The pointer leads into the map's own entry and is good only until that entry is removed or the
// cache is cleared or loaded again.
const rarod::partaker_t* CSmarkersCache::Find(const std::wstring& name) const {
  const auto it = m_objects.find(FoldObjectKey(name));
  return it == m_objects.end() ? nullptr : &it->second;
}

std::uint32_t CSmarkersCache::GetObjectSmarkerLevelId(const std::wstring& name) const {
  const auto* o = Find(name);
  return o ? static_cast<std::uint32_t>(o->level) : kDefaultLevel;
}

std::wstring CSmarkersCache::GetObjectSmarkerLevelName(const std::wstring& name) const {
  const auto* o = Find(name);
  // GetDefaultLevel does not throw when level 1000 is missing, so an object not held may get an
  // empty name.
  if (!o) return GetDefaultLevel().name;
  return GetObjectSmarkerLevelName(static_cast<std::uint32_t>(o->level));
}

std::wstring CSmarkersCache::GetObjectSmarkerLevelName(std::uint32_t levelId) const {
  const auto it = m_levels.find(levelId);
  if (it == m_levels.end())
    ob::ThrowError(E_FAIL, ob_str::Format("Unknown hierarchy security marker id %d.", static_cast<std::int32_t>(levelId)), OB_WHERE);
  return it->second.name;
}

rarod::smarker_info_t CSmarkersCache::GetDefaultLevel() const {
  const auto it = m_levels.find(kDefaultLevel);
  if (it != m_levels.end()) return it->second;
  rarod::smarker_info_t none{};
  none.id = static_cast<std::int32_t>(kDefaultLevel);
  return none;
}

// An id may carry several bits and matches only when the mask has them all: mask 3 takes ids 1 and
// 2 but not 6. The map's order makes the result run from low id to high.
template <typename Take>
void CSmarkersCache::ForEachCategory(std::uint32_t mask, Take take) const {
  for (const auto& [id, info] : m_categories)
    if ((mask & id) == id) take(info);
}

std::vector<std::uint32_t> CSmarkersCache::GetSmarkerCategoryColors(std::uint32_t mask) const {
  std::vector<std::uint32_t> out;
  ForEachCategory(mask, [&](const rarod::smarker_info_t& c) { out.push_back(static_cast<std::uint32_t>(c.color)); });
  return out;
}

std::vector<std::uint32_t> CSmarkersCache::GetObjectSmarkerCategoryColors(const std::wstring& name) const {
  const auto* o = Find(name);
  return o ? GetSmarkerCategoryColors(static_cast<std::uint32_t>(o->categories)) : std::vector<std::uint32_t>{};
}

std::wstring CSmarkersCache::GetSmarkerCategoriesText(std::uint32_t mask) const {
  std::wstring out;
  ForEachCategory(mask, [&](const rarod::smarker_info_t& c) {
    if (!out.empty()) out += L"; ";
    out += c.name;
  });
  return out;
}

std::wstring CSmarkersCache::GetObjectSmarkerCategoriesText(const std::wstring& name) const {
  const auto* o = Find(name);
  return o ? GetSmarkerCategoriesText(static_cast<std::uint32_t>(o->categories)) : std::wstring();
}

std::uint32_t CSmarkersCache::GetObjectFriends(const std::wstring& name) const {
  const auto* o = Find(name);
  return o ? static_cast<std::uint32_t>(o->friends) : m_friendsMask;
}

void CSmarkersCache::AddObject(const std::wstring& name) {
  const std::wstring key = FoldObjectKey(name);
  if (m_objects.contains(key)) return;
  // Friends is not set from m_friendsMask, so adding an object can change its GetObjectFriends
  // answer from the type's bit to 0.
  rarod::partaker_t o{};
  o.object = key;
  o.type = m_type;
  o.level = static_cast<std::int32_t>(kDefaultLevel);
  m_objects.emplace(key, o);
}

void CSmarkersCache::UpdateObjectSmarker(const std::wstring& name, std::uint32_t level, std::uint32_t friends,
                                         std::uint32_t categories) {
  const std::wstring key = FoldObjectKey(name);
  auto [it, inserted] = m_objects.try_emplace(key);
  // Only a new entry needs its name and type; one that came from Load keeps the spelling it was
  // delivered with.
  if (inserted) {
    it->second.object = key;
    it->second.type = m_type;
  }
  it->second.level = static_cast<std::int32_t>(level);
  it->second.friends = static_cast<std::int32_t>(friends);
  it->second.categories = static_cast<std::int32_t>(categories);
}

bool CSmarkersCache::RemoveObject(const std::wstring& name) { return m_objects.erase(FoldObjectKey(name)) > 0; }

bool CSmarkersCache::RenameObject(const std::wstring& oldName, const std::wstring& newName) {
  auto it = m_objects.find(FoldObjectKey(oldName));
  if (it == m_objects.end()) return false;
  // The marker is copied before the erase destroys it. Erasing before inserting also keeps a
  // rename that changes only case, such as "Abc" to "ABC", from deleting its own result, since
  // both names give one key.
  rarod::partaker_t marker = it->second;
  m_objects.erase(it);
  marker.object = FoldObjectKey(newName);
  m_objects.insert_or_assign(marker.object, marker);
  return true;
}

}  // namespace console
