/*
 * Runs a stored report from its key to rendered bytes. Prepare loads and rewrites the definition,
 * opens the data sources, runs the optional update and builds the parameter panel; FetchDataSets
 * then fills the remaining data sets, and Refresh repeats the work with the current filter values.
 * The steps share the serialized definition, the open connections, the list of skipped data sets
 * and the panel, so their order matters: queries need both the connections and the panel's
 * filters. Database calls go through OffWindow, and their results are stored after it returns.
 */
#include "KelvoReportViewer/report-session.h"


#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "KelvoReportViewer/creds.h"
#include "KelvoReportViewer/log.h"
#include "KelvoReportViewer/report-data.h"

namespace rview {

namespace {

constexpr const char* kWhere = "frmMain::ShowReport";

// The unsigned char parameter matters because toupper is undefined for negative values, which a
// plain char above 127 can become.
std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

// The result is meant for element text or a double-quoted attribute; single quotes are not
// escaped.
std::string XmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The name of the data source alone picks the database, and an unknown name throws.
std::string Database(const std::string& dataSource) {
  if (dataSource == DATASET_DEFAULT) return DB_CONFIG;
  if (dataSource == DATASET_AUDIT) return DB_AUDIT;
  throw std::runtime_error("Unknown data source '" + dataSource + "'");
}

// The presence of the element decides; its text is not read.
bool IsMultiValue(const CDefinition& d, CNode p) { return static_cast<bool>(d.First("./ns:MultiValue", p)); }

// The table a skipped data set gets: no rows, the columns its fields name.
std::shared_ptr<reportengine::CDataTable> EmptyTable(const CDefinition& d, const std::string& name) {
  auto table = std::make_shared<reportengine::CDataTable>();
  for (const CNode ds : d.Select("/ns:Report/ns:DataSets/ns:DataSet")) {
    if (CDefinition::Attribute(ds, "Name") != name) continue;
    for (const CNode field : d.Select("./ns:Fields/ns:Field", ds)) {
      // A field without a DataField gives its own name to the column, so that each field has one.
      table->columns.push_back(d.Text("./ns:DataField", field).value_or(CDefinition::Attribute(field, "Name")));
    }
  }
  return table;
}

}  // namespace

// Adds seven columns that hold the pictures of the first row as Base64 text; the byte columns they
// come from stay in the table.
void PrepareImages(reportengine::CDataTable& table) {
  static const char* const kColumns[][2] = {{"img", "custlogo"}, {"img_head", "headlogo"}, {"img_area", "area"},
                                            {"img_area_end", "area_end"}, {"img_line", "line"},
                                            {"img_kelvo", "kelvo"}, {"img_oblogo", "oblogo"}};
  if (table.rows.empty()) throw std::runtime_error("The data set 'Images' has no rows");
  // All source columns are read and checked before the table is changed, so a missing column or
  // one without bytes throws with the table still as it was fetched.
  std::vector<reportengine::CValue> first;
  for (const auto& column : kColumns) {
    const int source = table.Column(column[1]);
    if (source < 0) throw std::runtime_error(std::string("The data set 'Images' has no column '") + column[1] + "'");
    const reportengine::CValue& v = table.rows[0][static_cast<std::size_t>(source)];
    if (v.Type() != reportengine::CValue::EType::Bytes) {
      throw std::runtime_error(std::string("The column '") + column[1] + "' of 'Images' holds no bytes");
    }
    first.emplace_back(reportengine::Base64Encode(v.AsBytesRaw()));
  }
  for (const auto& column : kColumns) table.columns.emplace_back(column[0]);
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    for (std::size_t c = 0; c < std::size(kColumns); ++c) {
      // The pictures are stored once, in the first row. Later rows get empty strings, because each
      // row needs as many cells as the table has columns.
      table.rows[r].push_back(r == 0 ? first[c] : reportengine::CValue(std::string()));
    }
  }
}

