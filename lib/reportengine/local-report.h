// The report in local processing: a definition from a file or a text, the
// tables of its data sets handed over by the caller, parameter values as
// texts, and `Render` to the hosted control's formats ("PDF", "EXCEL",
// "IMAGE" with device information naming the image format).
//
// Owned by one thread at a time; `Process` and `Render` do the whole work on
// the calling thread (the viewer control calls them on its worker). Errors
// are CReportError with the control's result codes (value.h).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "reportengine/definition.h"
#include "reportengine/layout.h"
#include "reportengine/page.h"

namespace reportengine {

struct CReportParameter {
  std::string name;
  std::vector<std::string> values;
};

// The report's data sources: a name and a table each, in the order added.
class CReportDataSourceCollection {
 public:
  void Add(const std::string& name, std::shared_ptr<const CDataTable> table);
  void Clear() { m_sources.clear(); }
  std::size_t Count() const { return m_sources.size(); }
  const std::string& Name(std::size_t i) const { return m_sources[i].first; }
  bool Contains(const std::string& name) const;
  CDataMap Map() const;

 private:
  std::vector<std::pair<std::string, std::shared_ptr<const CDataTable>>> m_sources;
};

struct CRenderResult {
  std::string mimeType, extension;
  std::vector<std::string> warnings;
};

class CLocalReport {
 public:
  CLocalReport() = default;

  // The definition file; read at the next processing, so a caller may rewrite it.
  void SetReportPath(const std::string& path);
  const std::string& ReportPath() const { return m_path; }
  // A definition given as its text instead of a file.
  void LoadReportDefinition(std::string_view xml);
  // The name Globals!ReportName gives and the PDF carries as its title.
  void SetDisplayName(const std::string& name) { m_displayName = name; }

  CReportDataSourceCollection& DataSources() { return m_dataSources; }
  // Adds or replaces the values of the named parameters.
  void SetParameters(const std::vector<CReportParameter>& parameters);
  // The parameters as resolved for the last processing (values and labels).
  std::vector<CResolvedParameter> GetParameters();

  // Fixed inputs for reproducible output: the execution time, the user, and
  // the PDF creation date ("YYYY-MM-DDThh:mm:ss").
  void SetExecutionTime(CDateTime t) { m_executionTime = t; m_fixedTime = true; }
  void SetUserId(const std::string& user) { m_userId = user; }
  void SetPdfCreationDate(const std::string& date) { m_pdfDate = date; }

  // Processes and lays out the report.
  std::shared_ptr<const CRenderedReport> Process();
  // format: "PDF", "EXCEL" or "IMAGE" (any case); deviceInfo: the XML device
  // information (for IMAGE: OutputFormat, DpiX, DpiY).
  CBytes Render(std::string_view format, std::string_view deviceInfo = {}, CRenderResult* result = nullptr);
  int GetTotalPages() const { return m_last ? static_cast<int>(m_last->pages.size()) : 0; }

  // Drops the definition, data sources and parameters.
  void Reset();

 private:
  std::shared_ptr<const CReportDefinition> Definition();

  std::string m_path, m_text, m_displayName;
  bool m_fromText = false;
  CReportDataSourceCollection m_dataSources;
  std::map<std::string, std::vector<std::string>> m_parameters;
  CDateTime m_executionTime;
  bool m_fixedTime = false;
  std::string m_userId, m_pdfDate;
  std::shared_ptr<const CRenderedReport> m_last;
};

}  // namespace reportengine
