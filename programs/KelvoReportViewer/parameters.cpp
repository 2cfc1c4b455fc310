/*
 * Turns the report parameters of a definition into filter controls, values for the report and
 * records for export. Build walks them in document order, and Add asks ChooseBuilder for a kind,
 * then runs the matching case of its switch. A typical case creates and registers the filter, sets
 * its prompt, places it, fills it and calls Finish last. Since registration comes before the
 * values are read, a parameter that throws midway leaves its own filter in the map. The grid
 * position and column side are shared state that each placed filter moves on.
 */
#include "KelvoReportViewer/parameters.h"

#include <stdexcept>

#include "KelvoReportViewer/log.h"

namespace rview {

namespace {

// Accepts only text that is a number from end to end: "12a" stops after 2 of its 3 characters and
// is refused, and so is 2147483648, one above the largest 32-bit value.
std::int32_t Int32(const std::string& text) {
  std::size_t used = 0;
  long long v = 0;
  try {
    v = std::stoll(text, &used, 10);
  } catch (...) {
    // No digits and a number too big for long long both end up in the single error below.
    used = 0;
  }
  if (used == 0 || used != text.size() || v < INT32_MIN || v > INT32_MAX) {
    throw std::runtime_error("'" + text + "' is not a 32-bit whole number");
  }
  return static_cast<std::int32_t>(v);
}

std::string Need(const std::optional<std::string>& text, const std::string& what, const std::string& name) {
  if (!text) throw std::runtime_error("The report parameter '" + name + "' has no " + what);
  return *text;
}

// Removes each equals sign, wherever it stands, so a default of "=False" reaches the report as
// "False".
std::string RemoveEquals(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '='), text.end());
  return text;
}

// The reference points into the table owned by the map, so it must not outlive that entry. An
// absent name and a null table give the same error.
const reportengine::CDataTable& Table(const CDataSets& sets, const std::string& name) {
  const auto found = sets.find(name);
  if (found == sets.end() || !found->second) throw std::runtime_error("The data set '" + name + "' was not fetched");
  return *found->second;
}

const reportengine::CValue& Cell(const reportengine::CDataTable& t, std::size_t row, const std::string& field) {
  const int column = t.Column(field);
  // This must come before the cast below, where a negative column would become a huge index.
  if (column < 0) throw std::runtime_error("The data set has no field '" + field + "'");
  // Row 0 of an empty table fails here, which is how an empty data set is refused as a source of
  // defaults.
  if (row >= t.rows.size()) throw std::runtime_error("The data set has no row " + std::to_string(row));
  return t.rows[row][static_cast<std::size_t>(column)];
}

}  // namespace

std::string CellText(const reportengine::CValue& value, const std::string& culture) {
  if (value.Type() == reportengine::CValue::EType::DateTime) {
    const reportengine::CCivilTime c = reportengine::ToCivil(value.AsDateRaw());
    // Under ru-RU, 6 May 2024 at 7:08:09 becomes "06.05.2024 7:08:09". ParseDateTime later reads
    // the text back with the same culture.
    return DateTimeText({c.year, c.month, c.day, c.hour, c.minute, c.second, 0}, culture);
  }
  if (value.Type() == reportengine::CValue::EType::Bool) return value.AsBoolRaw() ? "True" : "False";
  // Null becomes empty text, which Int32 then refuses if the parameter is an integer.
  return value.IsNull() ? std::string() : value.ToText();
}