CStoredValueFilter::CStoredValueFilter(std::string dataType, bool listed, bool multivalue,
                                       std::vector<std::string> values, std::string culture)
    : CFilter(nullptr),
      m_type(std::move(dataType)),
      m_listed(listed),
      m_multivalue(multivalue),
      m_values(std::move(values)),
      m_culture(std::move(culture)) {}

// Gives stored text the form a query needs, with the filter classes doing the conversion for
// integers, dates and times. Text that does not fit its type throws here, before a query is built
// from it.
std::string CStoredValueFilter::GetValueAsQueryParameter() const {
  // The values a and b become a', 'b, which the quotes around the marker in the query complete to
  // 'a', 'b'. Empty values are skipped, and with none left the result is empty. The data type is
  // not looked at in this branch.
  if (m_multivalue) {
    std::string out;
    for (const std::string& value : m_values) {
      if (value.empty()) continue;
      if (!out.empty()) out += "', '";
      out += DoubleQuotes(value);
    }
    return out;
  }
  if (m_values.empty()) throw std::runtime_error("The stored parameter has no value");
  const std::string& v = m_values.front();
  // IntFilter throws for text that is not a number, so such text does not get into the query.
  if (m_type == "Integer") {
    IntFilter f(nullptr);
    f.SetValue(v);
    return f.GetValueAsQueryParameter();
  }
  if (m_type == "Boolean") {
    // Only these two spellings pass, because the value goes into the query as it stands.
    if (v != "True" && v != "False") throw std::runtime_error("The stored value '" + v + "' is not True or False");
    return v;
  }
  if (m_type == "DateTime") {
    CDateTimeFields t;
    // The text is read by the rules of the session's culture, so values stored under another
    // culture may not parse. The DateFilter then writes the date in its query form.
    if (!ParseDateTime(v, m_culture, &t)) throw std::runtime_error("The stored value '" + v + "' is no date");
    DateFilter f(nullptr, m_culture);
    f.SetValue(t);
    return f.GetValueAsQueryParameter();
  }
  if (m_type == "String") {
    // A string parameter with a list of valid values is taken as text, one without such a list as
    // a time.
    if (m_listed) return DoubleQuotes(v);
    TimeFilter f(nullptr);
    f.SetText(v);
    return f.GetValueAsQueryParameter();
  }
  throw std::runtime_error("The stored parameter's data type '" + m_type + "' has no query form");
}

// The report is held as a plain pointer, is not freed here and is used without a null check, so it
// has to stay valid as long as the session's methods are called.
CReportSession::CReportSession(ConnectionString connection, std::string culture, reportengine::CLocalReport* report)
    : m_connection(std::move(connection)), m_culture(std::move(culture)), m_report(report) {}

CReportSession::~CReportSession() { m_Connections.clear(); }

// The hook must not return before the work is done: callers pass lambdas that refer to their local
// variables and read the results on the next line. Without a hook the work runs directly on the
// calling thread.
void CReportSession::OffWindow(const std::function<void()>& work) {
  if (offWindow) offWindow(work);
  else work();
}

// A key without a text is returned as it is, so labels and markers still show something.
std::string CReportSession::GetParameterPrompt(const std::string& key) const {
  const auto found = m_ParameterPrompts.find(key);
  return found == m_ParameterPrompts.end() ? key : found->second;
}

