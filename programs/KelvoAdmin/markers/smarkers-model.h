// What the security markers page shows and changes, without its windows: the
// levels and categories with their bound policy sets, read from the daemon;
// categories created, edited and deleted, levels renamed. Every change first
// tells the pages that show objects' markers (and the policy sets page) that
// their data changed.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "programs/KelvoAdmin/markers/policy-params.h"
#include "rarod/records.h"

namespace markers {

class CSmarkersModel {
 public:
  // The pages told of a change, in this order: users, access rules, network
  // adapter markers, VLANs, integrity control, datastore markers, policy sets.
  static constexpr int kMarkerPages[] = {171, 174, 250, 286, 176, 261, 343};
  using TellPage = std::function<void(int pageId)>;

  explicit CSmarkersModel(TellPage tell = {}) : m_tell(std::move(tell)) {}

  // Reads the levels, then the categories. A failing read throws and keeps what
  // was read before it.
  void Load();
  // The same read without the model (for a loader thread): what was read before
  // a failing call stays in the vectors; the failure is thrown.
  static void Read(std::vector<rarod::smarker_info_ext_t>& levels, std::vector<rarod::smarker_info_ext_t>& categories);
  void Assign(std::vector<rarod::smarker_info_ext_t> levels, std::vector<rarod::smarker_info_ext_t> categories) {
    m_levels = std::move(levels);
    m_categories = std::move(categories);
  }
  const std::vector<rarod::smarker_info_ext_t>& Levels() const { return m_levels; }
  const std::vector<rarod::smarker_info_ext_t>& Categories() const { return m_categories; }

  // The names a category (or level) dialog refuses: those of the others.
  std::set<std::wstring> TakenCategoryNames(std::ptrdiff_t except = -1) const;
  std::set<std::wstring> TakenLevelNames(std::ptrdiff_t except = -1) const;

  // Each throws what the call throws; the model follows the server only on success.
  // An edit that changes nothing (compared exactly) sends nothing, tells no page
  // and answers false.
  std::int32_t CreateCategory(const std::wstring& name, const std::wstring& description, std::int32_t colour);
  bool UpdateCategory(std::size_t index, const std::wstring& name, const std::wstring& description,
                      std::int32_t colour);
  bool RenameLevel(std::size_t index, const std::wstring& name);
  // From the last to the first; a failure leaves the ones deleted before it
  // deleted and rethrows.
  void DeleteCategories(std::vector<std::size_t> indexes);

  // The binding rows of the chosen entries, and the model updated from them.
  std::vector<SBindingRow> BindingRows(bool levels, const std::vector<std::size_t>& indexes) const;
  void ApplyBinding(const SBindingRow& row);

  void TellMarkerPages() const;

 private:
  TellPage m_tell;
  std::vector<rarod::smarker_info_ext_t> m_levels;
  std::vector<rarod::smarker_info_ext_t> m_categories;
};

}  // namespace markers
