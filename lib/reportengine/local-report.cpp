/*
 * Keeps the inputs of one report (definition, data tables, parameter values) and turns them into
 * laid-out pages or a rendered file on request. The setters only store; the definition is read
 * when parameters are asked for or the report is processed. Rendering checks the format, processes
 * the report anew and hands the pages to the PDF, Excel or image renderer. Processing also keeps
 * its result as the last report, but rendering does not reuse an earlier one.
 */
#include "reportengine/local-report.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <strings.h>

#include "reportengine/render.h"
#include "reportengine/text.h"

namespace reportengine {

// A name already present is not refused or replaced; the later entry stays in the list, but Map
// passes it over.
void CReportDataSourceCollection::Add(const std::string& name, std::shared_ptr<const CDataTable> table) {
  m_sources.emplace_back(name, std::move(table));
}

bool CReportDataSourceCollection::Contains(const std::string& name) const {
  for (const auto& s : m_sources)
    if (s.first == name) return true;
  return false;
}

// The map shares the tables with the collection, so no rows are copied.
CDataMap CReportDataSourceCollection::Map() const {
  CDataMap map;
  for (const auto& s : m_sources) map.emplace(s.first, s.second);  // the first of a name counts
  return map;
}

// The later of this call and LoadReportDefinition decides where the definition comes from.
void CLocalReport::SetReportPath(const std::string& path) {
  m_path = path;
  m_fromText = false;
}

// Copies the text, so the caller's buffer may go. The path stays and can still supply the report
// name.
void CLocalReport::LoadReportDefinition(std::string_view xml) {
  m_text = std::string(xml);
  m_fromText = true;
}

// Merges by name: a given parameter replaces its earlier values, and one not in the list keeps
// them.
void CLocalReport::SetParameters(const std::vector<CReportParameter>& parameters) {
  for (const CReportParameter& p : parameters) m_parameters[p.name] = p.values;
}

void CLocalReport::Reset() {
  m_path.clear();
  m_text.clear();
  m_fromText = false;
  m_dataSources.Clear();
  m_parameters.clear();
  m_last.reset();
}

// Reads and parses on each call, so a changed file takes effect at the next one.
std::shared_ptr<const CReportDefinition> CLocalReport::Definition() {
  if (m_fromText) return ReadDefinition(m_text);
  if (m_path.empty()) throw CReportError("The report definition for report '' has not been specified.");
  std::ifstream in(m_path, std::ios::binary);
  if (!in) throw CReportError("The report definition file \"" + m_path + "\" could not be read.");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ReadDefinition(text);
}

std::vector<CResolvedParameter> CLocalReport::GetParameters() {
  auto def = Definition();
  CDateTime now = m_executionTime;
  return ResolveParameters(*def, m_parameters, m_dataSources.Map(), now);
}

std::shared_ptr<const CRenderedReport> CLocalReport::Process() {
  CProcessInput in;
  in.definition = Definition();
  in.data = m_dataSources.Map();
  if (!m_fixedTime) {
    using namespace std::chrono;
    auto now = time_point_cast<milliseconds>(system_clock::now());
    in.executionTime = CDateTime{now.time_since_epoch().count()};
  } else {
    in.executionTime = m_executionTime;
  }
  // Comes after the data and the execution time, because resolving needs both.
  in.parameters = ResolveParameters(*in.definition, m_parameters, in.data, in.executionTime);
  in.userId = m_userId;
  in.reportName = m_displayName;
  if (in.reportName.empty() && !m_path.empty()) {
    // "reports/sales.v2.rdl" gives "sales.v2". Without a separator, npos + 1 wraps to 0 and the
    // whole path is used; without a dot nothing is cut off.
    std::string base = m_path.substr(m_path.find_last_of("/\\") + 1);
    in.reportName = base.substr(0, base.find_last_of('.'));
  }
  CTextEngine text;
  // Assigned only once processing has succeeded, so an exception leaves the previous result in
  // place.
  m_last = std::make_shared<const CRenderedReport>(ProcessReport(in, text));
  return m_last;
}

CBytes CLocalReport::Render(std::string_view format, std::string_view deviceInfo, CRenderResult* result) {
  // Lengths are compared first because the view need not end in a null, and so that "PD" does not
  // pass for "PDF".
  auto is = [&](const char* f) { return format.size() == std::strlen(f) && strncasecmp(format.data(), f, format.size()) == 0; };
  if (!is("PDF") && !is("EXCEL") && !is("IMAGE"))
    throw CReportError("The rendering extension \"" + std::string(format) + "\" is not known.", CReportError::kInvalidArgument);
  CImageOptions image;
  // Image options are checked before processing, so a bad format fails without laying out the
  // report.
  if (is("IMAGE")) {
    image = ParseImageDeviceInfo(deviceInfo);
    std::string f = image.outputFormat;
    for (char& c : f) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (f == "EMF") throw CReportError("The image format EMF is not rendered here.", CReportError::kInvalidArgument);
    if (ImageMimeType(f).empty()) throw CReportError("The image format \"" + image.outputFormat + "\" is not known.", CReportError::kInvalidArgument);
  }
  auto report = Process();
  CTextEngine text;
  CBytes out;
  CRenderResult r;
  if (is("PDF")) {
    CPdfOptions options;
    options.creationDate = m_pdfDate;
    out = RenderPdf(*report, text, options);
    r.mimeType = "application/pdf", r.extension = "pdf";
  } else if (is("EXCEL")) {
    out = RenderExcel(*report);
    r.mimeType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", r.extension = "xlsx";
  } else {
    out = RenderImage(*report, text, image);
    r.mimeType = ImageMimeType(image.outputFormat);
    std::string ext = image.outputFormat;
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // "TIFF" becomes "tif" and "JPEG" becomes "jpg"; others, such as "PNG", are just put in lower
    // case.
    r.extension = ext == "jpeg" ? "jpg" : ext == "tiff" ? "tif" : ext;
  }
  r.warnings = report->warnings;
  // The result may be null, and it is written only after rendering succeeded.
  if (result) *result = std::move(r);
  return out;
}

}  // namespace reportengine
