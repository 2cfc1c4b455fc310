// One report on its way from its key to the engine: the definition fetched,
// its labels and "'#key" query markers put in the language's texts and kept
// in this process's memory (never in a file), one connection per data source, the
// partaker update, the filters built from the parameters (or taken from a
// parameter file), the data sets fetched with the filters' values and handed
// to the engine's local report; then the refresh with changed filters and
// the export through `Render`. No windows here: the main window and the
// unattended run drive it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KelvoReportViewer/db-manager.h"
#include "KelvoReportViewer/definition.h"
#include "KelvoReportViewer/parameters.h"
#include "reportengine/local-report.h"

namespace rview {

inline constexpr const char* PAR_UPDATE_PARTAKERS = "upd_pt";

// The Images data set's seven Base64 columns, filled in the first row from its
// byte columns. Throws for a table without rows or without a byte column.
void PrepareImages(reportengine::CDataTable& table);

// A filter standing for a parameter whose values came from a parameter file:
// it is never shown, and gives the stored values in the query form of the
// parameter's data type (so a data set's query can still refer to it): a
// list's values joined as the multiple choice joins them, a number checked, a
// Boolean "True" or "False", a date as the date picker writes it, a String
// with listed values as its text (quotes doubled), a free String as a time.
class CStoredValueFilter : public CFilter {
 public:
  CStoredValueFilter(std::string dataType, bool listed, bool multivalue, std::vector<std::string> values,
                     std::string culture);
  std::vector<std::string> GetValue() const override { return m_values; }
  std::string GetValueAsQueryParameter() const override;
  std::string ControlType() const override { return "Stored"; }
  bool Multivalue() const override { return m_multivalue; }

 private:
  std::string m_type;
  bool m_listed;
  bool m_multivalue;
  std::vector<std::string> m_values;
  std::string m_culture;
};

class CReportSession {
 public:
  // report: the engine's local report the data goes to (the viewer control's,
  // or one of its own in an unattended run).
  CReportSession(ConnectionString connection, std::string culture, reportengine::CLocalReport* report);
  ~CReportSession();
  CReportSession(const CReportSession&) = delete;
  CReportSession& operator=(const CReportSession&) = delete;

  // The first filter's reference point and the filters' change notification.
  CPoint filterStart{73, 0};
  FiltersChangedNotifier::Changed notifier;
  // Lets the window repaint at the two points the display waits on the database.
  std::function<void()> pump;
  // Runs the session's waits on the database (connects, reads, the partaker
  // update): the window gives one that runs them on a worker while its thread
  // goes on handling messages, since a window thread never waits on a server.
  // Unset (an unattended run), they run on the calling thread. Everything that
  // touches the report or a window stays on the calling thread.
  std::function<void(const std::function<void()>&)> offWindow;
  // With -p: the parameters read from the file (a parameter found there gets
  // its stored values and no control).
  std::vector<CSerializableParameter> storedParameters;

  // The display up to the filters: true when prepared, false when the vCenter
  // credentials were declined. Throws for every other failure.
  bool Prepare(const std::string& reportKey);
  // Fetches the data sets not yet in the report (after Prepare, before rendering).
  void FetchDataSets();
  // The refresh with the filters' current values from the saved definition:
  // false when the credentials were declined. Throws on failure.
  bool Refresh();
  // Renders in the format as typed: "PDF" and "EXCEL" (any case) as they are,
  // any other as "IMAGE" with OutputFormat and 96 dpi. Throws on failure.
  reportengine::CBytes Render(const std::string& format);

  CParameterPanel& Panel() { return *m_panel; }
  const CParameterPanel& Panel() const { return *m_panel; }
  // The prepared definition as the engine and every later fetch use it.
  const std::string& Definition() const { return m_definition; }
  const std::map<std::string, std::string>& Prompts() const { return m_ParameterPrompts; }
  std::string GetParameterPrompt(const std::string& key) const;
  const std::vector<std::string>& SkipDatasets() const { return m_SkipDatasets; }
  // The statements run, in order (what a test checks).
  const std::vector<std::string>& Queries() const { return m_queries; }

 private:
  void PreProcessReport(const std::string& reportKey);
  void ParseDataSources(const CDefinition& d);
  bool CallStoredProcedure(const CDefinition& d);
  void ParseParameterDataSet(const CDefinition& d, CNode parameter, CDataSets& datasets);
  void ParseDataSets(const CDefinition& d, CDataSets& datasets);
  std::shared_ptr<reportengine::CDataTable> Fetch(const CDefinition& d, CNode dataset);
  DbManager& Connection(const std::string& dataSource);
  bool LoadExportedParameter(const CDefinition& d, CNode parameter);
  std::unique_ptr<CDefinition> LoadSaved() const;
  void OffWindow(const std::function<void()>& work);

  ConnectionString m_connection;
  std::string m_culture;
  reportengine::CLocalReport* m_report;
  std::string m_definition;
  std::map<std::string, std::string> m_ParameterPrompts;
  std::map<std::string, std::unique_ptr<DbManager>> m_Connections;
  std::vector<std::string> m_SkipDatasets;
  std::unique_ptr<CParameterPanel> m_panel;
  std::vector<std::string> m_queries;
};

}  // namespace rview
