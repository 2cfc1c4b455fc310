// Report parameters from the definition: for each parameter one builder,
// chosen by its data type, its valid values and whether it takes several
// values, makes its filter, places it in the two-column grid, fills it with
// values and default, gives the report the parameter's first value and
// records the parameter for the parameter file.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KelvoReportViewer/definition.h"
#include "KelvoReportViewer/filters.h"
#include "KelvoReportViewer/param-file.h"
#include "reportengine/local-report.h"

namespace rview {

inline constexpr const char* STUB_PROMPT = "internalstubparameter";
inline constexpr const char* STUB_PROMPT_UPDATABLE = "internalstubparameterupdatable";

enum class EBuilder {
  None, Bool, Date, Time, IntegerFixed, IntegerMap, StringComboFixed, ImageParameter, IntegerComboFixed,
  IntegerComboMap, StringMultiFixed, StringMultiMap, IntegerMultiFixed, IntegerMultiMap
};

EBuilder ChooseBuilder(const CDefinition& definition, CNode parameter);

using CDataSets = std::map<std::string, std::shared_ptr<const reportengine::CDataTable>>;

class CParameterPanel {
 public:
  // start: the first filter's reference point (back button's right edge + 5, 0).
  CParameterPanel(CPoint start, std::string culture, FiltersChangedNotifier::Changed notifier,
                  std::function<std::string(const std::string&)> prompt);

  // Builds the filters of every parameter, in document order. Throws when a
  // parameter lacks what its builder reads; filters built so far stay.
  void Build(const CDefinition& definition, const CDataSets& datasets);
  void Add(const CDefinition& definition, CNode parameter, const CDataSets& datasets);

  std::map<std::string, std::shared_ptr<CFilter>> m_FilterParameters;
  std::map<std::string, reportengine::CReportParameter> m_ImageParameters;
  std::vector<CSerializableParameter> m_ExportParameters;
  // The values given to the report, in the order set.
  std::vector<reportengine::CReportParameter> m_ReportValues;
  // The shown filters' locations, in the order placed.
  std::vector<std::pair<std::string, CPoint>> m_Placed;

 private:
  template <typename T>
  std::shared_ptr<T> Create(const std::string& name);
  void Place(const std::string& name, CFilter& filter);
  void Finish(const std::string& name, CFilter& filter, std::vector<std::string> reportValues);
  std::string Prompt(const CDefinition& d, CNode p) const;

  CPoint m_position;
  bool m_alignLeft = true;
  std::string m_culture;
  FiltersChangedNotifier::Changed m_notifier;
  std::function<std::string(const std::string&)> m_prompt;
};

// A cell's text as the window shows it (dates in the culture's form).
std::string CellText(const reportengine::CValue& value, const std::string& culture);

}  // namespace rview