void CReportSession::PreProcessReport(const std::string& reportKey) {
  // A new report starts from nothing.
  m_report->DataSources().Clear();
  m_report->Reset();
  m_SkipDatasets.clear();
  m_Connections.clear();
  Log::Write(Severity::INFO, "Retrieving report body.", "frmMain::GetReportLocally");
  std::string xml;
  std::map<std::string, std::string> prompts;
  // The work fills only local variables. The member is set after OffWindow returns, so it is not
  // changed from inside the hook.
  OffWindow([&] {
    DbManager db(m_connection, DB_CONFIG);
    xml = db.GetReport(reportKey);
    prompts = db.GetParametersDictionary();
  });
  m_ParameterPrompts = std::move(prompts);
  if (xml.empty()) throw std::runtime_error("No report is stored under the key '" + reportKey + "'");
  Log::Write(Severity::INFO, "Loading report body xml.", "frmMain::GetReportLocally");
  CDefinition d(xml);
  for (const CNode label : d.Select(
           "/ns:Report/ns:ReportParameters/ns:ReportParameter/ns:ValidValues/ns:ParameterValues/ns:ParameterValue/"
           "ns:Label")) {
    // The label holds a key at first and the text of the language afterwards.
    CDefinition::SetNodeText(label, GetParameterPrompt(CDefinition::NodeText(label)));
  }
  const auto prompt = [this](const std::string& key) { return GetParameterPrompt(key); };
  for (const CNode text : d.Select("/ns:Report/ns:DataSets/ns:DataSet/ns:Query/ns:CommandText")) {
    // Markers are replaced once for all data sets and saved with the definition, so a later fetch
    // has only the parameter values left to put in.
    CDefinition::SetNodeText(text, RewriteMarkers(CDefinition::NodeText(text), prompt));
  }
  // The definition stays in this process from here to every use: no file that
  // another user could reach lies between the database and the queries run.
  m_definition = d.Serialize();
  m_report->LoadReportDefinition(m_definition);
}

// Each call parses the saved text again, so callers get a tree of their own and changes to one do
// not reach the others.
std::unique_ptr<CDefinition> CReportSession::LoadSaved() const {
  if (m_definition.empty()) throw std::logic_error("No report definition is loaded");
  return std::make_unique<CDefinition>(m_definition);
}

// Opens one connection per data source of the report. The old ones are closed first, and the new
// ones are collected in a local map, so a failure on any of them leaves the session without
// connections instead of with a part of them.
void CReportSession::ParseDataSources(const CDefinition& d) {
  Log::Write(Severity::INFO, "Parsing report DataSources.", "frmMain::ParseDataSources");
  m_Connections.clear();
  std::vector<std::string> names;
  // The names are read from the definition beforehand, so the work passed to OffWindow does not
  // touch the XML tree.
  for (const CNode source : d.Select("/ns:Report/ns:DataSources/ns:DataSource")) {
    names.push_back(CDefinition::Attribute(source, "Name"));
  }
  std::map<std::string, std::unique_ptr<DbManager>> connections;
  OffWindow([&] {
    for (const std::string& name : names) connections[name] = std::make_unique<DbManager>(m_connection, Database(name));
  });
  m_Connections = std::move(connections);
}

// The reference is good until the connections are cleared or replaced, which the next
// ParseDataSources or PreProcessReport does.
DbManager& CReportSession::Connection(const std::string& dataSource) {
  const auto found = m_Connections.find(dataSource);
  if (found == m_Connections.end()) throw std::runtime_error("The report has no data source '" + dataSource + "'");
  return *found->second;
}

// Returns true when the update has run or the report has no parameter for it. False means that no
// credentials were given, and the callers then stop without an error.
bool CReportSession::CallStoredProcedure(const CDefinition& d) {
  CNode parameter;
  for (const CNode p : d.Select("/ns:Report/ns:ReportParameters/ns:ReportParameter")) {
    if (CDefinition::Attribute(p, "Name") == PAR_UPDATE_PARTAKERS) {
      parameter = p;
      break;
    }
  }
  if (!parameter) return true;
  // The data set standing for the update is never queried; its data source
  // runs the update. Without one the update runs in the configuration database.
  std::unique_ptr<DbManager> own;
  DbManager* db = nullptr;
  if (const auto set = d.Text("./ns:ValidValues/ns:DataSetReference/ns:DataSetName", parameter)) {
    // From here on the set gets an empty table wherever it is asked for, both as a parameter's
    // default and among the report's data sets.
    m_SkipDatasets.push_back(*set);
    std::string source;
    for (const CNode ds : d.Select("/ns:Report/ns:DataSets/ns:DataSet")) {
      if (CDefinition::Attribute(ds, "Name") == *set) source = d.Text("./ns:Query/ns:DataSourceName", ds).value_or("");
    }
    db = &Connection(source);
  } else {
    // This connection belongs to the call and ends with it, unlike the one above, which the
    // session keeps for the report's queries.
    OffWindow([&] { own = std::make_unique<DbManager>(m_connection, DB_CONFIG); });
    db = own.get();
  }
  VcCredsProvider provider;
  CredsHolder& creds = CredsHolder::Instance();
  // Credentials are asked for only while the shared holder has no user name, so a refresh after a
  // successful update does not ask again.
  if (creds.GetUser().empty() && !provider.Ask()) return false;
  if (pump) pump();
  OffWindow([&] { db->UpdatePartakers(creds.GetHost(), creds.GetUser(), creds.GetPwd()); });
  return true;
}

