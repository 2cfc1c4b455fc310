// Report expressions: the VB.NET subset that report definitions write in their
// values, styles, filters, groupings and sortings.
//
// A text that starts with '=' is an expression; anything else is a constant
// text. `CExpression::Parse` builds the tree once; it throws CReportError for a
// syntax error, for an unknown function or member (naming it) and for custom
// code (Code.*): a report that would show a wrong figure fails instead.
// `Evaluate` is const and re-entrant: the context carries the row, scope, page
// and culture. Trees are shared between copies.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "reportengine/culture.h"
#include "reportengine/value.h"

namespace reportengine {

// What an expression sees of the report while it is evaluated.
class IEvalContext {
 public:
  virtual ~IEvalContext() = default;
  virtual const CCulture& Culture() const = 0;
  // Fields!name.Value of the current row; throws CReportError for a field the
  // data set does not have. `FieldMissing` answers .IsMissing.
  virtual CValue Field(const std::string& name) = 0;
  virtual bool FieldMissing(const std::string& name) = 0;
  // Parameters!name.<property> with property Value, Label, Count or IsMultiValue.
  virtual CValue Parameter(const std::string& name, std::string_view property) = 0;
  virtual CValue Global(const std::string& name) = 0;  // Globals!PageNumber, TotalPages, ExecutionTime, ReportName
  virtual CValue User(const std::string& name) = 0;    // User!UserID, Language
  virtual CValue ReportItem(const std::string& name) = 0;
  // Runs `each` once per row of the scope named (the current scope when
  // `scope` is empty) with that row current; with `untilCurrent` it stops after
  // the current row (running values, row numbers). Throws for an unknown scope.
  virtual void ForEachRow(const std::string& scope, bool untilCurrent, const std::function<void()>& each) = 0;
  // Runs `what` with the previous row of the current scope current; false when
  // the current row is the first.
  virtual bool OnPreviousRow(const std::function<void()>& what) = 0;
  // RunningValue: reduces the values of `value` on the scope's rows up to the
  // current one. The default evaluates them all at every row; a context may
  // keep them from row to row (`key` names the expression).
  virtual CValue Running(const std::string& scope, const void* key, const std::function<CValue()>& value,
                         const std::function<CValue(const CValue*, std::size_t)>& reduce) {
    std::vector<CValue> values;
    ForEachRow(scope, true, [&] { values.push_back(value()); });
    return reduce(values.data(), values.size());
  }
  // RowNumber: the current row's place (from 1) in the scope's rows. The
  // default counts through ForEachRow; a context may know it at once.
  // Where the value of an aggregate over the named scope may be kept between
  // evaluations (`key` names the aggregate), or none. A context offers a slot
  // only for a scope whose rows never change while it processes (a whole data
  // set); the evaluator uses it only for aggregates whose values depend on the
  // scope's rows alone.
  virtual CValue* AggregateSlot(const std::string& /*scope*/, const void* /*key*/) { return nullptr; }
  virtual std::int64_t RowNumber(const std::string& scope) {
    std::int64_t count = 0;
    ForEachRow(scope, true, [&] { ++count; });
    return count;
  }
};

struct CExprNode;

class CExpression {
 public:
  CExpression() = default;
  static CExpression Parse(std::string_view text);
  static CExpression Constant(CValue value);

  bool IsConstant() const { return !m_root; }
  bool Empty() const { return !m_root && m_constant.IsNull(); }
  const std::string& Text() const { return m_text; }
  // The constant's value without a context (Nothing for an expression).
  const CValue& ConstantValue() const { return m_constant; }
  CValue Evaluate(IEvalContext& context) const;
  // Whether the tree holds an aggregate or a ReportItems reference (page
  // header and footer items that need the page's content).
  bool UsesReportItems() const;

 private:
  std::shared_ptr<const CExprNode> m_root;
  CValue m_constant;
  std::string m_text;
};

// The texts of VB's conversions in a culture (CStr, '&').
std::string VbText(const CValue& v, const CCulture& culture);

}  // namespace reportengine
