// The targets' credentials on the authentication server, kept in the
// management library's owner-only credential store under "KelvoForest_" and the
// target's name.
#pragma once

#include <string>

#include "rarod/records.h"

namespace forest {

class CCredsStorageImpl {
 public:
  static std::wstring MakeKey(const std::wstring& name) { return L"KelvoForest_" + name; }
  // True and `creds` filled when something is stored under the name; the
  // store's failures pass. An empty name is refused (CObError), never a key.
  bool Load(const std::wstring& name, rarod::creds_t& creds) const;
  void Save(const std::wstring& name, const rarod::creds_t& creds) const;
  // Never throws: a failure (nothing stored too) is a warning line.
  void Erase(const std::wstring& name) const;
};

}  // namespace forest
