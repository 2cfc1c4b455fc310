/*
 * Turns the query texts of a report definition into runnable SQL, fetches the default data sets of
 * its parameters, and builds the parameter export on both. The export drives the rest: it reads
 * the definition and the language texts, then walks the parameters in document order, fetching a
 * parameter's default data set before the panel adds that parameter. The panel's filters and the
 * data set map grow during this walk, so a default query can use only the values of parameters
 * declared before it.
 */
#include "KelvoReportViewer/report-data.h"

#include <filesystem>
#include <stdexcept>

#include "KelvoReportViewer/db-manager.h"
#include "KelvoReportViewer/log.h"
#include "KelvoReportViewer/param-file.h"

namespace rview {

namespace {

// The whole name is compared, case included. A name that matches neither constant throws instead
// of falling back to one of the databases.
std::string Database(const std::string& dataSource) {
  if (dataSource == DATASET_DEFAULT) return DB_CONFIG;
  if (dataSource == DATASET_AUDIT) return DB_AUDIT;
  throw std::runtime_error("Unknown data source '" + dataSource + "'");
}

}  // namespace

// With the text O'Brien for k, "a = '#k'" is handled as follows: i is 4, j is 7, the key is the
// one character from index 6, and the result is "a = 'O''Brien'".
std::string RewriteMarkers(const std::string& query, const std::function<std::string(const std::string&)>& prompt) {
  std::string text = query;
  std::size_t from = 0;
  // A marker at index 0 ends the loop, so a query that opens with one comes back unchanged.
  for (std::size_t i = text.find("'#", from); i != std::string::npos && i > 0; i = text.find("'#", from)) {
    const std::size_t j = text.find('\'', i + 2);
    if (j == std::string::npos) throw std::runtime_error("A \"'#\" marker without its closing quote");
    const std::string key = text.substr(i + 2, j - i - 2);
    std::string value;
    for (char c : prompt ? prompt(key) : key) {
      value += c;
      if (c == '\'') value += '\'';
    }
    text = text.substr(0, i + 1) + value + text.substr(j);
    // The next search starts behind the closing quote, at 4 + 1 + 8 + 1 = 14 in the example above.
    // Inserted text is not searched again, and the closing quote cannot be taken for the start of
    // another marker.
    from = i + 1 + value.size() + 1;
  }
  return text;
}

std::string ParseQueryParameters(const CDefinition& d, const std::string& query, CNode dataset,
                                 const std::map<std::string, std::shared_ptr<CFilter>>& filters) {
  std::string text = query;
  for (const CNode qp : d.Select("./ns:Query/ns:QueryParameters/ns:QueryParameter", dataset)) {
    const std::string v = d.Text("./ns:Value", qp).value_or("");
    // 18 is the length of "=Parameters!" (12) plus ".Value" (6). "=Parameters!kind.Value" has 22
    // characters, so 4 are taken from index 12, which gives kind. A constant such as 7 is passed
    // over and its name stays in the query.
    if (v.rfind("=Parameters!", 0) != 0 || v.size() < 18) continue;
    const std::string name = v.substr(12, v.size() - 18);
    const auto filter = filters.find(name);
    if (filter == filters.end()) throw std::runtime_error("No filter for the report parameter '" + name + "'");
    const std::string value = filter->second->GetValueAsQueryParameter();
    const std::string marker = CDefinition::Attribute(qp, "Name");
    const std::size_t at = marker.empty() ? std::string::npos : text.find(marker);
    if (at == std::string::npos) throw std::runtime_error("The query has no parameter '" + marker + "'");
    text.replace(at, marker.size(), value);
  }
  return text;
}

void ParseParameterDataSet(const CDefinition& d, CNode parameter, const ConnectionString& connection,
                           const std::function<std::string(const std::string&)>& prompt,
                           const std::map<std::string, std::shared_ptr<CFilter>>& filters, CDataSets& datasets) {
  const auto name = d.Text("./ns:DefaultValue/ns:DataSetReference/ns:DataSetName", parameter);
  if (!name) return;
  const std::string where = "frmMain::ParseParameterDataSet";
  const std::string parameterName = CDefinition::Attribute(parameter, "Name");
  Log::Write(Severity::INFO, "Parsing report '" + parameterName + "' parameter DataSet.", where);
  // Several parameters may name the same default data set; the first one fetches it and the others
  // reuse the table in the map.
  if (datasets.count(*name)) {
    Log::Write(Severity::INFO, "Report '" + parameterName + "' parameter DataSet has been already processed.", where);
    return;
  }
  CNode found;
  for (const CNode ds : d.Select("/ns:Report/ns:DataSets/ns:DataSet")) {
    if (CDefinition::Attribute(ds, "Name") == *name) {
      found = ds;
      break;
    }
  }
  if (!found) throw std::runtime_error("The report has no data set '" + *name + "'");
  // Markers are replaced before the filter values go in, so a value that happens to contain '# is
  // not read as a marker.
  const std::string query =
      ParseQueryParameters(d, RewriteMarkers(d.Text("./ns:Query/ns:CommandText", found).value_or(""), prompt), found,
                           filters);
  DbManager db(connection, Database(d.Text("./ns:Query/ns:DataSourceName", found).value_or("")));
  datasets[*name] = db.FetchData(query);
}

int ExportReportParameters(const std::string& reportName, const std::string& outFile,
                           const ConnectionString& connection) {
  try {
    Log::Write(Severity::INFO, "Exporting report " + reportName + " parameters to " + outFile + " file.",
               "frmMain::ExportReportParameters");
    std::map<std::string, std::string> texts;
    std::string xml;
    {
      DbManager db(connection, DB_CONFIG);
      xml = db.GetReport(reportName);
      texts = db.GetParametersDictionary();
    }
    if (xml.empty()) throw std::runtime_error("No report '" + reportName + "'");
    const CDefinition d(xml);
    auto prompt = [&](const std::string& key) {
      const auto found = texts.find(key);
      return found == texts.end() ? key : found->second;
    };
    CParameterPanel panel({5, 0}, Configuration::Instance().GetLocale(), nullptr, prompt);
    CDataSets datasets;
    for (const CNode p : d.Select("/ns:Report/ns:ReportParameters/ns:ReportParameter")) {
      // The partaker update's parameter gets no filter and is not exported.
      if (CDefinition::Attribute(p, "Name") == "upd_pt") continue;
      ParseParameterDataSet(d, p, connection, prompt, panel.m_FilterParameters, datasets);
      panel.Add(d, p, datasets);
    }
    std::error_code ec;
    // An older file has to go first, or the exists check below would take it for the output of
    // this run. Failures before this point leave such a file in place.
    std::filesystem::remove(outFile, ec);
    CSerializationHelper::Save(outFile, panel.m_ExportParameters);
    return std::filesystem::exists(outFile) ? 0 : 1;
  } catch (const std::exception& e) {
    Log::Write(Severity::ERR, e.what(), "frmMain::ShowReport");
    return 1;
  }
}

}  // namespace rview