// Needs the panel and the open connections, so it can run only after Prepare has created both.
std::shared_ptr<reportengine::CDataTable> CReportSession::Fetch(const CDefinition& d, CNode dataset) {
  const std::string name = CDefinition::Attribute(dataset, "Name");
  const std::string query =
      ParseQueryParameters(d, d.Text("./ns:Query/ns:CommandText", dataset).value_or(""), dataset,
                           m_panel->m_FilterParameters);
  // The final text is recorded before the query runs, so one that fails is in the list too.
  m_queries.push_back(query);
  DbManager& source = Connection(d.Text("./ns:Query/ns:DataSourceName", dataset).value_or(""));
  std::shared_ptr<reportengine::CDataTable> table;
  OffWindow([&] { table = source.FetchData(query); });
  // Only the set with this exact name gets the extra picture columns, and it gets them before the
  // report sees the table.
  if (name == "Images") PrepareImages(*table);
  return table;
}

void CReportSession::ParseParameterDataSet(const CDefinition& d, CNode parameter, CDataSets& datasets) {
  const auto name = d.Text("./ns:DefaultValue/ns:DataSetReference/ns:DataSetName", parameter);
  if (!name) return;
  const std::string where = "frmMain::ParseParameterDataSet";
  const std::string parameterName = CDefinition::Attribute(parameter, "Name");
  Log::Write(Severity::INFO, "Parsing report '" + parameterName + "' parameter DataSet.", where);
  // The report's own data sources are the record of what is loaded. They are cleared at the start
  // of Prepare and Refresh, so each pass fetches a shared default set once.
  if (m_report->DataSources().Contains(*name)) {
    Log::Write(Severity::INFO, "Report '" + parameterName + "' parameter DataSet has been already processed.", where);
    return;
  }
  if (std::find(m_SkipDatasets.begin(), m_SkipDatasets.end(), *name) != m_SkipDatasets.end()) {
    Log::Write(Severity::INFO, "Skipping report '" + parameterName + "' parameter DataSet '" + *name + "'.", where);
    // The table goes to the report but not into the map, so the panel finds no rows for this set.
    m_report->DataSources().Add(*name, EmptyTable(d, *name));
    return;
  }
  for (const CNode ds : d.Select("/ns:Report/ns:DataSets/ns:DataSet")) {
    if (CDefinition::Attribute(ds, "Name") != *name) continue;
    auto table = Fetch(d, ds);
    m_report->DataSources().Add(*name, table);
    datasets[*name] = table;
    return;
  }
  throw std::runtime_error("The report has no data set '" + *name + "'");
}

void CReportSession::ParseDataSets(const CDefinition& d, CDataSets& datasets) {
  Log::Write(Severity::INFO, "Parsing report DataSets.", "frmMain::ParseDataSets");
  for (const CNode ds : d.Select("/ns:Report/ns:DataSets/ns:DataSet")) {
    const std::string name = CDefinition::Attribute(ds, "Name");
    // Sets already fetched as parameter defaults are left alone, so their queries do not run a
    // second time.
    if (m_report->DataSources().Contains(name)) continue;
    if (std::find(m_SkipDatasets.begin(), m_SkipDatasets.end(), name) != m_SkipDatasets.end()) {
      m_report->DataSources().Add(name, EmptyTable(d, name));
      continue;
    }
    auto table = Fetch(d, ds);
    m_report->DataSources().Add(name, table);
    datasets[name] = table;
  }
}

