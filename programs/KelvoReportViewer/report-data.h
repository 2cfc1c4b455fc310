// A report's data before it is shown: the "'#key" markers of its query texts
// replaced by the texts of the language, the filter values put into a data
// set's query, and the default data sets of the parameters fetched; and the
// unattended parameter export built on them.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "KelvoReportViewer/definition.h"
#include "KelvoReportViewer/parameters.h"

namespace rview {

class ConnectionString;

// Every "'#key'" becomes "'<text of key>'" (the key itself when it has no
// text), the text's single quotes doubled so it stays one SQL literal. Throws
// for a marker without its closing quote.
std::string RewriteMarkers(const std::string& query, const std::function<std::string(const std::string&)>& prompt);

// The query text with the value of each "=Parameters!x.Value" query parameter
// put in place of the parameter's name (the whole name, first occurrence).
// Throws when no filter is registered for x or the name is not in the text.
std::string ParseQueryParameters(const CDefinition& d, const std::string& query, CNode dataset,
                                 const std::map<std::string, std::shared_ptr<CFilter>>& filters);

// Fetches the default data set of one parameter into the map (nothing when it
// has none or it is there already).
void ParseParameterDataSet(const CDefinition& d, CNode parameter, const ConnectionString& connection,
                           const std::function<std::string(const std::string&)>& prompt,
                           const std::map<std::string, std::shared_ptr<CFilter>>& filters, CDataSets& datasets);

// The unattended "-g" run: the report's parameters written to the file.
// 0 when the file was written, 1 otherwise (the failure is logged).
int ExportReportParameters(const std::string& reportName, const std::string& outFile,
                           const ConnectionString& connection);

}  // namespace rview
