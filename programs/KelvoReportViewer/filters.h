// The report filters' values: what each of the six filter kinds holds, and the
// three forms in which it gives its value (for the report, for a data-set
// query's text, for the parameter file). The windows that show them wrap these.
// Seconds counts are 64-bit, so dates after 2038 stay right.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace rview {

struct FiltersChangedNotifier {
  using Changed = std::function<void()>;
};

// A date and time as calendar fields, without a zone.
struct CDateTimeFields {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0;
};
// Seconds from 1970-01-01 00:00:00 to the fields read as universal time
// (milliseconds dropped).
std::int64_t SecondsSince1970(const CDateTimeFields& t);
// The culture's general text of a date and time (short date, long time).
std::string DateTimeText(const CDateTimeFields& t, const std::string& culture);
// Reads a date and time in the culture's form, or an ISO form; false when it is none.
bool ParseDateTime(const std::string& text, const std::string& culture, CDateTimeFields* out);

class IFilterBase {
 public:
  virtual ~IFilterBase() = default;
  virtual std::string GetPrompt() const = 0;
  virtual std::vector<std::string> GetValue() const = 0;
  // Throws std::runtime_error when the value has no query form.
  virtual std::string GetValueAsQueryParameter() const = 0;
};

class IFilterExport {
 public:
  virtual ~IFilterExport() = default;
  virtual std::vector<std::string> ExportDisplayNames() const = 0;
  virtual std::vector<std::string> ExportValues() const = 0;
  virtual bool Multivalue() const { return false; }
  virtual std::string ControlType() const = 0;
};

class CFilter : public IFilterBase, public IFilterExport {
 public:
  explicit CFilter(FiltersChangedNotifier::Changed notifier) : m_change_notifier(std::move(notifier)) {}
  void SetPrompt(const std::string& prompt) { m_prompt = prompt; }
  std::string GetPrompt() const override { return m_prompt; }
  std::vector<std::string> ExportDisplayNames() const override { return GetValue(); }
  std::vector<std::string> ExportValues() const override { return GetValue(); }

 protected:
  void Changed() const {
    if (m_change_notifier) m_change_notifier();
  }

 private:
  std::string m_prompt;
  FiltersChangedNotifier::Changed m_change_notifier;
};

class BoolFilter : public CFilter {
 public:
  using CFilter::CFilter;
  void SetValue(const std::string& text);
  bool Checked() const { return m_checked; }
  std::vector<std::string> GetValue() const override { return {m_checked ? "True" : "False"}; }
  std::string GetValueAsQueryParameter() const override { return GetValue()[0]; }
  std::vector<std::string> ExportDisplayNames() const override { return {"True", "False"}; }
  std::vector<std::string> ExportValues() const override { return {"True", "False"}; }
  std::string ControlType() const override { return "Checkbox"; }

 private:
  bool m_checked = false;
};

class IntFilter : public CFilter {
 public:
  using CFilter::CFilter;
  void SetValue(const std::string& text);
  std::vector<std::string> GetValue() const override { return {m_text}; }
  std::string GetValueAsQueryParameter() const override;
  std::string ControlType() const override { return "Int"; }

 private:
  std::string m_text;
};

struct CComboItem {
  std::string Type;
  std::string DisplayName;
  std::variant<std::string, std::int32_t> Value;
  std::string ValueText() const;
};

class ComboFilter : public CFilter {
 public:
  using CFilter::CFilter;
  void AddValue(const std::string& type, const std::string& text, std::variant<std::string, std::int32_t> value);
  void SelectItem(int index);
  const CComboItem& GetItem(int index) const;
  int SelectItemByValue(const std::string& text);
  int Selected() const { return m_selected; }
  std::size_t Count() const { return m_items.size(); }
  std::vector<std::string> GetValue() const override;
  // The value's text with its single quotes doubled: it stands between the
  // quotes the query supplies.
  std::string GetValueAsQueryParameter() const override;
  std::vector<std::string> ExportDisplayNames() const override;
  std::vector<std::string> ExportValues() const override;
  std::string ControlType() const override { return "Combobox"; }

 private:
  std::vector<CComboItem> m_items;
  int m_selected = -1;
};

enum class CheckState { Unchecked, Checked, Indeterminate };

class ComboMValueFilter : public CFilter {
 public:
  using CFilter::CFilter;
  int AddValue(const std::string& type, const std::string& text, std::variant<std::string, std::int32_t> value);
  void ChecktItem(int index, CheckState state);
  void ChecktItemByValue(const std::variant<std::string, std::int32_t>& value, CheckState state);
  CheckState State(int index) const { return m_states.at(static_cast<std::size_t>(index)); }
  std::size_t Count() const { return m_items.size(); }
  std::vector<std::string> GetValue() const override;
  std::string GetValueAsQueryParameter() const override;
  std::vector<std::string> ExportDisplayNames() const override;
  std::vector<std::string> ExportValues() const override;
  bool Multivalue() const override { return true; }
  std::string ControlType() const override { return "MVCombobox"; }

 private:
  std::vector<CComboItem> m_items;
  std::vector<CheckState> m_states;
};

class DateFilter : public CFilter {
 public:
  // Starts at the current local date and time.
  explicit DateFilter(FiltersChangedNotifier::Changed notifier, std::string culture = "ru-RU");
  // Values after 2100-12-31 00:00:00 are held at that latest value.
  void SetValue(const CDateTimeFields& value);
  const CDateTimeFields& Value() const { return m_value; }
  std::vector<std::string> GetValue() const override;
  std::string GetValueAsQueryParameter() const override;
  std::string ControlType() const override { return "DateTime"; }

 private:
  std::string m_culture;
  CDateTimeFields m_value;
};

class TimeFilter : public CFilter {
 public:
  using CFilter::CFilter;
  // The date the typed time of day is read on (today by default; tests fix it).
  static inline std::function<CDateTimeFields()> Today;
  void SetValue(const CDateTimeFields& value);
  void SetText(const std::string& text);
  const std::string& Text() const { return m_text; }
  std::vector<std::string> GetValue() const override;
  std::string GetValueAsQueryParameter() const override;
  std::string ControlType() const override { return "Time"; }

 private:
  // Today at the typed time; midnight of today when the text is no time of day.
  CDateTimeFields Read() const;
  std::string m_text;
};

// The text with every single quote doubled.
std::string DoubleQuotes(const std::string& text);

struct CPoint {
  int x = 0, y = 0;
  bool operator==(const CPoint&) const = default;
};
struct CSize {
  int width = 0, height = 0;
};

struct FilterFactory {
  static constexpr int X_GAP = 5;
  static constexpr int Y_GAP = 1;
  static constexpr CSize kFilterSize{330, 30};
  static CPoint CalcControlPosition(CPoint previous, CSize size, bool align_left);
};

}  // namespace rview