// Without ValidValues the data type decides alone; with it, the name of its first child tells a
// fixed list from a data set. Whatever matches no rule gives None, which Add skips without an
// error.
EBuilder ChooseBuilder(const CDefinition& d, CNode p) {
  const std::string type = d.Text("./ns:DataType", p).value_or("");
  // Presence alone decides, so an empty MultiValue element counts. It has no effect on a parameter
  // without ValidValues.
  const bool multi = static_cast<bool>(d.First("./ns:MultiValue", p));
  const CNode valid = d.First("./ns:ValidValues", p);
  if (!valid) {
    if (type == "Boolean") return EBuilder::Bool;
    if (type == "DateTime") return EBuilder::Date;
    // A single String with nothing to choose from gets the time filter, for defaults such as
    // "08:00".
    if (type == "String") return EBuilder::Time;
    if (type == "Integer") {
      // The two kinds differ in where the default comes from: a data set's first row or literal
      // text in the definition.
      return d.First("./ns:DefaultValue/ns:DataSetReference", p) ? EBuilder::IntegerMap : EBuilder::IntegerFixed;
    }
    return EBuilder::None;
  }
  const CNode first = d.First("./*[1]", valid);
  const std::string kind(first ? CDefinition::LocalName(first) : std::string_view());
  const bool fixed = kind == "ParameterValues";
  if (!fixed && kind != "DataSetReference") return EBuilder::None;
  if (type == "String") {
    if (multi) return fixed ? EBuilder::StringMultiFixed : EBuilder::StringMultiMap;
    // A single String fed by a data set is not offered as a choice: its first cell goes to the
    // report as an image parameter.
    return fixed ? EBuilder::StringComboFixed : EBuilder::ImageParameter;
  }
  if (type == "Integer") {
    if (multi) return fixed ? EBuilder::IntegerMultiFixed : EBuilder::IntegerMultiMap;
    return fixed ? EBuilder::IntegerComboFixed : EBuilder::IntegerComboMap;
  }
  return EBuilder::None;
}

CParameterPanel::CParameterPanel(CPoint start, std::string culture, FiltersChangedNotifier::Changed notifier,
                                 std::function<std::string(const std::string&)> prompt)
    : m_position(start), m_culture(std::move(culture)), m_notifier(std::move(notifier)), m_prompt(std::move(prompt)) {}

void CParameterPanel::Build(const CDefinition& d, const CDataSets& datasets) {
  for (const CNode p : d.Select("/ns:Report/ns:ReportParameters/ns:ReportParameter")) Add(d, p, datasets);
}

// Registers the filter under the parameter's name, which must be unique in the panel. emplace does
// not overwrite, so a repeated name throws and the first filter stays.
template <typename T>
std::shared_ptr<T> CParameterPanel::Create(const std::string& name) {
  auto filter = std::make_shared<T>(m_notifier);
  // A date filter also needs the culture, so the object made above is replaced by one that has it.
  if constexpr (std::is_same_v<T, DateFilter>) filter = std::make_shared<DateFilter>(m_notifier, m_culture);
  if (!m_FilterParameters.emplace(name, filter).second) {
    throw std::runtime_error("The report parameter '" + name + "' occurs twice");
  }
  return filter;
}

// Call this for shown filters only, since each call uses up a grid cell. From a start of {73, 0}
// the first three land at {73, 5}, {408, 5} and {73, 36}.
void CParameterPanel::Place(const std::string& name, CFilter&) {
  m_position = FilterFactory::CalcControlPosition(m_position, FilterFactory::kFilterSize, m_alignLeft);
  m_Placed.emplace_back(name, m_position);
  m_alignLeft = !m_alignLeft;
}

// The export record is read from the filter at this moment, so the prompt, items and default have
// to be set before. The report's values are passed separately because they can differ from what
// the filter has selected.
void CParameterPanel::Finish(const std::string& name, CFilter& f, std::vector<std::string> reportValues) {
  m_ReportValues.push_back({name, std::move(reportValues)});
  m_ExportParameters.push_back(
      {name, f.GetPrompt(), f.ControlType(), f.Multivalue(), f.ExportValues(), f.ExportDisplayNames()});
}

std::string CParameterPanel::Prompt(const CDefinition& d, CNode p) const {
  return Need(d.Text("./ns:Prompt", p), "prompt", CDefinition::Attribute(p, "Name"));
}

