/*
 * Keeps marker levels and categories, object markers, protected servers and principals in memory
 * and answers the calls that read and change them. Install binds each call to a small function
 * that runs on one shared state under one lock, so a change is complete before the next call sees
 * it. Lookups are linear searches by name or id, except for markers and passwords, which are kept
 * in maps. The list of principals and the password map are separate and must be changed together.
 */
#include "tools/rarod-standin/standin-directory.h"

#include <algorithm>

namespace rarod_standin {

namespace {

// Takes the list by non-const reference so that the iterator can be used to overwrite or erase the
// entry found.
template <typename List, typename Pred>
auto FindIn(List& list, Pred pred) {
  return std::find_if(list.begin(), list.end(), pred);
}

// "*" lists all; "abc*" the names that start with abc; any other mask one name.
bool MatchesMask(const std::wstring& name, const std::wstring& mask) {
  // Compares only the part before the star: "al*" checks two characters, and "*" checks none and
  // so accepts every name. A name shorter than the prefix is compared whole and does not match.
  if (!mask.empty() && mask.back() == L'*') return name.compare(0, mask.size() - 1, mask, 0, mask.size() - 1) == 0;
  return name == mask;
}

}  // namespace

CDirectoryModel::CDirectoryModel() : m_shared(std::make_shared<SShared>()) {}

CDirectoryModel::SState CDirectoryModel::State() const {
  std::lock_guard<std::mutex> guard(m_shared->lock);
  return m_shared->state;
}

void CDirectoryModel::SetState(SState state) {
  std::lock_guard<std::mutex> guard(m_shared->lock);
  m_shared->state = std::move(state);
}

void CDirectoryModel::Install(CRarodModel& model) {
  // Captured by the handlers in place of this object, so the state stays alive as long as any of
  // them does.
  const std::shared_ptr<SShared> shared = m_shared;
  // Runs a step on the state under its lock.
  const auto with = [shared](auto step) {
    std::lock_guard<std::mutex> guard(shared->lock);
    return step(shared->state);
  };

  // ---- Levels and categories
  model.SetHandler<CallId::EnumSmarkerLevels>([with](const auto&) {
    return with([](SState& s) { return std::make_tuple(s.levels); });
  });
  model.SetHandler<CallId::EnumSmarkerLevelsEx>([with](const auto&) {
    return with([](SState& s) { return std::make_tuple(s.levels); });
  });
  model.SetHandler<CallId::EnumSmarkerCategories>([with](const auto&) {
    return with([](SState& s) { return std::make_tuple(s.categories); });
  });
  // The id sent by the caller is ignored: the new category gets the lowest single bit that no
  // category uses, and that bit is the answer. With 1, 2 and 8 taken, it gets 4.
  model.SetHandler<CallId::CreateSmarkerCategory>([with](const auto& request) {
    return with([&](SState& s) {
      rarod::smarker_info_t category = std::get<0>(request);
      if (FindIn(s.categories, [&](const auto& c) { return c.name == category.name; }) != s.categories.end()) {
        // Here and below, the code relies on Refuse not returning; in other handlers the next line
        // uses the iterator that was just found to be at the end.
        Refuse("category exists");
      }
      std::uint32_t bit = 1;
      // Shifting past the top bit gives 0, which ends the loop once all 32 bits are taken. Ids are
      // compared as unsigned because the top bit makes the signed id negative.
      while (bit != 0 && FindIn(s.categories, [&](const auto& c) { return static_cast<std::uint32_t>(c.id) == bit; }) !=
                             s.categories.end()) {
        bit <<= 1;
      }
      if (bit == 0) Refuse("no free category");
      category.id = static_cast<std::int32_t>(bit);
      s.categories.push_back(category);
      return std::make_tuple(bit);
    });
  });
  model.SetHandler<CallId::DeleteSmarkerCategory>([with](const auto& request) {
    return with([&](SState& s) {
      const auto found = FindIn(s.categories, [&](const auto& c) {
        return static_cast<std::uint32_t>(c.id) == std::get<0>(request);
      });
      if (found == s.categories.end()) Refuse("no such category");
      // Markers are not touched: an object keeps the bit in its categories, and the next category
      // created may be given the same bit.
      s.categories.erase(found);
      return std::tuple<>();
    });
  });
  // Builds the handler for either list; the member pointer selects which one is searched. The
  // entry is found by id and replaced whole, so the caller must send every field, not only the
  // changed ones.
  const auto update = [with](std::vector<rarod::smarker_info_t> SState::*list, const char* missing) {
    return [with, list, missing](const auto& request) {
      return with([&](SState& s) {
        const rarod::smarker_info_t& changed = std::get<0>(request);
        const auto found = FindIn(s.*list, [&](const auto& entry) { return entry.id == changed.id; });
        if (found == (s.*list).end()) Refuse(missing);
        *found = changed;
        return std::tuple<>();
      });
    };
  };
  model.SetHandler<CallId::UpdateSmarkerCategory>(update(&SState::categories, "no such category"));
  model.SetHandler<CallId::UpdateSmarkerLevelDetails>(update(&SState::levels, "no such level"));

  // ---- Markers of objects
  model.SetHandler<CallId::GetObjectsSmarkers>([with](const auto& request) {
    return with([&](SState& s) {
      std::vector<rarod::partaker_t> objects;
      // The map is ordered by object id first, so the markers of the type asked come out sorted by
      // object.
      for (const auto& [key, marker] : s.markers) {
        if (key.second != std::get<0>(request)) continue;
        objects.push_back({key.first, key.second, marker.level, marker.friends, marker.categories});
      }
      return std::make_tuple(objects);
    });
  });
  model.SetHandler<CallId::GetObjectSmarker>([with](const auto& request) {
    return with([&](SState& s) {
      const auto found = s.markers.find({std::get<0>(request), std::get<1>(request)});
      // An object without a marker is answered with a default instead of a refusal, and find adds
      // no entry for it. The default must stay equal to the one setMarker starts from, so that a
      // partial change builds on what a reader was shown.
      return std::make_tuple(found == s.markers.end() ? rarod::smarker_t{1000, 0, 0} : found->second);
    });
  });
  // One object (96) or several with one marker (97): -1 keeps a level or friends word.
  const auto setMarker = [](SState& s, const std::wstring& object, rarod::partaker_type_t type,
                            const rarod::smarker_t& asked) {
    // Creates the entry with the default only if the object has none; an existing marker is left
    // for the lines below to change.
    auto [entry, added] = s.markers.try_emplace({object, type}, rarod::smarker_t{1000, 0, 0});
    rarod::smarker_t& marker = entry->second;
    // Level and friends can be kept with -1, but the categories are always replaced. Asking for
    // level -1, friends 3 and categories 4 on a marker with level 2, friends 0 and categories 1
    // gives level 2, friends 3 and categories 4.
    if (asked.level != -1) marker.level = asked.level;
    if (asked.friends != -1) marker.friends = asked.friends;
    marker.categories = asked.categories;
  };
  model.SetHandler<CallId::SetObjectSmarker>([with, setMarker](const auto& request) {
    return with([&](SState& s) {
      setMarker(s, std::get<1>(request), std::get<2>(request), std::get<3>(request));
      return std::tuple<>();
    });
  });
  model.SetHandler<CallId::SetObjectSmarkers>([with, setMarker](const auto& request) {
    return with([&](SState& s) {
      // All objects are set under one hold of the lock, so a reader sees either none or all of
      // them changed.
      for (const auto& object : std::get<1>(request)) setMarker(s, object, std::get<2>(request), std::get<3>(request));
      return std::tuple<>();
    });
  });
  model.SetHandler<CallId::DeleteObjectSmarker>([with](const auto& request) {
    return with([&](SState& s) {
      // Deleting a marker that does not exist succeeds and changes nothing.
      s.markers.erase({std::get<0>(request), std::get<1>(request)});
      return std::tuple<>();
    });
  });

  // ---- Protected servers
  model.SetHandler<CallId::EnumTargets>([with](const auto& request) {
    return with([&](SState& s) {
      std::vector<rarod::target_t> targets;
      for (const auto& target : s.targets) {
        // One shared bit is enough, so a mask can ask for several types at once; a mask of 0 lists
        // nothing.
        if ((static_cast<std::uint32_t>(target.type) & std::get<0>(request)) != 0) targets.push_back(target);
      }
      return std::make_tuple(targets);
    });
  });
  // Keeps target names unique, which the removal and rename handlers depend on, as they act on the
  // first match.
  const auto addTarget = [](SState& s, const rarod::target_t& target) {
    if (FindIn(s.targets, [&](const auto& t) { return t.name == target.name; }) != s.targets.end()) {
      Refuse("target exists");
    }
    s.targets.push_back(target);
    return std::tuple<>();
  };
  model.SetHandler<CallId::AddTarget>([with, addTarget](const auto& request) {
    return with([&](SState& s) { return addTarget(s, std::get<0>(request)); });
  });
  model.SetHandler<CallId::AddTargetWithCreds>([with, addTarget](const auto& request) {
    // The target is the second element of this request; only it is stored.
    return with([&](SState& s) { return addTarget(s, std::get<1>(request)); });
  });
  model.SetHandler<CallId::RemoveTargets>([with](const auto& request) {
    return with([&](SState& s) {
      // Names are taken in order, each removed before the next is looked up, so a name listed
      // twice is refused at its second turn.
      for (const auto& name : std::get<0>(request)) {
        const auto found = FindIn(s.targets, [&](const auto& t) { return t.name == name; });
        if (found == s.targets.end()) Refuse("no such target");
        s.targets.erase(found);
      }
      return std::tuple<>();
    });
  });
  model.SetHandler<CallId::ChangeTargetName>([with](const auto& request) {
    return with([&](SState& s) {
      const auto& [mask, name, newName, description] = request;
      const auto found = FindIn(s.targets, [&](const auto& t) { return t.name == name; });
      if (found == s.targets.end()) Refuse("no such target");
      // The mask says which fields to write: 1 the name, 2 the description, 3 both. With neither
      // bit set, the call succeeds without a change, but the target must still exist.
      if ((mask & 1) != 0) found->name = newName;
      if ((mask & 2) != 0) found->description = description;
      return std::tuple<>();
    });
  });

  // ---- Principals
  model.SetHandler<CallId::EnumPrincipals>([with](const auto& request) {
    return with([&](SState& s) {
      std::vector<rarod::user_info_t> users;
      for (const auto& user : s.principals) {
        if (MatchesMask(user.name, std::get<0>(request))) users.push_back(user);
      }
      return std::make_tuple(users);
    });
  });
  model.SetHandler<CallId::GetPrincipalInfo>([with](const auto& request) {
    return with([&](SState& s) {
      const auto found = FindIn(s.principals, [&](const auto& u) { return u.name == std::get<0>(request); });
      if (found == s.principals.end()) Refuse("Principal does not exist");
      return std::make_tuple(*found);
    });
  });
  model.SetHandler<CallId::SetPrincipalInfo>([with](const auto& request) {
    return with([&](SState& s) {
      const rarod::user_info_t& info = std::get<0>(request);
      const auto found = FindIn(s.principals, [&](const auto& u) { return u.name == info.name; });
      if (found == s.principals.end()) Refuse("Principal does not exist");
      *found = info;
      return std::tuple<>();
    });
  });
  // Adds to the list and the password map together. The duplicate check comes first, so a refused
  // call leaves the existing principal's password as it was.
  const auto addPrincipal = [](SState& s, const rarod::user_info_t& info, const std::wstring& password) {
    if (FindIn(s.principals, [&](const auto& u) { return u.name == info.name; }) != s.principals.end()) {
      Refuse("Principal already exists");
    }
    s.principals.push_back(info);
    s.passwords[info.name] = password;
  };
  model.SetHandler<CallId::AddPrincipal>([with, addPrincipal](const auto& request) {
    return with([&](SState& s) {
      const auto& [info, password, confirmation] = request;
      if (password != confirmation) Refuse("Passwords do not match");
      // Widens the password one element at a time without decoding, as ChangePassword does, so
      // both store the same text for the same input.
      addPrincipal(s, info, std::wstring(password.begin(), password.end()));
      return std::make_tuple(info.name);
    });
  });
  model.SetHandler<CallId::AddRandkeyPrincipal>([with, addPrincipal](const auto& request) {
    return with([&](SState& s) {
      // The entry is stored even without a password, because ChangePassword recognises a principal
      // by its entry in that map.
      addPrincipal(s, std::get<0>(request), L"");
      return std::tuple<>();
    });
  });
  model.SetHandler<CallId::DeletePrincipal>([with](const auto& request) {
    return with([&](SState& s) {
      const auto found = FindIn(s.principals, [&](const auto& u) { return u.name == std::get<0>(request).name; });
      if (found == s.principals.end()) Refuse("Principal does not exist");
      // Must come before the next line, since the name is read from the entry that line erases.
      s.passwords.erase(found->name);
      s.principals.erase(found);
      return std::tuple<>();
    });
  });
  model.SetHandler<CallId::ChangePassword>([with](const auto& request) {
    return with([&](SState& s) {
      const auto& [name, password, confirmation] = request;
      // Looks in the password map, not in the list, so a principal supplied through SetState needs
      // an entry there too. Checking first also keeps the assignment below from creating one for
      // an unknown name.
      if (s.passwords.count(name) == 0) Refuse("Principal does not exist");
      if (password != confirmation) Refuse("Passwords do not match");
      s.passwords[name] = std::wstring(password.begin(), password.end());
      return std::tuple<>();
    });
  });
}

}  // namespace rarod_standin
