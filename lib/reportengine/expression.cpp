/*
 * Turns the text of a report expression, written in the Visual Basic manner, into an immutable
 * tree and computes its value. CExpression::Parse gives the text after a leading "=" to CParser,
 * which first has CLexer cut all of it into tokens and then descends through one method for each
 * level of precedence; other text becomes a constant. Function names, argument counts and
 * aggregate scopes are checked while parsing, so evaluation can rely on them. CEvaluator walks the
 * tree and asks the IEvalContext for fields, parameters, rows and the culture. Both stages report
 * bad input by throwing CReportError.
 */
#include "reportengine/expression.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>
#include <cmath>
#include <cstring>
#include <set>
#include <strings.h>
#include <vector>
#include "platform/base/utf8.h"

namespace reportengine {

namespace {

// ---- the function table ----

enum class EFn {
  // aggregates
  Sum, Avg, Count, CountDistinct, CountRows, Min, Max, First, Last, RunningValue, RowNumber, Previous,
  // decisions
  IIf, Switch, Choose, IsNothing, IsNumeric, IsDate,
  // conversions
  CStr, CInt, CLng, CDbl, CDec, CBool, CDate, Val, ToStringFn, ToInt, ToDouble, ToDate, ToBool, FromBase64, ToBase64,
  // texts
  Len, Left, Right, Mid, Trim, LTrim, RTrim, UCase, LCase, InStr, Replace, Space, StrDup, Chr, Asc, IsNullOrEmpty,
  Format, FormatNumber, FormatPercent, FormatCurrency, FormatDateTime, StringFormat, Join, Split,
  // dates
  Now, Today, Year, Month, Day, Hour, Minute, Second, Weekday, WeekdayName, MonthName, DateAdd, DateDiff, DateSerial,
  // numbers
  Abs, Round, Int, Fix, Floor, Ceiling, MaxFn, MinFn,
};

// Both argument limits are inclusive. The aggregate flag makes the parser read a scope from the
// arguments and makes EvalCall hand the call to Aggregate.
struct CFnInfo {
  const char* name;  // lower case, dotted names as written
  EFn fn;
  int minArgs, maxArgs;
  bool aggregate = false;
};

// Several names may share one function: "csng" and "convert.todecimal" both end in a conversion to
// double. A new EFn also needs a case in EvalCall, or in Reduce for an aggregate, since without
// one the call parses but throws when evaluated.
constexpr CFnInfo kFunctions[] = {
    {"sum", EFn::Sum, 1, 2, true}, {"avg", EFn::Avg, 1, 2, true}, {"count", EFn::Count, 1, 2, true},
    {"countdistinct", EFn::CountDistinct, 1, 2, true}, {"countrows", EFn::CountRows, 0, 1, true},
    {"min", EFn::Min, 1, 2, true}, {"max", EFn::Max, 1, 2, true}, {"first", EFn::First, 1, 2, true},
    {"last", EFn::Last, 1, 2, true}, {"runningvalue", EFn::RunningValue, 3, 3, true},
    {"rownumber", EFn::RowNumber, 1, 1, true}, {"previous", EFn::Previous, 1, 1, true},
    {"iif", EFn::IIf, 3, 3}, {"switch", EFn::Switch, 2, 64}, {"choose", EFn::Choose, 2, 64},
    {"isnothing", EFn::IsNothing, 1, 1}, {"isnumeric", EFn::IsNumeric, 1, 1}, {"isdate", EFn::IsDate, 1, 1},
    {"cstr", EFn::CStr, 1, 1}, {"cint", EFn::CInt, 1, 1}, {"clng", EFn::CLng, 1, 1}, {"cdbl", EFn::CDbl, 1, 1},
    {"cdec", EFn::CDec, 1, 1}, {"csng", EFn::CDbl, 1, 1}, {"cbool", EFn::CBool, 1, 1}, {"cdate", EFn::CDate, 1, 1},
    {"val", EFn::Val, 1, 1}, {"convert.tostring", EFn::ToStringFn, 1, 2}, {"convert.toint32", EFn::ToInt, 1, 1},
    {"convert.toint64", EFn::ToInt, 1, 1}, {"convert.todouble", EFn::ToDouble, 1, 1},
    {"convert.todecimal", EFn::ToDouble, 1, 1}, {"convert.todatetime", EFn::ToDate, 1, 1},
    {"convert.toboolean", EFn::ToBool, 1, 1}, {"convert.frombase64string", EFn::FromBase64, 1, 1},
    {"convert.tobase64string", EFn::ToBase64, 1, 1},
    {"len", EFn::Len, 1, 1}, {"left", EFn::Left, 2, 2}, {"right", EFn::Right, 2, 2}, {"mid", EFn::Mid, 2, 3},
    {"trim", EFn::Trim, 1, 1}, {"ltrim", EFn::LTrim, 1, 1}, {"rtrim", EFn::RTrim, 1, 1}, {"ucase", EFn::UCase, 1, 1},
    {"lcase", EFn::LCase, 1, 1}, {"instr", EFn::InStr, 2, 3}, {"replace", EFn::Replace, 3, 3},
    {"space", EFn::Space, 1, 1}, {"strdup", EFn::StrDup, 2, 2}, {"chr", EFn::Chr, 1, 1}, {"chrw", EFn::Chr, 1, 1},
    {"asc", EFn::Asc, 1, 1}, {"ascw", EFn::Asc, 1, 1}, {"string.isnullorempty", EFn::IsNullOrEmpty, 1, 1},
    {"format", EFn::Format, 1, 2}, {"formatnumber", EFn::FormatNumber, 1, 2},
    {"formatpercent", EFn::FormatPercent, 1, 2}, {"formatcurrency", EFn::FormatCurrency, 1, 2},
    {"formatdatetime", EFn::FormatDateTime, 1, 2}, {"string.format", EFn::StringFormat, 1, 32},
    {"join", EFn::Join, 1, 2}, {"split", EFn::Split, 1, 2},
    {"now", EFn::Now, 0, 0}, {"today", EFn::Today, 0, 0}, {"year", EFn::Year, 1, 1}, {"month", EFn::Month, 1, 1},
    {"day", EFn::Day, 1, 1}, {"hour", EFn::Hour, 1, 1}, {"minute", EFn::Minute, 1, 1}, {"second", EFn::Second, 1, 1},
    {"weekday", EFn::Weekday, 1, 1}, {"weekdayname", EFn::WeekdayName, 1, 2}, {"monthname", EFn::MonthName, 1, 2},
    {"dateadd", EFn::DateAdd, 3, 3}, {"datediff", EFn::DateDiff, 3, 3}, {"dateserial", EFn::DateSerial, 3, 3},
    {"abs", EFn::Abs, 1, 1}, {"math.abs", EFn::Abs, 1, 1}, {"round", EFn::Round, 1, 2}, {"math.round", EFn::Round, 1, 2},
    {"int", EFn::Int, 1, 1}, {"fix", EFn::Fix, 1, 1}, {"math.floor", EFn::Floor, 1, 1},
    {"math.ceiling", EFn::Ceiling, 1, 1}, {"math.max", EFn::MaxFn, 2, 2}, {"math.min", EFn::MinFn, 2, 2},
};

// The caller lowers the name first, as the table is compared exactly. Null means unknown, which
// the parser uses to decide whether to join another dotted word.
const CFnInfo* FindFunction(std::string_view lowerName) {
  for (const CFnInfo& f : kFunctions)
    if (lowerName == f.name) return &f;
  return nullptr;
}

// Only ASCII letters change, whatever the locale, so the bytes of UTF-8 characters pass through
// untouched.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// The sizes are compared first because strncasecmp reads a.size() bytes from both views, and a
// view has no terminating zero to stop it.
bool IEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// ---- tokens ----

enum class ETok { End, Number, String, Date, Ident, Op };

// The text is already unwrapped: a string has lost its quotes and a bracketed name its brackets.
struct CToken {
  ETok kind = ETok::End;
  std::string text;  // identifier, operator or string contents
  CValue value;      // numbers and dates
};

// Cuts the whole text in one go. The list ends with an End token, so it is never empty, and the
// parser's Peek relies on that.
class CLexer {
 public:
  explicit CLexer(std::string_view s) : m_s(s) {}

  std::vector<CToken> All() {
    std::vector<CToken> out;
    for (;;) {
      out.push_back(Next());
      if (out.back().kind == ETok::End) return out;
    }
  }

 private:
  // The view starts after the "=", so the message puts the sign back to show the expression as it
  // was written.
  [[noreturn]] void Fail(const std::string& what) { throw CReportError("The expression \"=" + std::string(m_s) + "\" " + what + "."); }

