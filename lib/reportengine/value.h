// The values that report expressions compute with and that data tables hold.
//
// A value is one of: nothing (a database NULL or VB's Nothing), a Boolean, a
// 64-bit integer, a double, a text, a date and time, a byte string or a list (a
// multi-valued parameter). Dates carry no time zone: they are the wall-clock
// values the database returned, held as milliseconds since 1970-01-01 00:00.
// Values are plain data: copy them freely, share them between threads read-only.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace reportengine {

// What a report fails with. `HResult` is the result code the hosted control
// gave its exceptions: 0x80131500 for a parameter without a value (the viewer
// tells that one apart), E_FAIL for every other processing error and
// E_INVALIDARG for an output format it does not render.
class CReportError : public std::runtime_error {
 public:
  static constexpr std::uint32_t kMissingParameterValue = 0x80131500u;
  static constexpr std::uint32_t kFailed = 0x80004005u;
  static constexpr std::uint32_t kInvalidArgument = 0x80070057u;
  explicit CReportError(const std::string& what, std::uint32_t hresult = kFailed)
      : std::runtime_error(what), m_hresult(hresult) {}
  std::uint32_t HResult() const { return m_hresult; }

 private:
  std::uint32_t m_hresult;
};

struct CDateTime {
  std::int64_t ms = 0;  // since 1970-01-01 00:00:00.000, no zone
  auto operator<=>(const CDateTime&) const = default;
};

// The broken-down form of a date, with the day of the week (0 = Sunday).
struct CCivilTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0, weekday = 4;
};
CCivilTime ToCivil(CDateTime t);
// Throws CReportError for a month or day out of range.
CDateTime FromCivil(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0);

class CValue;
using CValueList = std::vector<CValue>;
using CBytes = std::vector<std::uint8_t>;

class CValue {
 public:
  enum class EType { Null, Bool, Int, Double, String, DateTime, Bytes, List };

  CValue() = default;
  CValue(bool v) : m_v(v) {}
  CValue(int v) : m_v(static_cast<std::int64_t>(v)) {}
  CValue(std::int64_t v) : m_v(v) {}
  CValue(double v) : m_v(v) {}
  CValue(std::string v) : m_v(std::move(v)) {}
  CValue(const char* v) : m_v(std::string(v)) {}
  CValue(CDateTime v) : m_v(v) {}
  CValue(CBytes v) : m_v(std::make_shared<const CBytes>(std::move(v))) {}
  CValue(CValueList v) : m_v(std::make_shared<const CValueList>(std::move(v))) {}

  EType Type() const { return static_cast<EType>(m_v.index()); }
  bool IsNull() const { return Type() == EType::Null; }
  bool IsNumeric() const { return Type() == EType::Int || Type() == EType::Double; }

  bool AsBoolRaw() const { return std::get<bool>(m_v); }
  std::int64_t AsIntRaw() const { return std::get<std::int64_t>(m_v); }
  double AsDoubleRaw() const { return std::get<double>(m_v); }
  const std::string& AsStringRaw() const { return std::get<std::string>(m_v); }
  CDateTime AsDateRaw() const { return std::get<CDateTime>(m_v); }
  const CBytes& AsBytesRaw() const { return *std::get<std::shared_ptr<const CBytes>>(m_v); }
  const CValueList& AsListRaw() const { return *std::get<std::shared_ptr<const CValueList>>(m_v); }

  // VB's conversions (CBool, CLng, CDbl, CDate); throw CReportError naming the
  // value when it has no such form. Texts are read in the invariant form.
  bool ToBool() const;
  std::int64_t ToInt() const;  // rounds half to even, as CLng does
  double ToDouble() const;
  CDateTime ToDate() const;
  // The invariant text (what CStr gives in the report's absence of a culture).
  std::string ToText() const;

 private:
  std::variant<std::monostate, bool, std::int64_t, double, std::string, CDateTime,
               std::shared_ptr<const CBytes>, std::shared_ptr<const CValueList>>
      m_v;
};

// Orders two values as sorting and comparison operators do: nothing first,
// numbers by value, texts by ordinal comparison, dates by time. Values of kinds
// that do not compare (a text against a number that it does not read as) order
// by kind.
int Compare(const CValue& a, const CValue& b);
// Equality as VB's '=' (numbers by value, texts exactly).
bool ValuesEqual(const CValue& a, const CValue& b);

// A result table handed over by the caller, one per data set: named columns and
// rows of values. Column names are compared exactly.
struct CDataTable {
  std::vector<std::string> columns;
  std::vector<std::vector<CValue>> rows;
  // The index of a column, or -1.
  int Column(std::string_view name) const;
};

std::string Base64Encode(const CBytes& bytes);
// Throws CReportError when the text is not Base64 (blanks are skipped).
CBytes Base64Decode(std::string_view text);

}  // namespace reportengine
