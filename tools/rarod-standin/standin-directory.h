// A daemon that remembers: marker levels and categories, the markers of objects,
// protected servers and principals, kept in memory and served through a model's
// handlers, so that what one command writes the next one reads. Refusals come
// with the texts below (status 1). Thread-safe; install it after the model was
// cleared, and keep it alive while the model serves.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tools/rarod-standin/standin-model.h"

namespace rarod_standin {

class CDirectoryModel {
 public:
  struct SState {
    std::vector<rarod::smarker_info_t> levels;
    std::vector<rarod::smarker_info_t> categories;
    // (object id, type) -> marker
    std::map<std::pair<std::wstring, rarod::partaker_type_t>, rarod::smarker_t> markers;
    std::vector<rarod::target_t> targets;
    std::vector<rarod::user_info_t> principals;
    std::map<std::wstring, std::wstring> passwords;  // principal -> its password ("" for a random key)
  };

  CDirectoryModel();
  // Sets the handlers of the calls it serves on the model.
  void Install(CRarodModel& model);
  // A copy of what it holds now.
  SState State() const;
  void SetState(SState state);

 private:
  struct SShared {
    std::mutex lock;
    SState state;
  };
  std::shared_ptr<SShared> m_shared;
};

}  // namespace rarod_standin