  // The order of the tests matters: ".5" must be tried as a number before "." as an operator, and
  // "&HFF" as a hexadecimal number before "&" as a join.
  CToken Next() {
    while (m_i < m_s.size()) {
      char c = m_s[m_i];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') ++m_i;
      else if (c == '_' && m_i + 1 < m_s.size() && (m_s[m_i + 1] == '\r' || m_s[m_i + 1] == '\n' || m_s[m_i + 1] == ' ') &&
               (m_i == 0 || m_s[m_i - 1] == ' '))
        ++m_i;  // line continuation
      else break;
    }
    CToken t;
    if (m_i >= m_s.size()) return t;
    char c = m_s[m_i];
    // A dot opens a number only when a digit follows, which leaves the dot before a member name to
    // the operators.
    if ((c >= '0' && c <= '9') || (c == '.' && m_i + 1 < m_s.size() && m_s[m_i + 1] >= '0' && m_s[m_i + 1] <= '9')) {
      std::size_t start = m_i;
      bool isFloat = false;
      while (m_i < m_s.size() && m_s[m_i] >= '0' && m_s[m_i] <= '9') ++m_i;
      if (m_i < m_s.size() && m_s[m_i] == '.' && m_i + 1 < m_s.size() && m_s[m_i + 1] >= '0' && m_s[m_i + 1] <= '9') {
        isFloat = true;
        ++m_i;
        while (m_i < m_s.size() && m_s[m_i] >= '0' && m_s[m_i] <= '9') ++m_i;
      }
      if (m_i < m_s.size() && (m_s[m_i] == 'E' || m_s[m_i] == 'e')) {
        // The exponent is tried with a second index, and m_i moves only once a digit is found.
        // "1e3" becomes the double 1000, while in "1e" the letter is left for the next token.
        std::size_t j = m_i + 1;
        if (j < m_s.size() && (m_s[j] == '+' || m_s[j] == '-')) ++j;
        if (j < m_s.size() && m_s[j] >= '0' && m_s[j] <= '9') {
          isFloat = true;
          m_i = j;
          while (m_i < m_s.size() && m_s[m_i] >= '0' && m_s[m_i] <= '9') ++m_i;
        }
      }
      std::string num(m_s.substr(start, m_i - start));
      // A type letter counts only when no letter or digit follows it. "10D" gives the double 10
      // and "10L" the whole number 10; the letter itself is dropped.
      if (m_i < m_s.size() && std::strchr("DRFdrf@#!", m_s[m_i]) &&
          (m_i + 1 >= m_s.size() || !std::isalnum(static_cast<unsigned char>(m_s[m_i + 1])))) {
        isFloat = true;
        ++m_i;
      } else if (m_i < m_s.size() && std::strchr("ILSils%&", m_s[m_i]) &&
                 (m_i + 1 >= m_s.size() || !std::isalnum(static_cast<unsigned char>(m_s[m_i + 1])))) {
        ++m_i;
      }
      t.kind = ETok::Number;
      if (isFloat) t.value = std::strtod(num.c_str(), nullptr);
      else {
        // strtoll sets errno on overflow but does not clear it on success, so it is reset first.
        // 9223372036854775808, one past the 64-bit range, becomes a double.
        errno = 0;
        long long v = std::strtoll(num.c_str(), nullptr, 10);
        t.value = errno == ERANGE ? CValue(std::strtod(num.c_str(), nullptr)) : CValue(static_cast<std::int64_t>(v));
      }
      return t;
    }
    if (c == '&' && m_i + 1 < m_s.size() && (m_s[m_i + 1] == 'H' || m_s[m_i + 1] == 'h')) {
      // Each digit shifts the value by 16, and setting bit 0x20 lowers a letter so that one
      // formula serves both cases. "&HFF" gives 15, then 15 * 16 + 15 = 255.
      std::size_t j = m_i + 2;
      std::int64_t v = 0;
      while (j < m_s.size() && std::isxdigit(static_cast<unsigned char>(m_s[j])))
        v = v * 16 + (std::isdigit(static_cast<unsigned char>(m_s[j])) ? m_s[j] - '0' : (m_s[j] | 0x20) - 'a' + 10), ++j;
      if (j == m_i + 2) Fail("has a malformed hexadecimal number");
      m_i = j;
      t.kind = ETok::Number;
      t.value = v;
      return t;
    }
    if (c == '"') {
      ++m_i;
      for (;;) {
        if (m_i >= m_s.size()) Fail("has a text without its closing quote");
        if (m_s[m_i] == '"') {
          // Two quotes in a row stand for one quote within the text, so "a""b" yields a"b; a
          // single quote ends it.
          if (m_i + 1 < m_s.size() && m_s[m_i + 1] == '"') t.text += '"', m_i += 2;
          else { ++m_i; break; }
        } else {
          t.text += m_s[m_i++];
        }
      }
      if (m_i < m_s.size() && (m_s[m_i] == 'c' || m_s[m_i] == 'C')) ++m_i;  // "x"c, a character
      t.kind = ETok::String;
      return t;
    }
    if (c == '#') {
      std::size_t end = m_s.find('#', m_i + 1);
      if (end == std::string_view::npos) Fail("has a date without its closing '#'");
      t.kind = ETok::Date;
      // The date is converted here, so a malformed one is reported when the expression is read and
      // not later on some row.
      t.value = CValue(std::string(m_s.substr(m_i + 1, end - m_i - 1))).ToDate();
      m_i = end + 1;
      return t;
    }
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '[') {
      if (c == '[') {
        // Brackets let a name hold blanks and signs: [Net Sales] yields the name Net Sales.
        std::size_t end = m_s.find(']', m_i);
        if (end == std::string_view::npos) Fail("has a name without its closing ']'");
        t.text = std::string(m_s.substr(m_i + 1, end - m_i - 1));
        m_i = end + 1;
      } else {
        std::size_t start = m_i;
        while (m_i < m_s.size() && (std::isalnum(static_cast<unsigned char>(m_s[m_i])) || m_s[m_i] == '_')) ++m_i;
        t.text = std::string(m_s.substr(start, m_i - start));
      }
      t.kind = ETok::Ident;
      return t;
    }
    // The pairs are tried before the single characters, or "<=" would come out as "<" followed by
    // "=".
    static const char* const twoChar[] = {"<>", "<=", ">=", ":="};
    for (const char* op : twoChar)
      if (m_s.compare(m_i, 2, op) == 0) {
        m_i += 2;
        t.kind = ETok::Op;
        t.text = op;
        return t;
      }
    if (std::strchr("+-*/\\^&=<>(),.!{}", c)) {
      ++m_i;
      t.kind = ETok::Op;
      t.text = std::string(1, c);
      return t;
    }
    Fail(std::string("has the character '") + c + "' where it cannot stand");
  }

  // A view, not a copy: the text must outlive the lexer. m_i is the next byte to read.
  std::string_view m_s;
  std::size_t m_i = 0;
};

}  // namespace

// ---- the tree ----

enum class ENode { Literal, Field, FieldMissing, Param, Global, User, ReportItem, Unary, Binary, Call, Member, Index, Array };

// What a member holds depends on the kind. The value belongs to a Literal, where null means
// Nothing; prop is a parameter's property or an aggregate's scope. A Member has its object as
// args[0] and its arguments after it; an Index has the indexed value and then the index.
struct CExprNode {
  ENode kind = ENode::Literal;
  CValue value;
  std::string name, prop;
  std::string op;  // lower case operator
  const CFnInfo* fn = nullptr;
  std::vector<std::shared_ptr<const CExprNode>> args;
};

namespace {

using PNode = std::shared_ptr<const CExprNode>;

// Nodes are const once made, so each is filled completely beforehand. That lets trees be shared
// and lets a node's address serve as its identity in the aggregate cache.
PNode Make(CExprNode n) { return std::make_shared<const CExprNode>(std::move(n)); }

// A recursive descent from the loosest operator to the tightest: Xor, Or, And, Not, comparisons,
// "&", "+" and "-", Mod, "\", "*" and "/", signs, "^", then members and indexes. A level of binary
// operators reads its operands from the next tighter level and loops, which groups from the left:
// 10 - 3 - 2 is (10 - 3) - 2 = 5.
class CParser {
 public:
  CParser(std::string_view text) : m_text(text), m_tokens(CLexer(text).All()) {}

  // One expression must use up all the tokens; "1 2" parses the 1 and then fails on the 2.
  PNode ParseAll() {
    PNode n = ParseExpr();
    if (Peek().kind != ETok::End) Fail("has \"" + Peek().text + "\" where it should end");
    return n;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) { throw CReportError("The expression \"=" + std::string(m_text) + "\" " + what + "."); }
  // A position past the end is held at the last token, which is End, so looking ahead needs no
  // check by the caller.
  const CToken& Peek(std::size_t ahead = 0) const { return m_tokens[std::min(m_pos + ahead, m_tokens.size() - 1)]; }
  // The kind is compared as well as the text, so the string ")" is never taken for a closing
  // parenthesis.
  bool IsOp(const char* op, std::size_t ahead = 0) const { return Peek(ahead).kind == ETok::Op && Peek(ahead).text == op; }
  bool IsWord(const char* w) const { return Peek().kind == ETok::Ident && IEquals(Peek().text, w); }
  // Steps over the operator when it is there, so callers must not advance again.
  void Expect(const char* op) {
    if (!IsOp(op)) Fail(std::string("lacks '") + op + "'");
    ++m_pos;
  }

  PNode Binary(std::string op, PNode a, PNode b) {
    CExprNode n;
    n.kind = ENode::Binary;
    n.op = std::move(op);
    n.args = {std::move(a), std::move(b)};
    return Make(std::move(n));
  }

  PNode ParseExpr() {
    // Nesting is bounded, so that a hostile text fails cleanly instead of
    // running the stack out.
    struct CDepth {
      // The count falls again when the call is left, by a throw as well. It therefore measures
      // open levels, not the number of expressions: many arguments side by side do not add up.
      int& depth;
      explicit CDepth(int& d) : depth(d) { ++depth; }
      ~CDepth() { --depth; }
    } guard(m_depth);
    if (m_depth > 200) Fail("nests deeper than 200 levels");
    PNode a = ParseOr();
    while (IsWord("Xor")) ++m_pos, a = Binary("xor", a, ParseOr());
    return a;
  }
  PNode ParseOr() {
    PNode a = ParseAnd();
    // Both spellings bind equally and differ only when evaluated, where "orelse" may skip its
    // right side. The name is lowered because EvalBinary compares operators in lower case.
    while (IsWord("Or") || IsWord("OrElse")) {
      std::string op = Lower(Peek().text);
      ++m_pos;
      a = Binary(op, a, ParseAnd());
    }
    return a;
  }
  PNode ParseAnd() {
    PNode a = ParseNot();
    while (IsWord("And") || IsWord("AndAlso")) {
      std::string op = Lower(Peek().text);
      ++m_pos;
      a = Binary(op, a, ParseNot());
    }
    return a;
  }
  PNode ParseNot() {
    // ParseNot calls itself without passing through ParseExpr, so the depth guard does not see a
    // chain of Not. This count bounds that recursion; it is shared with the signs and runs on over
    // the whole expression.
    if (IsWord("Not") && ++m_unary > 1000) Fail("has too many Not in a row");
    if (IsWord("Not")) {
      ++m_pos;
      CExprNode n;
      n.kind = ENode::Unary;
      n.op = "not";
      // The operand is read at the level of comparisons or another Not, so Not a = b means Not (a
      // = b).
      n.args = {ParseNot()};
      return Make(std::move(n));
    }
    return ParseCompare();
  }
  // Inside an expression "=" is always a comparison, since there is no assignment. A chain
  // compares the result of the first comparison with the next operand.
  PNode ParseCompare() {
    PNode a = ParseConcat();
    for (;;) {
      if (IsOp("=") || IsOp("<>") || IsOp("<") || IsOp(">") || IsOp("<=") || IsOp(">=")) {
        std::string op = Peek().text;
        ++m_pos;
        a = Binary(op, a, ParseConcat());
      } else if (IsWord("Like") || IsWord("Is") || IsWord("IsNot")) {
        std::string op = Lower(Peek().text);
        ++m_pos;
        a = Binary(op, a, ParseConcat());
      } else {
        return a;
      }
    }
  }
  // Joining binds looser than adding, so "a" & 1 + 2 adds first and gives "a3".
  PNode ParseConcat() {
    PNode a = ParseAdd();
    while (IsOp("&")) ++m_pos, a = Binary("&", a, ParseAdd());
    return a;
  }
  PNode ParseAdd() {
    PNode a = ParseMod();
    while (IsOp("+") || IsOp("-")) {
      std::string op = Peek().text;
      ++m_pos;
      a = Binary(op, a, ParseMod());
    }
    return a;
  }
  // Mod binds looser than multiplying: 10 Mod 4 * 2 is 10 Mod 8 = 2.
  PNode ParseMod() {
    PNode a = ParseIntDiv();
    while (IsWord("Mod")) ++m_pos, a = Binary("mod", a, ParseIntDiv());
    return a;
  }
  PNode ParseIntDiv() {
    PNode a = ParseMul();
    while (IsOp("\\")) ++m_pos, a = Binary("\\", a, ParseMul());
    return a;
  }
  PNode ParseMul() {
    PNode a = ParseUnary();
    while (IsOp("*") || IsOp("/")) {
      std::string op = Peek().text;
      ++m_pos;
      a = Binary(op, a, ParseUnary());
    }
    return a;
  }
  PNode ParseUnary() {
    // As with Not, a run of signs recurses past the depth guard and is bounded by the shared
    // count.
    if ((IsOp("-") || IsOp("+")) && ++m_unary > 1000) Fail("has too many signs in a row");
    if (IsOp("-") || IsOp("+")) {
      std::string op = Peek().text;
      ++m_pos;
      CExprNode n;
      n.kind = ENode::Unary;
      n.op = op;
      // The operand may hold a power, so the sign applies last: -2 ^ 2 is -(2 ^ 2) = -4.
      n.args = {ParseUnary()};
      return Make(std::move(n));
    }
    return ParsePower();
  }
  // Powers group from the left, so 2 ^ 3 ^ 2 is 8 ^ 2 = 64.
  PNode ParsePower() {
    PNode a = ParsePostfix();
    while (IsOp("^")) {
      ++m_pos;
      PNode b;
      // A signed exponent goes through ParseUnary, which takes any further power with it: 2 ^ -2 ^
      // 2 is 2 ^ -(2 ^ 2) = 0.0625.
      if (IsOp("-") || IsOp("+")) b = ParseUnary();
      else b = ParsePostfix();
      a = Binary("^", a, b);
    }
    return a;
  }

