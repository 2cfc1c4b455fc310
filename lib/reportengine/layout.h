// Processing and layout: a definition, its tables and its parameter values
// become pages of boxes.
//
// Processing filters, sorts and groups the rows of each data region and
// evaluates every expression in its scope; layout places the items in points,
// lets growing text push down what lies below it, and cuts the body into
// pages of the print layout (page height less margins, page header and
// footer): table headers repeat where the definition asks, page breaks and
// keep-together move blocks to the next page, and the page header and footer
// are laid out last, knowing the page count. Everything throws CReportError.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "reportengine/definition.h"
#include "reportengine/page.h"
#include "reportengine/text.h"

namespace reportengine {

struct CResolvedParameter {
  std::string name;
  CValueList values, labels;
  bool multiValue = false;
};

using CDataMap = std::map<std::string, std::shared_ptr<const CDataTable>>;

struct CProcessInput {
  std::shared_ptr<const CReportDefinition> definition;
  CDataMap data;
  std::vector<CResolvedParameter> parameters;
  CDateTime executionTime;
  std::string reportName, userId;
};

// The parameter values of a report: those given (texts, read as the
// parameter's data type), else the defaults. A parameter without either fails
// with CReportError::kMissingParameterValue.
std::vector<CResolvedParameter> ResolveParameters(const CReportDefinition& def,
                                                  const std::map<std::string, std::vector<std::string>>& given,
                                                  const CDataMap& data, CDateTime executionTime);

CRenderedReport ProcessReport(const CProcessInput& input, CTextEngine& text);

// Colours as the definitions write them: names and #RRGGBB; false for others.
bool ParseColor(std::string_view text, std::uint32_t& rgb);

}  // namespace reportengine