// Puts a stored parameter in place of a panel entry. The true result tells Prepare not to add the
// parameter to the panel.
bool CReportSession::LoadExportedParameter(const CDefinition& d, CNode parameter) {
  const std::string name = CDefinition::Attribute(parameter, "Name");
  const auto found = std::find_if(storedParameters.begin(), storedParameters.end(),
                                  [&](const CSerializableParameter& s) { return s.name == name; });
  if (found == storedParameters.end()) return false;
  const bool multi = IsMultiValue(d, parameter);
  // A single-valued parameter takes the first stored value: the file lists
  // every value a list offered.
  std::vector<std::string> values = found->values;
  if (!multi && values.size() > 1) values.resize(1);
  m_panel->m_ReportValues.push_back({name, values});
  // The filter gets the full stored list. For a single-valued parameter it uses only the first
  // entry, which matches the shortened list given to the report.
  m_panel->m_FilterParameters[name] = std::make_shared<CStoredValueFilter>(
      d.Text("./ns:DataType", parameter).value_or(""), static_cast<bool>(d.First("./ns:ValidValues", parameter)), multi,
      found->values, m_culture);
  return true;
}

// False means that the user gave no credentials for the update, in which case no panel is built
// for this report. Other failures throw. The data sets that are no parameter defaults are left to
// FetchDataSets.
bool CReportSession::Prepare(const std::string& reportKey) {
  PreProcessReport(reportKey);
  const std::unique_ptr<CDefinition> d = LoadSaved();
  ParseDataSources(*d);
  if (!CallStoredProcedure(*d)) return false;
  // The panel has to exist before the loop, since a default data set's query reads its filters. As
  // the filters are added one by one, a query can refer only to parameters further up.
  m_panel = std::make_unique<CParameterPanel>(filterStart, m_culture, notifier,
                                              [this](const std::string& key) { return GetParameterPrompt(key); });
  CDataSets datasets;
  Log::Write(Severity::INFO, "Parsing report Parameters.", kWhere);
  for (const CNode p : d->Select("/ns:Report/ns:ReportParameters/ns:ReportParameter")) {
    ParseParameterDataSet(*d, p, datasets);
    const std::string name = CDefinition::Attribute(p, "Name");
    if (name == PAR_UPDATE_PARTAKERS) {
      // The update parameter gets a fixed value and no filter. Its data set call above still
      // matters, because it can put the empty table into the report.
      m_panel->m_ReportValues.push_back({name, {"0"}});
      continue;
    }
    if (LoadExportedParameter(*d, p)) continue;
    m_panel->Add(*d, p, datasets);
  }
  // The values are handed over in one go after the loop, in the order of the definition.
  m_report->SetParameters(m_panel->m_ReportValues);
  return true;
}

// Runs after Prepare has returned true, with the connections and filters that it left. The map is
// needed only for the call, as the tables themselves go to the report.
void CReportSession::FetchDataSets() {
  const std::unique_ptr<CDefinition> d = LoadSaved();
  CDataSets datasets;
  ParseDataSets(*d, datasets);
}