  // Reads from the opening parenthesis to the closing one. An empty pair gives no arguments; after
  // a comma another expression must follow, so a trailing comma fails in ParsePrimary.
  std::vector<PNode> ParseArgs() {
    std::vector<PNode> args;
    Expect("(");
    if (IsOp(")")) {
      ++m_pos;
      return args;
    }
    for (;;) {
      if (Peek().kind == ETok::Ident && IsOp(":=", 1)) m_pos += 2;  // named argument: position counts
      args.push_back(ParseExpr());
      if (IsOp(",")) {
        ++m_pos;
        continue;
      }
      Expect(")");
      return args;
    }
  }

  // Takes "!" or "." before the name and returns the name as written, without changing its case.
  // The caller has already stepped over the collection's word.
  std::string CollectionMember() {
    if (!IsOp("!") && !IsOp(".")) Fail("lacks '!' after a collection");
    ++m_pos;
    if (Peek().kind != ETok::Ident) Fail("lacks a name after '!'");
    return m_tokens[m_pos++].text;
  }

  // Loops so that members and indexes chain, each step wrapping the node built so far. In
  // Fields!a.Value.Trim().Length the Length node holds the Trim node, which holds the field.
  PNode ParsePostfix() {
    PNode n = ParsePrimary();
    for (;;) {
      if (IsOp(".")) {
        ++m_pos;
        if (Peek().kind != ETok::Ident) Fail("lacks a member name after '.'");
        CExprNode m;
        m.kind = ENode::Member;
        m.name = Lower(m_tokens[m_pos++].text);
        static const char* const members[] = {
            "tostring", "toupper", "toupperinvariant", "tolower", "tolowerinvariant", "trim", "length", "substring",
            "contains", "startswith", "endswith", "indexof", "replace", "year", "month", "day", "hour", "minute",
            "second", "date", "dayofweek", "dayofyear", "adddays", "addmonths", "addyears", "addhours",
            "addminutes", "addseconds", "value", "padleft", "padright", "count"};
        // Unknown members fail here, when the report is read. The number of arguments is not
        // checked until EvalMember runs, and a name added to this list needs a branch there too.
        if (std::find_if(std::begin(members), std::end(members), [&](const char* s) { return m.name == s; }) == std::end(members))
          Fail("uses the member \"" + m.name + "\", which reports do not know");
        m.args.push_back(n);
        if (IsOp("(")) {
          std::vector<PNode> more = ParseArgs();
          m.args.insert(m.args.end(), more.begin(), more.end());
        }
        n = Make(std::move(m));
      } else if (IsOp("(") && (n->kind == ENode::Param || n->kind == ENode::Member || n->kind == ENode::Call)) {
        // Only a parameter, a member or a call can be indexed; after anything else an opening
        // parenthesis ends the postfix chain. Parameters!p.Value(0) becomes an Index node over the
        // parameter.
        CExprNode ix;
        ix.kind = ENode::Index;
        ix.args.push_back(n);
        std::vector<PNode> more = ParseArgs();
        if (more.size() != 1) Fail("indexes with more than one number");
        ix.args.push_back(more[0]);
        n = Make(std::move(ix));
      } else {
        return n;
      }
    }
  }

  PNode ParsePrimary() {
    // The reference stays good while m_pos moves on, because the token list does not change after
    // construction.
    const CToken& t = Peek();
    CExprNode n;
    switch (t.kind) {
      case ETok::End: Fail("ends too early");
      case ETok::Number:
      case ETok::Date:
        n.value = t.value;
        ++m_pos;
        return Make(std::move(n));
      case ETok::String:
        n.value = t.text;
        ++m_pos;
        return Make(std::move(n));
      case ETok::Op:
        // Parentheses leave no node behind; they only decide the grouping. A constant in
        // parentheses is therefore still a Literal.
        if (t.text == "(") {
          ++m_pos;
          PNode inner = ParseExpr();
          Expect(")");
          return inner;
        }
        if (t.text == "{") {  // an array literal {a, b}
          ++m_pos;
          n.kind = ENode::Array;
          // "{}" is allowed and gives an empty list.
          if (!IsOp("}"))
            for (;;) {
              n.args.push_back(ParseExpr());
              if (IsOp(",")) { ++m_pos; continue; }
              break;
            }
          Expect("}");
          return Make(std::move(n));
        }
        Fail("has \"" + t.text + "\" where a value should stand");
      case ETok::Ident: break;
    }
    std::string word = t.text;
    ++m_pos;
    if (IEquals(word, "True") || IEquals(word, "False")) {
      n.value = IEquals(word, "True");
      return Make(std::move(n));
    }
    // A fresh node is a Literal with a null value, which is exactly Nothing.
    if (IEquals(word, "Nothing")) return Make(std::move(n));
    if (IEquals(word, "Fields")) {
      n.kind = ENode::Field;
      n.name = CollectionMember();
      // Fields!a and Fields!a.Value give the same tree. Any other member, as in Fields!a.Length,
      // is left for ParsePostfix to apply to the value.
      if (IsOp(".") && Peek(1).kind == ETok::Ident) {
        if (IEquals(Peek(1).text, "Value")) m_pos += 2;
        else if (IEquals(Peek(1).text, "IsMissing")) m_pos += 2, n.kind = ENode::FieldMissing;
      }
      return Make(std::move(n));
    }
    if (IEquals(word, "Parameters")) {
      n.kind = ENode::Param;
      n.name = CollectionMember();
      // A parameter named without a property stands for its value.
      n.prop = "Value";
      if (IsOp(".") && Peek(1).kind == ETok::Ident) {
        for (const char* p : {"Value", "Label", "Count", "IsMultiValue"})
          if (IEquals(Peek(1).text, p)) n.prop = p, m_pos += 2;
      }
      return Make(std::move(n));
    }
    if (IEquals(word, "Globals") || IEquals(word, "User")) {
      n.kind = IEquals(word, "Globals") ? ENode::Global : ENode::User;
      n.name = CollectionMember();
      static const char* const globals[] = {"PageNumber", "TotalPages", "ExecutionTime", "ReportName",
                                            "ReportFolder", "ReportServerUrl", "UserID", "Language"};
      auto it = std::find_if(std::begin(globals), std::end(globals), [&](const char* g) { return IEquals(g, n.name); });
      if (it == std::end(globals)) Fail("names \"" + word + "!" + n.name + "\", which reports do not have");
      // The table's spelling replaces the writer's, so that later exact comparisons, such as the
      // one with "PageNumber" in RowPure, work whatever case was typed.
      n.name = *it;
      return Make(std::move(n));
    }
    if (IEquals(word, "ReportItems")) {
      n.kind = ENode::ReportItem;
      n.name = CollectionMember();
      if (IsOp(".") && Peek(1).kind == ETok::Ident && IEquals(Peek(1).text, "Value")) m_pos += 2;
      return Make(std::move(n));
    }
    if (IEquals(word, "Code")) Fail("calls custom code (\"Code\"), which reports cannot run here");
    if (IEquals(word, "DataSets") || IEquals(word, "DataSources") || IEquals(word, "Variables"))
      Fail("uses the collection \"" + word + "\", which reports do not know here");
    // A function, with a dotted name (Convert.ToString) or a plain one.
    std::string dotted = word;
    // Words are joined only while the name so far is unknown. "Math" is no function, so it becomes
    // "Math.Round"; "Today" is one at once, so in Today.Year the Year is left to be read as a
    // member.
    while (!FindFunction(Lower(dotted)) && IsOp(".") && Peek(1).kind == ETok::Ident) {
      std::string next = dotted + "." + Peek(1).text;
      m_pos += 2;
      dotted = next;
      // Named constants: DateFormat.ShortDate, DateInterval.Day and the like.
      if (auto c = NamedConstant(Lower(dotted))) {
        n.value = *c;
        return Make(std::move(n));
      }
    }
    // Reached by names without a dot, such as vbCrLf, which the loop above does not look up.
    if (auto c = NamedConstant(Lower(dotted))) {
      n.value = *c;
      return Make(std::move(n));
    }
    const CFnInfo* fn = FindFunction(Lower(dotted));
    if (!fn) Fail("calls \"" + dotted + "\", a function reports do not know");
    n.kind = ENode::Call;
    n.fn = fn;
    n.name = dotted;
    if (fn->fn == EFn::RunningValue) {
      // RunningValue(value, Sum, "scope"): the second argument names an aggregate.
      Expect("(");
      // The arguments are read by hand because the second is a bare function name, which ParseArgs
      // would reject as a call without its arguments. It becomes a Call node with no arguments, of
      // which AggregateNow uses only the function.
      n.args.push_back(ParseExpr());
      Expect(",");
      const CFnInfo* agg = Peek().kind == ETok::Ident ? FindFunction(Lower(Peek().text)) : nullptr;
      if (!agg || !agg->aggregate) Fail("gives RunningValue \"" + Peek().text + "\", which is no aggregate");
      ++m_pos;
      CExprNode a;
      a.kind = ENode::Call;
      a.fn = agg;
      a.name = agg->name;
      n.args.push_back(Make(std::move(a)));
      Expect(",");
      n.args.push_back(ParseExpr());
      Expect(")");
    } else if (IsOp("(")) n.args = ParseArgs();
    else if (fn->minArgs > 0) Fail("calls \"" + dotted + "\" without its arguments");
    // The check protects EvalCall, which reads the required arguments by position without looking
    // at their number.
    if (static_cast<int>(n.args.size()) < fn->minArgs || static_cast<int>(n.args.size()) > fn->maxArgs)
      Fail("calls \"" + dotted + "\" with " + std::to_string(n.args.size()) + " arguments");
    if (fn->aggregate) {
      // The scope is a constant text (or Nothing for RowNumber).
      std::size_t scopeIndex = fn->fn == EFn::RunningValue ? 2 : (fn->fn == EFn::CountRows || fn->fn == EFn::RowNumber ? 0 : 1);
      // The scope is copied into prop, where an empty text means that none was named. In
      // Sum(Fields!a.Value, "g") it is args[1]; CountRows and RowNumber have it first,
      // RunningValue third.
      if (n.args.size() > scopeIndex) {
        const CExprNode& s = *n.args[scopeIndex];
        if (s.kind != ENode::Literal || (!s.value.IsNull() && s.value.Type() != CValue::EType::String))
          Fail("names the scope of \"" + dotted + "\" with something else than a constant text");
        n.prop = s.value.IsNull() ? std::string() : s.value.AsStringRaw();
      }
    }
    return Make(std::move(n));
  }

