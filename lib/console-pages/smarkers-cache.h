// The console's copy of the security markers of one kind of object (one partaker
// type): the marker levels, the categories and every object's marker, filled
// from the management daemon by Load and read by the pages' marker columns.
//
// A plain value object owned by one page or dialog: no lock, no thread of its
// own. Object names are keys folded to lower case by one fixed, locale-free rule
// (the same whatever the process's locale: "I" is always "i"), so lookups are
// case-insensitive for every script the rule folds (Latin, Cyrillic, Greek, ...).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "rarod/records.h"

namespace console {

// The friends bit of a partaker type: 0x01 for 'A' and 'V', 0x10 for 'E', 'S'
// and 'H', 0 for any other type.
std::uint32_t GetPartakerTypeMask(rarod::partaker_type_t type);

// The fold of the cache's keys: simple lower-case mapping per character,
// independent of the process's locale.
std::wstring FoldObjectKey(const std::wstring& name);

class CSmarkersCache {
 public:
  static constexpr std::uint32_t kDefaultLevel = 1000;

  CSmarkersCache() = default;

  // Type back to 'U'; objects, levels and categories emptied (the friends mask
  // keeps its value until the next Load).
  void Clear();
  // Clear, then the levels, the categories and the type's object markers through
  // cmid. A failing call throws what cmid throws; the cache keeps what was
  // inserted before. The first record of an id or key wins.
  void Load(rarod::partaker_type_t type);

  std::uint32_t GetObjectSmarkerLevelId(const std::wstring& name) const;
  // The object's level name; an object not held gets the default level's name.
  // A level id not among the levels throws CObError E_FAIL "Unknown hierarchy
  // security marker id %d.".
  std::wstring GetObjectSmarkerLevelName(const std::wstring& name) const;
  std::wstring GetObjectSmarkerLevelName(std::uint32_t levelId) const;
  // Level 1000; when the server reported none, a record with id 1000 and empty
  // texts.
  rarod::smarker_info_t GetDefaultLevel() const;

  std::vector<std::uint32_t> GetObjectSmarkerCategoryColors(const std::wstring& name) const;
  std::vector<std::uint32_t> GetSmarkerCategoryColors(std::uint32_t mask) const;
  std::wstring GetObjectSmarkerCategoriesText(const std::wstring& name) const;
  std::wstring GetSmarkerCategoriesText(std::uint32_t mask) const;
  // The object's friends value; the type's friends bit for an object not held.
  std::uint32_t GetObjectFriends(const std::wstring& name) const;

  // Inserts an object with the default marker unless it is held.
  void AddObject(const std::wstring& name);
  // Overwrites the object's marker, or inserts it with this marker.
  void UpdateObjectSmarker(const std::wstring& name, std::uint32_t level, std::uint32_t friends,
                           std::uint32_t categories);
  // Removes the object when held; whether it was.
  bool RemoveObject(const std::wstring& name);
  // Moves the object's marker (level, friends, categories) to a new name; the
  // marker held under the new name, if any, is replaced. False (nothing done)
  // when the old name is not held.
  bool RenameObject(const std::wstring& oldName, const std::wstring& newName);

  rarod::partaker_type_t PartakerType() const { return m_type; }
  std::size_t ObjectCount() const { return m_objects.size(); }

 private:
  const rarod::partaker_t* Find(const std::wstring& name) const;
  template <typename Take>
  void ForEachCategory(std::uint32_t mask, Take take) const;

  std::map<std::uint32_t, rarod::smarker_info_t> m_levels;
  std::map<std::uint32_t, rarod::smarker_info_t> m_categories;
  rarod::partaker_type_t m_type = rarod::partaker_type_t::User;
  std::uint32_t m_friendsMask = 0;
  std::map<std::wstring, rarod::partaker_t> m_objects;
};

}  // namespace console