// Goes through the same steps as Prepare but keeps the panel, because its filters hold what the
// user has chosen. The definition comes from memory, not from the database. False again means that
// no credentials were given; the report's old data is already cleared by then.
bool CReportSession::Refresh() {
  if (!m_panel) throw std::logic_error("No report is shown");
  const std::string where = "frmMain::ShowReportEx";
  Log::Write(Severity::INFO, "Parsing report with new filter values.", where);
  m_report->DataSources().Clear();
  m_report->Reset();
  m_report->LoadReportDefinition(m_definition);
  Log::Write(Severity::INFO, "Loading report body.", where);
  const std::unique_ptr<CDefinition> d = LoadSaved();
  // CallStoredProcedure adds the skipped set again, so without this the list would grow with each
  // refresh.
  m_SkipDatasets.clear();
  ParseDataSources(*d);
  if (!CallStoredProcedure(*d)) return false;
  CDataSets datasets;
  std::vector<reportengine::CReportParameter> values;
  for (const CNode p : d->Select("/ns:Report/ns:ReportParameters/ns:ReportParameter")) {
    const std::string name = CDefinition::Attribute(p, "Name");
    const std::string type = d->Text("./ns:DataType", p).value_or("");
    const bool multi = IsMultiValue(*d, p);
    Log::Write(Severity::INFO,
               "Parsing parameter '" + name + "', type '" + type + "', multivalue '" + (multi ? "Yes" : "No") + "'.",
               where);
    ParseParameterDataSet(*d, p, datasets);
    if (name == PAR_UPDATE_PARTAKERS) {
      values.push_back({name, {"0"}});
      continue;
    }
    if (const auto image = m_panel->m_ImageParameters.find(name); image != m_panel->m_ImageParameters.end()) {
      // Image parameters have no filter to ask, so the value kept from building the panel is used
      // again.
      values.push_back(image->second);
      continue;
    }
    const CNode valid = d->First("./ns:ValidValues/*", p);
    const std::string prompt = GetParameterPrompt(d->Text("./ns:Prompt", p).value_or(""));
    // All conditions must hold: the stub text in the prompt, valid values that come from a data
    // set, several values allowed, and the type String. Other lists keep their filter and the
    // user's choice.
    if (prompt.find(STUB_PROMPT_UPDATABLE) != std::string::npos && valid &&
        CDefinition::LocalName(valid) == "DataSetReference" && multi && type == "String") {
      // The hidden list follows its data set: built again from this refresh's rows.
      m_panel->m_FilterParameters.erase(name);
      // A temporary panel builds the filter in the usual way. Only the filter is taken over; the
      // shared pointer keeps it alive when the panel goes at the end of the block.
      CParameterPanel rebuilt({0, 0}, m_culture, notifier,
                              [this](const std::string& key) { return GetParameterPrompt(key); });
      rebuilt.Add(*d, p, datasets);
      m_panel->m_FilterParameters[name] = rebuilt.m_FilterParameters.at(name);
    }
    const auto filter = m_panel->m_FilterParameters.find(name);
    if (filter == m_panel->m_FilterParameters.end()) {
      // A parameter without a filter here was not added when the panel was built, so there is no
      // value to give the report.
      throw std::runtime_error("The report parameter '" + name + "' has no filter");
    }
    std::vector<std::string> value = filter->second->GetValue();
    // The report gets one value for a single-valued parameter, even when its filter returns more;
    // of two values the first is kept.
    if (!multi && value.size() > 1) value.resize(1);
    values.push_back({name, value});
  }
  m_report->SetParameters(values);
  // Default data sets were fetched in the loop, so this fills only the rest, now with the rebuilt
  // lists in place.
  ParseDataSets(*d, datasets);
  Log::Write(Severity::INFO, "Rendering report.", where);
  return true;
}

reportengine::CBytes CReportSession::Render(const std::string& format) {
  const std::string upper = Upper(format);
  // The comparison ignores case, so "pdf" and "Pdf" both come here, and the format is passed on in
  // the caller's spelling.
  if (upper == "PDF" || upper == "EXCEL") return m_report->Render(format);
  Log::Write(Severity::INFO, "Exporting to IMAGE format", "frmMain::ExportReport");
  // Any other format is taken as a picture format: "TIFF" renders as IMAGE with TIFF as its output
  // format. The name is escaped because it becomes part of the XML.
  const std::string info = "<DeviceInfo><OutputFormat>" + XmlEscape(format) +
                           "</OutputFormat><DpiX>96</DpiX><DpiY>96</DpiY></DeviceInfo>";
  return m_report->Render("IMAGE", info);
}

}  // namespace rview