  // The interval names yield the codes that AddInterval and DiffInterval understand, and the date
  // formats yield the style numbers of FormatDateTime: DateFormat.ShortDate is 2, which picks the
  // pattern "d".
  static std::optional<CValue> NamedConstant(const std::string& name) {
    static const std::pair<const char*, CValue> table[] = {
        {"vbcrlf", CValue("\r\n")},     {"vbcr", CValue("\r")},
        {"vblf", CValue("\n")},         {"vbnewline", CValue("\r\n")},
        {"vbtab", CValue("\t")},        {"environment.newline", CValue("\r\n")},
        {"string.empty", CValue("")},   {"dateformat.generaldate", CValue(0)},
        {"dateformat.longdate", CValue(1)}, {"dateformat.shortdate", CValue(2)},
        {"dateformat.longtime", CValue(3)}, {"dateformat.shorttime", CValue(4)},
        {"dateinterval.year", CValue("yyyy")}, {"dateinterval.month", CValue("m")},
        {"dateinterval.day", CValue("d")},     {"dateinterval.hour", CValue("h")},
        {"dateinterval.minute", CValue("n")},  {"dateinterval.second", CValue("s")},
        {"dateinterval.weekofyear", CValue("ww")}, {"dateinterval.quarter", CValue("q")},
    };
    for (const auto& [n, v] : table)
      if (name == n) return v;
    return std::nullopt;
  }