// The lambdas below look elements up only when a case calls them, so a parameter needs just what
// its own builder reads. They capture by reference and must not outlive this call.
void CParameterPanel::Add(const CDefinition& d, CNode p, const CDataSets& sets) {
  const std::string name = CDefinition::Attribute(p, "Name");
  const EBuilder builder = ChooseBuilder(d, p);
  if (builder == EBuilder::None) return;
  // Read before the switch, so a missing prompt is an error even for an image parameter, which
  // never shows one.
  const std::string raw = Prompt(d, p);
  // A substring search, so STUB_PROMPT_UPDATABLE, which begins with the same text, marks the
  // parameter too.
  const bool marked = raw.find(STUB_PROMPT) != std::string::npos;
  auto prompt = [&](const std::string& text) { return m_prompt ? m_prompt(text) : text; };
  auto firstDefault = [&] { return Need(d.Text("./ns:DefaultValue/ns:Values/ns:Value", p), "default value", name); };
  auto defaultRow0 = [&] {
    const std::string set = Need(d.Text("./ns:DefaultValue/ns:DataSetReference/ns:DataSetName", p), "default data set", name);
    const std::string field = Need(d.Text("./ns:DefaultValue/ns:DataSetReference/ns:ValueField", p), "default field", name);
    return CellText(Cell(Table(sets, set), 0, field), m_culture);
  };
  auto validSet = [&] {
    return Need(d.Text("./ns:ValidValues/ns:DataSetReference/ns:DataSetName", p), "valid values data set", name);
  };
  auto validValueField = [&] {
    return Need(d.Text("./ns:ValidValues/ns:DataSetReference/ns:ValueField", p), "value field", name);
  };
  auto validLabelField = [&] {
    // The argument of value_or is evaluated first, so a value field is required even when a label
    // field is given.
    return d.Text("./ns:ValidValues/ns:DataSetReference/ns:LabelField", p).value_or(validValueField());
  };
  auto fixedList = [&] { return d.Select("./ns:ValidValues/ns:ParameterValues/ns:ParameterValue", p); };
  auto defaults = [&] {
    const CNode values = d.First("./ns:DefaultValue/ns:Values", p);
    // A missing Values element is an error, whereas an empty one gives an empty list.
    if (!values) throw std::runtime_error("The report parameter '" + name + "' has no default values");
    std::vector<std::string> out;
    for (const CNode v : d.Select("./*", values)) out.push_back(CDefinition::NodeText(v));
    return out;
  };

  switch (builder) {
    case EBuilder::Bool: {
      Log::Write(Severity::DBG, "AddBoolParameter, prompt '" + raw + "'.", "frmMain::AddBoolParameter");
      auto f = Create<BoolFilter>(name);
      f->SetPrompt(prompt(raw));
      Place(name, *f);
      const std::string value = firstDefault();
      // The filter gets the text as written, equals sign included; only the report's copy is
      // stripped.
      f->SetValue(value);
      Finish(name, *f, {RemoveEquals(value)});
      return;
    }
    case EBuilder::Date: {
      Log::Write(Severity::DBG, "AddDateParameter, prompt '" + raw + "'.", "frmMain::AddDateParameter");
      auto f = Create<DateFilter>(name);
      f->SetPrompt(prompt(raw));
      Place(name, *f);
      const std::string text = defaultRow0();
      CDateTimeFields t;
      // Text that does not parse leaves the filter as created, while the report still receives the
      // text.
      if (ParseDateTime(text, m_culture, &t)) f->SetValue(t);
      Finish(name, *f, {text});
      return;
    }
    case EBuilder::Time: {
      Log::Write(Severity::DBG, "AddTimeParameter, prompt '" + raw + "'.", "frmMain::AddTimeParameter");
      auto f = Create<TimeFilter>(name);
      f->SetPrompt(prompt(raw));
      Place(name, *f);
      std::string text;
      // Several values are joined without a separator, so "08:" and "00" would read as "08:00".
      for (const std::string& v : defaults()) text += v;
      CDateTimeFields t;
      if (ParseDateTime(text, m_culture, &t)) f->SetValue(t);
      Finish(name, *f, {text});
      return;
    }
    case EBuilder::IntegerFixed:
    case EBuilder::IntegerMap: {
      auto f = Create<IntFilter>(name);
      f->SetPrompt(prompt(raw));
      Place(name, *f);
      if (builder == EBuilder::IntegerFixed) {
        const std::string value = firstDefault();
        f->SetValue(value);
        Finish(name, *f, {RemoveEquals(value)});
      } else {
        f->SetValue(defaultRow0());
        // The report gets what the filter holds after SetValue, not the cell's own text.
        Finish(name, *f, {f->GetValueAsQueryParameter()});
      }
      return;
    }
    case EBuilder::StringComboFixed: {
      auto f = Create<ComboFilter>(name);
      f->SetPrompt(prompt(raw));
      Place(name, *f);
      for (const CNode v : fixedList()) {
        f->AddValue("String", prompt(d.Text("./ns:Label", v).value_or("")), d.Text("./ns:Value", v).value_or(""));
      }
      if (f->Count() == 0) throw std::runtime_error("The report parameter '" + name + "' has no valid values");
      // The first listed value is selected; a default in the definition is not read for this kind.
      f->SelectItem(0);
      Finish(name, *f, f->GetValue());
      return;
    }
    case EBuilder::ImageParameter: {
      Log::Write(Severity::INFO, "Adding images", "frmMain::AddStringComboParameter");
      // No filter, grid cell or export record is made here, only the image entry and the report's
      // value.
      const std::string value = CellText(Cell(Table(sets, validSet()), 0, validValueField()), m_culture);
      m_ImageParameters[name] = {name, {value}};
      m_ReportValues.push_back({name, {value}});
      return;
    }
    case EBuilder::IntegerComboFixed:
    case EBuilder::IntegerComboMap: {
      auto f = Create<ComboFilter>(name);
      // A marked parameter still gets a filter, a report value and an export record, but takes no
      // grid cell.
      if (!marked) {
        f->SetPrompt(prompt(raw));
        Place(name, *f);
      }
      if (builder == EBuilder::IntegerComboFixed) {
        for (const CNode v : fixedList()) {
          f->AddValue("Integer", prompt(d.Text("./ns:Label", v).value_or("")), Int32(d.Text("./ns:Value", v).value_or("")));
        }
        if (f->Count() == 0) throw std::runtime_error("The report parameter '" + name + "' has no valid values");
        if (d.First("./ns:DefaultValue/ns:DataSetReference", p)) {
          const std::string value = defaultRow0();
          // A negative result means the value is not offered: with 1, 2 and 3 listed, a default of
          // 2 selects the second item and 7 throws.
          if (f->SelectItemByValue(value) < 0) {
            throw std::runtime_error("The default '" + value + "' of '" + name + "' is not among its values");
          }
        } else {
          f->SelectItem(0);
        }
      } else {
        // Only the first row is offered, labelled with the untranslated prompt.
        f->AddValue("Integer", raw, Int32(CellText(Cell(Table(sets, validSet()), 0, validValueField()), m_culture)));
        f->SelectItem(0);
      }
      Finish(name, *f, f->GetValue());
      return;
    }
    case EBuilder::StringMultiFixed:
    case EBuilder::IntegerMultiFixed: {
      const bool integer = builder == EBuilder::IntegerMultiFixed;
      auto f = Create<ComboMValueFilter>(name);
      f->SetPrompt(prompt(raw));
      Place(name, *f);
      for (const CNode v : fixedList()) {
        const std::string value = d.Text("./ns:Value", v).value_or("");
        const std::string label = prompt(d.Text("./ns:Label", v).value_or(""));
        if (integer) {
          f->AddValue("Integer", label, Int32(value));
        } else {
          f->AddValue("String", label, value);
        }
      }
      std::vector<std::string> reportValues;
      for (const std::string& text : defaults()) {
        if (integer) {
          const std::int32_t n = Int32(text);
          f->ChecktItemByValue(n, CheckState::Checked);
          // Going through the number normalises the text, so "007" reaches the report as "7". The
          // order is that of the defaults, not of the list.
          reportValues.push_back(std::to_string(n));
        } else {
          f->ChecktItemByValue(text, CheckState::Checked);
          reportValues.push_back(text);
        }
      }
      Finish(name, *f, reportValues);
      return;
    }
    case EBuilder::StringMultiMap:
    case EBuilder::IntegerMultiMap: {
      const bool integer = builder == EBuilder::IntegerMultiMap;
      auto f = Create<ComboMValueFilter>(name);
      f->SetPrompt(prompt(raw));
      // Only the String kind is hidden by a marked prompt; the Integer kind keeps its cell.
      if (!(marked && !integer)) Place(name, *f);
      const reportengine::CDataTable& t = Table(sets, validSet());
      const std::string valueField = validValueField(), labelField = validLabelField();
      // The reference's presence is enough to check every row; its data set name and field are not
      // read.
      const bool checkAll = static_cast<bool>(d.First("./ns:DefaultValue/ns:DataSetReference", p));
      std::vector<std::string> reportValues;
      for (std::size_t row = 0; row < t.rows.size(); ++row) {
        const std::string value = CellText(Cell(t, row, valueField), m_culture);
        const std::string label = CellText(Cell(t, row, labelField), m_culture);
        const int index = integer ? f->AddValue("Integer", label, Int32(value)) : f->AddValue("String", label, value);
        if (checkAll) f->ChecktItem(index, CheckState::Checked);
        // Each row's value goes to the report whether or not its item is checked, so a hidden
        // filter with nothing checked still passes them all.
        reportValues.push_back(value);
      }
      Finish(name, *f, reportValues);
      return;
    }
    case EBuilder::None: return;
  }
}

}  // namespace rview