  // The text is a view used for messages, so it must outlive the parser.
  std::string_view m_text;
  std::vector<CToken> m_tokens;
  std::size_t m_pos = 0;
  // m_depth falls when a level is left; m_unary only grows.
  int m_depth = 0, m_unary = 0;
};

// ---- evaluation ----

CValue Arith(const std::string& op, const CValue& a, const CValue& b, const CCulture& culture) {
  using T = CValue::EType;
  // "&" turns both sides into text whatever their types, so 1 & 2 is "12".
  if (op == "&") return VbText(a, culture) + VbText(b, culture);
  // "+" joins only when both sides are texts, or one is a text and the other Nothing. "1" + "2" is
  // "12", but "1" + 2 falls through to the arithmetic below and gives 3.
  if (op == "+" && (a.Type() == T::String || a.IsNull()) && (b.Type() == T::String || b.IsNull()) && !(a.IsNull() && b.IsNull()))
    return VbText(a, culture) + VbText(b, culture);
  if (op == "+" && a.Type() == T::DateTime && b.Type() == T::String) return a.ToText() + b.AsStringRaw();
  // Booleans and Nothing count as whole numbers, so mixing them with one keeps the exact 64-bit
  // path instead of turning to doubles.
  bool ints = (a.Type() == T::Int || a.Type() == T::Bool || a.IsNull()) && (b.Type() == T::Int || b.Type() == T::Bool || b.IsNull());
  if (op == "+" || op == "-" || op == "*") {
    if (ints) {
      std::int64_t x = a.ToInt(), y = b.ToInt(), r;
      // The builtins report overflow, which is undefined for plain signed arithmetic. On overflow
      // the result is computed again as a double, larger in range but less exact.
      bool overflow = op == "+" ? __builtin_add_overflow(x, y, &r) : op == "-" ? __builtin_sub_overflow(x, y, &r) : __builtin_mul_overflow(x, y, &r);
      if (!overflow) return r;
    }
    double x = a.ToDouble(), y = b.ToDouble();
    return op == "+" ? x + y : op == "-" ? x - y : x * y;
  }
  // Division always works in doubles: 7 / 2 is 3.5, and a zero divisor gives an infinity or NaN
  // instead of throwing.
  if (op == "/") return a.ToDouble() / b.ToDouble();
  if (op == "^") return std::pow(a.ToDouble(), b.ToDouble());
  if (op == "\\" || op == "mod") {
    // With a fraction on either side the remainder keeps it: 5.5 Mod 2 is 1.5. Whole numbers take
    // the integer path, where the sign follows the left side: -7 Mod 3 is -1.
    if (op == "mod" && !ints) {
      double y = b.ToDouble();
      return std::fmod(a.ToDouble(), y);
    }
    std::int64_t x = a.ToInt(), y = b.ToInt();
    // Integer division by zero is undefined in C++, so it must be caught before the operation.
    if (y == 0) throw CReportError("Attempted to divide by zero.");
    return op == "\\" ? x / y : x % y;
  }
  throw CReportError("Unknown operator " + op);
}

// VB compares Nothing as the other side's default value.
int VbCompare(const CValue& a, const CValue& b) {
  using T = CValue::EType;
  // Two Nothings are equal. Otherwise the null side is replaced according to the other's type, so
  // Nothing equals "", 0 and False alike.
  if (a.IsNull() && b.IsNull()) return 0;
  if (a.IsNull() || b.IsNull()) {
    const CValue& other = a.IsNull() ? b : a;
    CValue def;
    switch (other.Type()) {
      case T::String: def = CValue(""); break;
      case T::Bool: def = CValue(false); break;
      case T::DateTime: def = CValue(FromCivil(1, 1, 1)); break;
      case T::Int: def = CValue(0); break;
      case T::Double: def = CValue(0.0); break;
      // Types without a default, such as lists, have Nothing sorted before them.
      default: return a.IsNull() ? -1 : 1;
    }
    return a.IsNull() ? Compare(def, b) : Compare(a, def);
  }
  return Compare(a, b);
}

// Matches one pattern character at a time and calls itself for the rest. "*" tries each possible
// length, beginning with none, until the rest fits; "#" takes a digit, and plain characters must
// agree in case. "AB7" fits "A?#".
bool Like(std::string_view s, std::string_view p) {
  if (p.empty()) return s.empty();
  if (p[0] == '*') {
    for (std::size_t i = 0; i <= s.size(); ++i)
      if (Like(s.substr(i), p.substr(1))) return true;
    return false;
  }
  if (s.empty()) return false;
  if (p[0] == '?' || p[0] == s[0]) return Like(s.substr(1), p.substr(1));
  if (p[0] == '#') return std::isdigit(static_cast<unsigned char>(s[0])) && Like(s.substr(1), p.substr(1));
  return false;
}

// Texts are UTF-8; VB's character positions count characters.
std::vector<std::size_t> CharStarts(const std::string& s) {
  // A byte of the form 10xxxxxx continues a character, and every other byte starts one. The text's
  // size is added at the end, so character i runs from starts[i] to starts[i + 1]. A one-byte
  // letter followed by a two-byte one gives 0, 1, 3.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) starts.push_back(i);
  starts.push_back(s.size());
  return starts;
}
// The start counts characters from 0 and a negative count means up to the end. Both limits are
// clamped to the text, so nothing here throws: "hello" from 3 for 10 characters gives "lo".
std::string SubChars(const std::string& s, std::int64_t start, std::int64_t count) {
  std::vector<std::size_t> st = CharStarts(s);
  std::int64_t n = static_cast<std::int64_t>(st.size()) - 1;
  start = std::clamp<std::int64_t>(start, 0, n);
  std::int64_t end = count < 0 ? n : std::clamp<std::int64_t>(start + count, start, n);
  return s.substr(st[start], st[end] - st[start]);
}
// One less than the starts, because the last of them is the end of the text.
std::int64_t CharCount(const std::string& s) { return static_cast<std::int64_t>(CharStarts(s).size()) - 1; }

// ASCII and the Cyrillic block, which is what the reports' texts hold; other
// characters, and bytes that are no UTF-8, stay as they are.
char32_t MapCase(char32_t c, bool upper) {
  if (c < 0x80) return static_cast<char32_t>(upper ? std::toupper(static_cast<int>(c)) : std::tolower(static_cast<int>(c)));
  if (upper) {
    // The basic letters lie 0x20 below or above their partners, while those from U+0450 lie 0x50
    // away: U+0451 becomes U+0401.
    if (c >= 0x430 && c <= 0x44F) return c - 0x20;
    if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  } else {
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  }
  return c;
}

// Decodes up to the first malformed byte, maps what was read, copies that byte as it is and goes
// on behind it. Each round removes at least one byte or ends the loop, so it finishes on any
// input.
std::string CaseMap(std::string s, bool upper) {
  std::string out;
  out.reserve(s.size());
  std::string_view rest(s);
  while (!rest.empty()) {
    std::u32string text;
    const std::size_t bad = platform::AppendDecodedUtf8(rest, platform::InvalidUtf8::kStop, text);
    for (char32_t& c : text) c = MapCase(c, upper);
    platform::AppendUtf8(text, platform::LoneSurrogate::kKeep, out);
    if (bad == std::string_view::npos) break;
    out += rest[bad];
    rest.remove_prefix(bad + 1);
  }
  return out;
}

std::string TrimText(const std::string& s, bool left, bool right) {
  // The two ends close in on each other and stop when they meet, so a text of blanks alone becomes
  // empty. The casts are needed because isspace is undefined for negative values.
  std::size_t b = 0, e = s.size();
  if (left) while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  if (right) while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Years, quarters and months move on the calendar, as their lengths differ; the other intervals
// are a fixed number of milliseconds.
CDateTime AddInterval(CDateTime d, const std::string& interval, std::int64_t n) {
  CCivilTime c = ToCivil(d);
  std::string i = Lower(interval);
  auto addMonths = [&](std::int64_t months) {
    // Counts months from year 0, which lets the division carry over years. January 2023 plus one
    // is 2023 * 12 + 0 + 1 = 24277, which gives year 2023, remainder 1, and so month 2.
    std::int64_t total = c.year * 12LL + (c.month - 1) + months;
    int y = static_cast<int>(total / 12), m = static_cast<int>(total % 12) + 1;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int last = days[m - 1] + (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0));
    // The day is held to the length of the new month: January 31, 2023 plus one month is February
    // 28.
    return FromCivil(y, m, std::min(c.day, last), c.hour, c.minute, c.second, c.millisecond);
  };
  if (i == "yyyy" || i == "year") return addMonths(12 * n);
  if (i == "q") return addMonths(3 * n);
  if (i == "m" || i == "month") return addMonths(n);
  std::int64_t unit = i == "d" || i == "y" || i == "day" || i == "w" ? 86400000LL
                      : i == "ww" ? 7 * 86400000LL
                      : i == "h" ? 3600000LL
                      : i == "n" ? 60000LL
                      : i == "s" ? 1000LL
                                 : 0;
  // No real interval has length 0, so 0 marks an unknown code.
  if (!unit) throw CReportError("The date interval \"" + interval + "\" is not known.");
  return CDateTime{d.ms + n * unit};
}

// C++ division cuts toward zero; this corrects it downward when the signs differ, so that -1 by 10
// gives -1. Instants with negative ms thus fall into the right day or hour.
std::int64_t FloorDivision(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Counts the boundaries crossed, not the time elapsed. From December 31 to January 1 the
// difference in "yyyy" is 1, and from 23:59 to 00:01 it is 1 in "d".
std::int64_t DiffInterval(const std::string& interval, CDateTime a, CDateTime b) {
  std::string i = Lower(interval);
  CCivilTime x = ToCivil(a), y = ToCivil(b);
  if (i == "yyyy") return y.year - x.year;
  // Quarters are numbered through all years, four to each: March is (3 - 1) / 3 = 0 and April 1
  // within their year, so the step between them counts as one.
  if (i == "q") return (y.year * 4 + (y.month - 1) / 3) - (x.year * 4 + (x.month - 1) / 3);
  if (i == "m") return (y.year * 12 + y.month) - (x.year * 12 + x.month);
  if (i == "d" || i == "y") return FloorDivision(b.ms, 86400000) - FloorDivision(a.ms, 86400000);
  if (i == "ww" || i == "w") return (FloorDivision(b.ms, 86400000) - FloorDivision(a.ms, 86400000)) / 7;
  if (i == "h") return FloorDivision(b.ms, 3600000) - FloorDivision(a.ms, 3600000);
  if (i == "n") return FloorDivision(b.ms, 60000) - FloorDivision(a.ms, 60000);
  if (i == "s") return FloorDivision(b.ms, 1000) - FloorDivision(a.ms, 1000);
  throw CReportError("The date interval \"" + interval + "\" is not known.");
}

// A tie goes to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
double RoundHalfEven(double v, int digits) {
  double scale = std::pow(10.0, digits);
  double x = v * scale;
  double r = std::nearbyint(x);
  // Values held just below a written midpoint (2.675) round as written.
  if (std::fabs(std::fabs(x - std::trunc(x)) - 0.5) < 1e-9) {
    double fl = std::floor(x);
    r = std::fmod(fl, 2.0) == 0 ? fl : fl + 1;
  }
  return r / scale;
}

// String.Format's "{0}", "{0:N2}" and "{0,10}".
std::string CompositeFormat(const std::string& f, const std::vector<CValue>& args, const CCulture& c) {
  std::string out;
  for (std::size_t i = 0; i < f.size(); ++i) {
    // Doubled braces are handled before a field is looked for, so "{{0}}" prints {0} and takes no
    // argument.
    if (f[i] == '{' && i + 1 < f.size() && f[i + 1] == '{') { out += '{'; ++i; continue; }
    if (f[i] == '}' && i + 1 < f.size() && f[i + 1] == '}') { out += '}'; ++i; continue; }
    if (f[i] != '{') { out += f[i]; continue; }
    std::size_t end = f.find('}', i);
    if (end == std::string::npos) throw CReportError("Input string was not in a correct format: \"" + f + "\".");
    std::string field = f.substr(i + 1, end - i - 1);
    std::string pattern;
    std::size_t colon = field.find(':');
    // The pattern is cut off before the comma is sought, because it may hold commas itself: in
    // "{0:#,##0}" the comma belongs to the pattern and is no width.
    if (colon != std::string::npos) pattern = field.substr(colon + 1), field = field.substr(0, colon);
    int width = 0;
    std::size_t comma = field.find(',');
    // A positive width aligns to the right and a negative one to the left: "{0,6}" puts three
    // blanks before "abc", "{0,-6}" puts them after it.
    if (comma != std::string::npos) width = std::atoi(field.c_str() + comma + 1), field = field.substr(0, comma);
    std::size_t index = static_cast<std::size_t>(std::atoi(field.c_str()));
    // A negative index has become a huge unsigned number by now, so this one test catches it too.
    if (index >= args.size()) throw CReportError("Index (zero based) must be greater than or equal to zero and less than the size of the argument list.");
    std::string text = FormatValue(args[index], pattern, c);
    int pad = std::abs(width) - static_cast<int>(CharCount(text));
    if (pad > 0) text = width > 0 ? std::string(pad, ' ') + text : text + std::string(pad, ' ');
    out += text;
    i = end;
  }
  return out;
}

// Holds nothing but the context, so the same tree can be evaluated again with other rows or
// another culture.
class CEvaluator {
 public:
  explicit CEvaluator(IEvalContext& ctx) : m_ctx(ctx) {}

  CValue Eval(const CExprNode& n) {
    switch (n.kind) {
      case ENode::Literal: return n.value;
      case ENode::Field: return m_ctx.Field(n.name);
      case ENode::FieldMissing: return m_ctx.FieldMissing(n.name);
      case ENode::Param: return m_ctx.Parameter(n.name, n.prop);
      case ENode::Global: return m_ctx.Global(n.name);
      case ENode::User: return m_ctx.User(n.name);
      case ENode::ReportItem: return m_ctx.ReportItem(n.name);
      case ENode::Array: {
        CValueList list;
        for (const PNode& a : n.args) list.push_back(Eval(*a));
        return list;
      }
      case ENode::Unary: {
        CValue a = Eval(*n.args[0]);
        // On a whole number Not flips the bits, so Not 5 is -6; anything else is read as a Boolean
        // and negated.
        if (n.op == "not") return a.Type() == CValue::EType::Int ? CValue(~a.AsIntRaw()) : CValue(!a.ToBool());
        // Whole numbers keep their type under a sign; other values become doubles.
        if (n.op == "-") return a.Type() == CValue::EType::Int ? CValue(-a.AsIntRaw()) : CValue(-a.ToDouble());
        return a.Type() == CValue::EType::Int ? a : CValue(a.ToDouble());
      }
      case ENode::Binary: return EvalBinary(n);
      case ENode::Call: return EvalCall(n);
      case ENode::Member: return EvalMember(n);
      case ENode::Index: {
        CValue a = Eval(*n.args[0]);
        std::int64_t i = Eval(*n.args[1]).ToInt();
        // A single value acts as a list of one, so index 0 works whether or not a parameter has
        // several values.
        if (a.Type() != CValue::EType::List) {
          if (i == 0) return a;
          throw CReportError("Index was outside the bounds of the array.");
        }
        const CValueList& l = a.AsListRaw();
        if (i < 0 || i >= static_cast<std::int64_t>(l.size())) throw CReportError("Index was outside the bounds of the array.");
        return l[static_cast<std::size_t>(i)];
      }
    }
    return {};
  }

 private:
  CValue EvalBinary(const CExprNode& n) {
    const std::string& op = n.op;
    // These two come before both sides are evaluated below, since the right side must stay
    // untouched when the left one decides. That lets the left side guard the right against an
    // error.
    if (op == "andalso") return Eval(*n.args[0]).ToBool() && Eval(*n.args[1]).ToBool();
    if (op == "orelse") return Eval(*n.args[0]).ToBool() || Eval(*n.args[1]).ToBool();
    CValue a = Eval(*n.args[0]), b = Eval(*n.args[1]);
    using T = CValue::EType;
    if (op == "and" || op == "or" || op == "xor") {
      // Two whole numbers are combined bit by bit: 6 And 3 is 2. In any other mix both sides are
      // read as Booleans.
      if (a.Type() == T::Int && b.Type() == T::Int) {
        std::int64_t x = a.AsIntRaw(), y = b.AsIntRaw();
        return op == "and" ? x & y : op == "or" ? x | y : x ^ y;
      }
      bool x = a.ToBool(), y = b.ToBool();
      return op == "and" ? x && y : op == "or" ? x || y : x != y;
    }
    // Is and IsNot only test for Nothing: Is holds when both sides are null.
    if (op == "is") return a.IsNull() && b.IsNull();
    if (op == "isnot") return !(a.IsNull() && b.IsNull());
    if (op == "like") return Like(VbText(a, m_ctx.Culture()), VbText(b, m_ctx.Culture()));
    if (op == "=" || op == "<>" || op == "<" || op == ">" || op == "<=" || op == ">=") {
      int c = VbCompare(a, b);
      if (op == "=") return c == 0;
      if (op == "<>") return c != 0;
      if (op == "<") return c < 0;
      if (op == ">") return c > 0;
      if (op == "<=") return c <= 0;
      return c >= 0;
    }
    return Arith(op, a, b, m_ctx.Culture());
  }

  // Evaluates the argument anew on each call. Functions therefore read an argument once and keep
  // it, and an argument that is not asked for is never evaluated.
  CValue Arg(const CExprNode& n, std::size_t i) { return Eval(*n.args[i]); }
  std::string Text(const CExprNode& n, std::size_t i) { return VbText(Arg(n, i), m_ctx.Culture()); }

  // Whether a tree's value on a row depends on that row's fields, the
  // parameters and the constant globals alone.
  static bool RowPure(const CExprNode& n) {
    // Report items and page numbers can change while the same row stays current, and a nested
    // aggregate depends on more than the row. One such node anywhere in the tree makes the whole
    // of it impure.
    switch (n.kind) {
      case ENode::ReportItem: return false;
      case ENode::Global: if (n.name == "PageNumber" || n.name == "TotalPages") return false; break;
      case ENode::Call: if (n.fn && n.fn->aggregate) return false; break;
      default: break;
    }
    for (const auto& a : n.args)
      if (a && !RowPure(*a)) return false;
    return true;
  }

  // An aggregate over a named scope gives the same result wherever it is asked, provided its
  // arguments are row-pure. Its result is then kept in a slot of the context, found by the scope
  // and the node's address. Previous, RowNumber and RunningValue depend on the current row and are
  // left out.
  CValue Aggregate(const CExprNode& n) {
    const EFn fn = n.fn->fn;
    if (!n.prop.empty() && fn != EFn::Previous && fn != EFn::RowNumber && fn != EFn::RunningValue &&
        std::all_of(n.args.begin(), n.args.end(), [](const auto& a) { return !a || RowPure(*a); })) {
      if (CValue* slot = m_ctx.AggregateSlot(n.prop, &n)) {
        // A null slot means not computed yet, so a result of Nothing is worked out again at each
        // request. Where the context gives no slot, the aggregate is simply computed.
        if (slot->IsNull()) *slot = AggregateNow(n);
        return *slot;
      }
    }
    return AggregateNow(n);
  }

  CValue AggregateNow(const CExprNode& n) {
    EFn fn = n.fn->fn;
    const std::string& scope = n.prop;
    if (fn == EFn::Previous) {
      // The result stays Nothing unless the context runs the callback, which evaluates the
      // argument while the previous row is current.
      CValue out;
      m_ctx.OnPreviousRow([&] { out = Arg(n, 0); });
      return out;
    }
    if (fn == EFn::RowNumber) return m_ctx.RowNumber(scope);
    if (fn == EFn::CountRows) {
      std::int64_t count = 0;
      m_ctx.ForEachRow(scope, false, [&] { ++count; });
      return count;
    }
    const CExprNode* valueNode = n.args[0].get();
    EFn kind = fn;
    bool running = false;
    if (fn == EFn::RunningValue) {
      kind = n.args[1]->fn->fn;
      running = true;
      // These three depend on a row's position and cannot be reduced from a list of values.
      // CountRows can, as Reduce just counts what it is given.
      if (kind == EFn::RunningValue || kind == EFn::RowNumber || kind == EFn::Previous)
        throw CReportError("RunningValue cannot run over " + std::string(n.args[1]->fn->name) + ".");
    }
    // The context gets the node as identity, one callback that evaluates the value on a row, and
    // one that reduces the values gathered.
    if (running)
      return m_ctx.Running(scope, &n, [&] { return Eval(*valueNode); },
                           [&](const CValue* data, std::size_t count) { return Reduce(kind, data, count); });
    // The values are kept in the order of the rows, which First and Last depend on.
    std::vector<CValue> values;
    m_ctx.ForEachRow(scope, false, [&] { values.push_back(Eval(*valueNode)); });
    return Reduce(kind, values.data(), values.size());
  }

  // Borrows the values without owning them. The callers test for empty before they use front or
  // back, which do not check.
  struct CSpan {
    const CValue* data;
    std::size_t count;
    const CValue* begin() const { return data; }
    const CValue* end() const { return data + count; }
    bool empty() const { return count == 0; }
    std::size_t size() const { return count; }
    const CValue& front() const { return data[0]; }
    const CValue& back() const { return data[count - 1]; }
  };

  // First, Last and CountRows take nulls like other values; the remaining kinds skip them. Without
  // any values the counts are 0 and the others give Nothing.
  static CValue Reduce(EFn kind, const CValue* data, std::size_t count) {
    CSpan values{data, count};
    switch (kind) {
      case EFn::First: return values.empty() ? CValue() : values.front();
      case EFn::Last: return values.empty() ? CValue() : values.back();
      case EFn::Count: {
        std::int64_t c = 0;
        for (const CValue& v : values) c += !v.IsNull();
        return c;
      }
      case EFn::CountRows: return static_cast<std::int64_t>(values.size());
      case EFn::CountDistinct: {
        // Each value is compared with all those already seen, so the time grows with the rows
        // times the distinct values.
        std::vector<CValue> seen;
        for (const CValue& v : values)
          if (!v.IsNull() && std::none_of(seen.begin(), seen.end(), [&](const CValue& s) { return ValuesEqual(s, v); })) seen.push_back(v);
        return static_cast<std::int64_t>(seen.size());
      }
      case EFn::Min:
      case EFn::Max: {
        CValue best;
        for (const CValue& v : values) {
          if (v.IsNull()) continue;
          // A null best means that no value was found yet. The comparison is strict, so among
          // equals the first one stays.
          if (best.IsNull() || (kind == EFn::Min ? Compare(v, best) < 0 : Compare(v, best) > 0)) best = v;
        }
        return best;
      }
      case EFn::Sum:
      case EFn::Avg: {
        // Whole numbers are added as such, and the first value of another type turns the sum into
        // a double: 2, 3 and 0.5 give 5, then 5.5.
        bool allInt = true, any = false;
        std::int64_t isum = 0;
        double dsum = 0;
        std::int64_t count = 0;
        for (const CValue& v : values) {
          if (v.IsNull()) continue;
          any = true;
          ++count;
          if (v.Type() == CValue::EType::Int && allInt && !__builtin_add_overflow(isum, v.AsIntRaw(), &isum)) {
            dsum += static_cast<double>(v.AsIntRaw());
            continue;
          }
          if (allInt) dsum = static_cast<double>(isum) - (v.Type() == CValue::EType::Int ? 0 : 0);
          allInt = false;
          dsum += v.ToDouble();
        }
        // Nothing but nulls gives Nothing, not 0.
        if (!any) return kind == EFn::Sum ? CValue() : CValue();
        // Only the values that are not null are counted: 2, Nothing and 4 average to 3. The result
        // is a double even for whole numbers.
        if (kind == EFn::Avg) return (allInt ? static_cast<double>(isum) : dsum) / static_cast<double>(count);
        return allInt ? CValue(isum) : CValue(dsum);
      }
      default: break;
    }
    throw CReportError("Unknown aggregate.");
  }

  // The parser has checked the number of arguments, so only the optional ones are tested for here.
  // A function added to the table without a case ends in the throw at the bottom.
  CValue EvalCall(const CExprNode& n) {
    if (n.fn->aggregate) return Aggregate(n);
    const CCulture& culture = m_ctx.Culture();
    switch (n.fn->fn) {
      case EFn::IIf: return Arg(n, 0).ToBool() ? Arg(n, 1) : Arg(n, 2);
      case EFn::Switch:
        // The table can state only a range of arguments, so the even number is checked here. The
        // first true condition wins and later ones are not evaluated; if none holds the result is
        // Nothing.
        if (n.args.size() % 2) throw CReportError("Switch takes pairs of a condition and a value.");
        for (std::size_t i = 0; i + 1 < n.args.size(); i += 2)
          if (Arg(n, i).ToBool()) return Arg(n, i + 1);
        return {};
      case EFn::Choose: {
        std::int64_t i = Arg(n, 0).ToInt();
        // The choices count from 1, which is also their place in args, as args[0] is the index
        // itself. An index out of range gives Nothing.
        if (i < 1 || i >= static_cast<std::int64_t>(n.args.size())) return {};
        return Arg(n, static_cast<std::size_t>(i));
      }
      case EFn::IsNothing: return Arg(n, 0).IsNull();
      case EFn::IsNumeric: {
        CValue v = Arg(n, 0);
        if (v.IsNumeric()) return true;
        if (v.Type() != CValue::EType::String) return false;
        try { v.ToDouble(); return true; } catch (const CReportError&) { return false; }
      }
      case EFn::IsDate: {
        CValue v = Arg(n, 0);
        if (v.Type() == CValue::EType::DateTime) return true;
        if (v.Type() != CValue::EType::String) return false;
        try { v.ToDate(); return true; } catch (const CReportError&) { return false; }
      }
      case EFn::CStr: return Text(n, 0);
      case EFn::ToStringFn:
        if (n.args.size() == 2) return FormatValue(Arg(n, 0), Text(n, 1), culture);
        return Text(n, 0);
      case EFn::CInt:
      case EFn::ToInt: {
        std::int64_t v = Arg(n, 0).ToInt();
        // CInt and Convert.ToInt32 keep to 32 bits although values are held in 64; CLng has no
        // such check.
        if (v > INT32_MAX || v < INT32_MIN) throw CReportError("Arithmetic operation resulted in an overflow.");
        return v;
      }
      case EFn::CLng: return Arg(n, 0).ToInt();
      case EFn::CDbl:
      case EFn::CDec:
      case EFn::ToDouble: return Arg(n, 0).ToDouble();
      case EFn::CBool:
      case EFn::ToBool: return Arg(n, 0).ToBool();
      case EFn::CDate:
      case EFn::ToDate: return Arg(n, 0).ToDate();
      case EFn::Val: {
        // strtod reads as far as a number goes and ignores the rest, so "12 kg" gives 12 and a
        // text without a number gives 0.
        std::string s = TrimText(Text(n, 0), true, true);
        return std::strtod(s.c_str(), nullptr);
      }
      case EFn::FromBase64: {
        CValue v = Arg(n, 0);
        if (v.IsNull()) throw CReportError("Value cannot be null. Parameter name: s");
        return Base64Decode(VbText(v, culture));
      }
      case EFn::ToBase64: {
        CValue v = Arg(n, 0);
        if (v.Type() != CValue::EType::Bytes) throw CReportError("Convert.ToBase64String takes a byte string.");
        return Base64Encode(v.AsBytesRaw());
      }
      case EFn::Len: {
        CValue v = Arg(n, 0);
        return v.IsNull() ? 0 : CharCount(VbText(v, culture));
      }
      // A negative length must become 0, because SubChars reads a negative count as "to the end".
      case EFn::Left: return SubChars(Text(n, 0), 0, std::max<std::int64_t>(0, Arg(n, 1).ToInt()));
      case EFn::Right: {
        std::string s = Text(n, 0);
        std::int64_t len = CharCount(s), k = std::max<std::int64_t>(0, Arg(n, 1).ToInt());
        // Five characters and a length of 2 start at 3. A length beyond the text starts at 0 and
        // returns all of it.
        return SubChars(s, std::max<std::int64_t>(0, len - k), k);
      }
      case EFn::Mid: {
        std::int64_t start = Arg(n, 1).ToInt();
        if (start < 1) throw CReportError("Argument 'Start' must be greater than zero.");
        // Turns the position counted from 1 into one counted from 0, and passes -1 for the rest
        // when no length is given. Mid("report", 3, 2) is "po".
        return SubChars(Text(n, 0), start - 1, n.args.size() > 2 ? Arg(n, 2).ToInt() : -1);
      }
      case EFn::Trim: return TrimText(Text(n, 0), true, true);
      case EFn::LTrim: return TrimText(Text(n, 0), true, false);
      case EFn::RTrim: return TrimText(Text(n, 0), false, true);
      case EFn::UCase: return CaseMap(Text(n, 0), true);
      case EFn::LCase: return CaseMap(Text(n, 0), false);
      case EFn::InStr: {
        std::size_t first = 0;
        std::int64_t start = 1;
        // With three arguments the start comes first and pushes both texts one place on.
        if (n.args.size() == 3) start = Arg(n, 0).ToInt(), first = 1;
        std::string s = Text(n, first), what = Text(n, first + 1);
        std::vector<std::size_t> st = CharStarts(s);
        if (start < 1) throw CReportError("Argument 'Start' must be greater than zero.");
        // A start behind the last character finds nothing. The test also guards the index into the
        // character starts below.
        if (start > static_cast<std::int64_t>(st.size()) - 1) return 0;
        std::size_t pos = s.find(what, st[static_cast<std::size_t>(start - 1)]);
        if (pos == std::string::npos) return 0;
        // The search works in bytes, and the list of starts turns its result into a character
        // position counted from 1. In a two-byte letter followed by "ab", the "b" is at byte 3,
        // which is the third start, so the answer is 3.
        return static_cast<std::int64_t>(std::lower_bound(st.begin(), st.end(), pos) - st.begin()) + 1;
      }
      case EFn::Replace: {
        std::string s = Text(n, 0), from = Text(n, 1), to = Text(n, 2);
        // An empty search text would match at every position without moving on, so the loop would
        // never end.
        if (from.empty()) return s;
        std::string out;
        for (std::size_t i = 0;;) {
          std::size_t p = s.find(from, i);
          if (p == std::string::npos) return out + s.substr(i);
          // The search goes on behind the replaced part, so a replacement that contains the search
          // text is not replaced again.
          out += s.substr(i, p - i) + to;
          i = p + from.size();
        }
      }
      // The count is held between 0 and 100000, which bounds the memory a single call can take.
      case EFn::Space: return std::string(static_cast<std::size_t>(std::clamp<std::int64_t>(Arg(n, 0).ToInt(), 0, 100000)), ' ');
      case EFn::StrDup: {
        // The count is the first argument and the text the second; only the text's first character
        // is repeated.
        std::string c = SubChars(Text(n, 1), 0, 1), out;
        for (std::int64_t i = std::clamp<std::int64_t>(Arg(n, 0).ToInt(), 0, 100000); i > 0; --i) out += c;
        return out;
      }
      case EFn::Chr: {
        std::int64_t cp = Arg(n, 0).ToInt();
        std::string out;
        // Code points are limited to 16 bits. A lone surrogate is kept and not replaced, as a
        // report may build a pair from two calls.
        if (cp < 0 || cp > 0xFFFF) throw CReportError("Procedure call or argument is not valid: Chr(" + std::to_string(cp) + ").");
        const auto code = static_cast<char32_t>(cp);
        platform::AppendUtf8(std::u32string_view(&code, 1), platform::LoneSurrogate::kKeep, out);
        return out;
      }
      case EFn::Asc: {
        std::string s = Text(n, 0);
        if (s.empty()) throw CReportError("Argument 'String' cannot be zero-length.");
        // The first character's code point; a first byte that is no UTF-8 is its own value.
        std::u32string first;
        // Four bytes are enough for the longest UTF-8 character. The cut may split a later
        // character, which does not matter because only the first is read.
        platform::AppendDecodedUtf8(std::string_view(s).substr(0, std::min<std::size_t>(s.size(), 4)),
                                    platform::InvalidUtf8::kStop, first);
        return static_cast<std::int64_t>(first.empty() ? static_cast<unsigned char>(s[0]) : first[0]);
      }
      case EFn::IsNullOrEmpty: {
        CValue v = Arg(n, 0);
        return v.IsNull() || (v.Type() == CValue::EType::String && v.AsStringRaw().empty());
      }
      case EFn::Format: {
        CValue v = Arg(n, 0);
        return FormatValue(v, n.args.size() > 1 ? Text(n, 1) : std::string(), culture);
      }
      case EFn::FormatNumber:
      case EFn::FormatPercent:
      case EFn::FormatCurrency: {
        std::int64_t digits = n.args.size() > 1 ? Arg(n, 1).ToInt() : 2;
        // A negative number of digits stands for the default of two. The kind and the digits then
        // make a standard pattern, such as "N2".
        if (digits < 0) digits = 2;
        char kind = n.fn->fn == EFn::FormatNumber ? 'N' : n.fn->fn == EFn::FormatPercent ? 'P' : 'C';
        return FormatValue(CValue(Arg(n, 0).ToDouble()), std::string(1, kind) + std::to_string(digits), culture);
      }
      case EFn::FormatDateTime: {
        std::int64_t style = n.args.size() > 1 ? Arg(n, 1).ToInt() : 0;
        CDateTime d = Arg(n, 0).ToDate();
        static const char* const patterns[] = {"G", "D", "d", "T", "t"};
        // The range must be checked before the style is used as an index into the patterns.
        if (style < 0 || style > 4) throw CReportError("Argument 'NamedFormat' is not valid.");
        std::string p = patterns[style];
        if (style == 0) {
          CCivilTime c = ToCivil(d);
          // The general style leaves out a time of midnight and shows the date alone.
          if (c.hour == 0 && c.minute == 0 && c.second == 0) p = "d";
          // the general form of a time alone
          else if (c.year == 1 && c.month == 1 && c.day == 1) p = "T";
        }
        return FormatValue(d, p, culture);
      }
      case EFn::StringFormat: {
        std::vector<CValue> args;
        for (std::size_t i = 1; i < n.args.size(); ++i) args.push_back(Arg(n, i));
        // A single list is spread out, so that its items fill {0}, {1} and so on.
        if (args.size() == 1 && args[0].Type() == CValue::EType::List) args = args[0].AsListRaw();
        return CompositeFormat(Text(n, 0), args, culture);
      }
      case EFn::Join: {
        CValue v = Arg(n, 0);
        std::string sep = n.args.size() > 1 ? Text(n, 1) : " ";
        // A value that is no list is returned as its text, so Join also works on a parameter with
        // one value.
        if (v.Type() != CValue::EType::List) return VbText(v, culture);
        std::string out;
        bool first = true;
        for (const CValue& item : v.AsListRaw()) {
          if (!first) out += sep;
          first = false;
          out += VbText(item, culture);
        }
        return out;
      }
      case EFn::Split: {
        std::string s = Text(n, 0), sep = n.args.size() > 1 ? Text(n, 1) : " ";
        CValueList out;
        // An empty separator would be found again at the same place forever, so the text is
        // returned as the only item.
        if (sep.empty()) return CValueList{CValue(s)};
        for (std::size_t i = 0;;) {
          std::size_t p = s.find(sep, i);
          if (p == std::string::npos) {
            // The rest behind the last separator is always added, and empty pieces are kept:
            // "a,,b" gives three items, and an empty text gives one.
            out.emplace_back(s.substr(i));
            return out;
          }
          out.emplace_back(s.substr(i, p - i));
          i = p + sep.size();
        }
      }
      // The time comes from the context and not from the clock, so Now agrees with
      // Globals!ExecutionTime.
      case EFn::Now: return m_ctx.Global("ExecutionTime");
      case EFn::Today: {
        CDateTime t = m_ctx.Global("ExecutionTime").ToDate();
        // Rounding down to whole days removes the time of day.
        return CDateTime{FloorDivision(t.ms, 86400000) * 86400000};
      }
      case EFn::Year: return ToCivil(Arg(n, 0).ToDate()).year;
      case EFn::Month: return ToCivil(Arg(n, 0).ToDate()).month;
      case EFn::Day: return ToCivil(Arg(n, 0).ToDate()).day;
      case EFn::Hour: return ToCivil(Arg(n, 0).ToDate()).hour;
      case EFn::Minute: return ToCivil(Arg(n, 0).ToDate()).minute;
      case EFn::Second: return ToCivil(Arg(n, 0).ToDate()).second;
      // The civil weekday counts from 0 and the function from 1; WeekdayName takes the numbers 1
      // to 7 and subtracts the one again.
      case EFn::Weekday: return ToCivil(Arg(n, 0).ToDate()).weekday + 1;
      case EFn::WeekdayName: {
        std::int64_t d = Arg(n, 0).ToInt();
        if (d < 1 || d > 7) throw CReportError("Argument 'Weekday' is not valid.");
        bool abbr = n.args.size() > 1 && Arg(n, 1).ToBool();
        return abbr ? culture.abbreviatedDayNames[d - 1] : culture.dayNames[d - 1];
      }
      case EFn::MonthName: {
        std::int64_t m = Arg(n, 0).ToInt();
        if (m < 1 || m > 12) throw CReportError("Argument 'Month' is not valid.");
        bool abbr = n.args.size() > 1 && Arg(n, 1).ToBool();
        return abbr ? culture.abbreviatedMonthNames[m - 1] : culture.monthNames[m - 1];
      }
      case EFn::DateAdd: return AddInterval(Arg(n, 2).ToDate(), Text(n, 0), Arg(n, 1).ToInt());
      case EFn::DateDiff: return DiffInterval(Text(n, 0), Arg(n, 1).ToDate(), Arg(n, 2).ToDate());
      case EFn::DateSerial: {
        std::int64_t y = Arg(n, 0).ToInt(), m = Arg(n, 1).ToInt(), d = Arg(n, 2).ToInt();
        // Starts at January 1 and adds the months and days, so values out of range roll over.
        // DateSerial(2023, 14, 0) goes to February 1, 2024 and one day back, to January 31.
        CDateTime base = FromCivil(static_cast<int>(y), 1, 1);
        CDateTime withMonth = AddInterval(base, "m", m - 1);
        return CDateTime{withMonth.ms + (d - 1) * 86400000LL};
      }
      case EFn::Abs: {
        CValue v = Arg(n, 0);
        return v.Type() == CValue::EType::Int ? CValue(static_cast<std::int64_t>(std::llabs(v.AsIntRaw()))) : CValue(std::fabs(v.ToDouble()));
      }
      case EFn::Round: {
        CValue v = Arg(n, 0);
        int digits = n.args.size() > 1 ? static_cast<int>(Arg(n, 1).ToInt()) : 0;
        // A whole number has nothing to round and keeps its type.
        if (v.Type() == CValue::EType::Int) return v;
        return RoundHalfEven(v.ToDouble(), digits);
      }
      case EFn::Int:
      case EFn::Floor: {
        CValue v = Arg(n, 0);
        // Int and Math.Floor go down and Fix goes toward zero: -2.5 gives -3 here and -2 there.
        return v.Type() == CValue::EType::Int ? v : CValue(std::floor(v.ToDouble()));
      }
      case EFn::Fix: {
        CValue v = Arg(n, 0);
        return v.Type() == CValue::EType::Int ? v : CValue(std::trunc(v.ToDouble()));
      }
      case EFn::Ceiling: {
        CValue v = Arg(n, 0);
        return v.Type() == CValue::EType::Int ? v : CValue(std::ceil(v.ToDouble()));
      }
      case EFn::MaxFn:
      case EFn::MinFn: {
        CValue a = Arg(n, 0), b = Arg(n, 1);
        bool less = Compare(a, b) < 0;
        // For Max, a smaller first value picks b; for Min the test is reversed. With 3 and 5, less
        // is true, so Max takes 5 and Min takes 3.
        return (n.fn->fn == EFn::MaxFn) == less ? b : a;
      }
      default: break;
    }
    throw CReportError("The function \"" + n.name + "\" cannot be evaluated here.");
  }

  // The order of the branches matters: Value, Count and the date members come before the text
  // members, which first refuse Nothing and then work on the value's text.
  CValue EvalMember(const CExprNode& n) {
    CValue v = Eval(*n.args[0]);
    const std::string& m = n.name;
    const CCulture& culture = m_ctx.Culture();
    auto arg = [&](std::size_t i) {
      // Arguments are numbered without the object, so arg(0) is args[1]. The parser does not count
      // a member's arguments, hence the check.
      if (i + 1 >= n.args.size()) throw CReportError("The member \"" + m + "\" lacks an argument.");
      return Eval(*n.args[i + 1]);
    };
    auto argText = [&](std::size_t i) { return VbText(arg(i), culture); };
    if (m == "value") return v;
    if (m == "tostring") {
      if (v.IsNull()) throw CReportError("Object reference not set to an instance of an object (ToString of Nothing).");
      return n.args.size() > 1 ? FormatValue(v, argText(0), culture) : CValue(VbText(v, culture));
    }
    // Whatever is no list counts as one value.
    if (m == "count") return v.Type() == CValue::EType::List ? static_cast<std::int64_t>(v.AsListRaw().size()) : 1;
    if (m == "year" || m == "month" || m == "day" || m == "hour" || m == "minute" || m == "second" || m == "dayofweek" ||
        m == "dayofyear" || m == "date" || m.rfind("add", 0) == 0) {
      // Converts whatever the value is, so a text holding a date has these members too.
      CDateTime d = v.ToDate();
      CCivilTime c = ToCivil(d);
      if (m == "year") return c.year;
      if (m == "month") return c.month;
      if (m == "day") return c.day;
      if (m == "hour") return c.hour;
      if (m == "minute") return c.minute;
      if (m == "second") return c.second;
      if (m == "dayofweek") return c.weekday;
      // The difference from January 1 is 0 on that day, so one is added.
      if (m == "dayofyear") return DiffInterval("d", FromCivil(c.year, 1, 1), d) + 1;
      if (m == "date") return CDateTime{FloorDivision(d.ms, 86400000) * 86400000};
      // Only the members that add get this far, and all of them need a number.
      double k = arg(0).ToDouble();
      // Fractions are kept down to the millisecond: AddDays(1.5) adds 129600000 ms, which is 36
      // hours.
      if (m == "adddays") return CDateTime{d.ms + static_cast<std::int64_t>(std::llround(k * 86400000))};
      if (m == "addhours") return CDateTime{d.ms + static_cast<std::int64_t>(std::llround(k * 3600000))};
      if (m == "addminutes") return CDateTime{d.ms + static_cast<std::int64_t>(std::llround(k * 60000))};
      if (m == "addseconds") return CDateTime{d.ms + static_cast<std::int64_t>(std::llround(k * 1000))};
      // Months and years are added whole; the cast cuts a fraction toward zero.
      if (m == "addmonths") return AddInterval(d, "m", static_cast<std::int64_t>(k));
      if (m == "addyears") return AddInterval(d, "yyyy", static_cast<std::int64_t>(k));
    }
    if (v.IsNull()) throw CReportError("Object reference not set to an instance of an object (" + m + " of Nothing).");
    std::string s = VbText(v, culture);
    if (m == "length") return CharCount(s);
    if (m == "toupper" || m == "toupperinvariant") return CaseMap(s, true);
    if (m == "tolower" || m == "tolowerinvariant") return CaseMap(s, false);
    if (m == "trim") return TrimText(s, true, true);
    if (m == "substring") {
      std::int64_t start = arg(0).ToInt(), len = n.args.size() > 2 ? arg(1).ToInt() : -1;
      // Stricter than Mid: positions count from 0, and a start or length reaching past the text
      // throws instead of being cut short.
      if (start < 0 || start > CharCount(s) || (len >= 0 && start + len > CharCount(s)))
        throw CReportError("Index and length must refer to a location within the string.");
      return SubChars(s, start, len);
    }
    if (m == "contains") return s.find(argText(0)) != std::string::npos;
    // Searching backward from position 0 can only match at the very beginning, so the rest of the
    // text is not scanned.
    if (m == "startswith") return s.rfind(argText(0), 0) == 0;
    if (m == "endswith") {
      std::string e = argText(0);
      // The sizes are compared first, since the subtraction would wrap around for an ending longer
      // than the text.
      return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
    }
    if (m == "indexof") {
      std::size_t p = s.find(argText(0));
      if (p == std::string::npos) return -1;
      std::vector<std::size_t> st = CharStarts(s);
      // The position counts characters from 0, unlike InStr, which counts from 1; a text not found
      // gives -1.
      return static_cast<std::int64_t>(std::lower_bound(st.begin(), st.end(), p) - st.begin());
    }
    if (m == "replace") {
      std::string from = argText(0), to = argText(1), out;
      // Unlike the Replace function, which returns the text unchanged, the member throws on an
      // empty search text. Both avoid a loop that never advances.
      if (from.empty()) throw CReportError("String cannot be of zero length.");
      for (std::size_t i = 0;;) {
        std::size_t p = s.find(from, i);
        if (p == std::string::npos) return out + s.substr(i);
        out += s.substr(i, p - i) + to;
        i = p + from.size();
      }
    }
    if (m == "padleft" || m == "padright") {
      // The width counts characters. A text that is already wide enough gives a pad of zero or
      // less, and nothing is added; "42" padded to 5 gets three fill characters.
      std::int64_t width = arg(0).ToInt(), pad = width - CharCount(s);
      std::string fill = n.args.size() > 2 ? SubChars(argText(1), 0, 1) : " ", add;
      for (std::int64_t i = 0; i < pad; ++i) add += fill;
      return m == "padleft" ? add + s : s + add;
    }
    throw CReportError("The member \"" + m + "\" cannot be evaluated here.");
  }

  IEvalContext& m_ctx;
};

// Stops at the first report item found anywhere in the tree, arguments included.
bool UsesItems(const CExprNode& n) {
  if (n.kind == ENode::ReportItem) return true;
  for (const PNode& a : n.args)
    if (UsesItems(*a)) return true;
  return false;
}

}  // namespace

std::string VbText(const CValue& v, const CCulture& culture) {
  // Numbers and dates are written with the culture's own forms, so the same value may read
  // differently in another language. All other types have one text whatever the culture.
  switch (v.Type()) {
    case CValue::EType::Double:
    case CValue::EType::Int:
    case CValue::EType::DateTime: return FormatValue(v, "", culture);
    default: return v.ToText();
  }
}

// Blanks before the "=" are allowed. Text without the sign is kept whole as a constant, blanks
// included, so "5" stays a text while "=5" becomes a number.
CExpression CExpression::Parse(std::string_view text) {
  CExpression e;
  e.m_text = std::string(text);
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  if (i < text.size() && text[i] == '=') {
    std::string_view body = text.substr(i + 1);
    e.m_root = CParser(body).ParseAll();
    // A lone literal needs no tree: it is moved to the constant, and Evaluate then returns it
    // without touching the context. An empty m_root is what marks a constant everywhere in this
    // class.
    if (e.m_root->kind == ENode::Literal) {
      e.m_constant = e.m_root->value;
      e.m_root.reset();
    }
  } else {
    e.m_constant = std::string(text);
  }
  return e;
}

CExpression CExpression::Constant(CValue value) {
  CExpression e;
  e.m_constant = std::move(value);
  // The text is made from the member, because the parameter has been moved from by now.
  e.m_text = e.m_constant.ToText();
  return e;
}

CValue CExpression::Evaluate(IEvalContext& context) const {
  if (!m_root) return m_constant;
  CEvaluator ev(context);
  return ev.Eval(*m_root);
}

// A constant has no tree and so uses no report items; the null test must come before the walk.
bool CExpression::UsesReportItems() const { return m_root && UsesItems(*m_root); }

}  // namespace reportengine
