// The composite formula evaluator: a recursive-descent parser that computes
// as it reads. A source whose last result is not a usable number (never
// polled, too old, status "error" or "suppressed", a value text that is no
// number) is missing for ch(), never 0.
#include "collect/composite/composite_formula.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

class CFormulaParser {
 public:
  CFormulaParser(std::string_view formula, int32_t largestAge, bool skipMissing, const SourceResolver* resolver)
      : text_(formula), largestAge_(largestAge), skipMissing_(skipMissing), resolver_(resolver) {}

  // Nesting deeper than kMaxDepth fails as a parse error instead of
  // exhausting the worker's stack.
  bool Expression(FormulaValue* out) {
    if (depth_ >= kMaxDepth) return false;
    ++depth_;
    bool ok = ExpressionBody(out);
    --depth_;
    return ok;
  }

  bool ExpressionBody(FormulaValue* out) {
    FormulaValue left;
    if (!Term(&left)) return false;
    for (;;) {
      SkipSpace();
      char op = Peek();
      if (op != '+' && op != '-') break;
      ++pos_;
      FormulaValue right;
      if (!Term(&right)) return false;
      left = Combine(left, right, op == '+' ? left.value + right.value : left.value - right.value);
    }
    *out = left;
    return true;
  }

  void SkipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' ||
                                   text_[pos_] == '\v' || text_[pos_] == '\f' || text_[pos_] == '\r'))
      ++pos_;
  }
  bool AtEnd() const { return pos_ >= text_.size(); }
  void Fail(const std::string& text) {
    if (error_.empty()) error_ = text;
  }
  const std::string& Error() const { return error_; }

 private:
  char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

  static FormulaValue Missing() { return FormulaValue{0, true}; }
  static FormulaValue Combine(const FormulaValue& a, const FormulaValue& b, double v) {
    if (a.missing || b.missing) return Missing();
    return FormulaValue{v, false};
  }

  bool Term(FormulaValue* out) {
    FormulaValue left;
    if (!Primary(&left)) return false;
    for (;;) {
      SkipSpace();
      char op = Peek();
      if (op != '*' && op != '/') break;
      ++pos_;
      FormulaValue right;
      if (!Primary(&right)) return false;
      if (left.missing || right.missing) {
        left = Missing();
      } else if (op == '*') {
        left.value *= right.value;
      } else {
        if (right.value == 0) {
          Fail("division by zero");
          return false;
        }
        left.value /= right.value;
      }
    }
    *out = left;
    return true;
  }

  bool Number(double* out) {
    size_t p = pos_;
    if (p < text_.size() && (text_[p] == '+' || text_[p] == '-')) ++p;
    if (p >= text_.size() || !(isdigit(static_cast<unsigned char>(text_[p])) || text_[p] == '.')) return false;
    std::string rest(text_.substr(pos_));
    char* end = nullptr;
    double v = strtod(rest.c_str(), &end);
    if (end == rest.c_str()) return false;
    pos_ += static_cast<size_t>(end - rest.c_str());
    *out = v;
    return true;
  }

  bool Primary(FormulaValue* out) {
    SkipSpace();
    char c = Peek();
    if (c == '(') {
      ++pos_;
      if (!Expression(out)) return false;
      SkipSpace();
      if (Peek() != ')') {
        Fail("expected )");
        return false;
      }
      ++pos_;
      return true;
    }
    if (isalpha(static_cast<unsigned char>(c)) || c == '_') {
      std::string name;
      while (pos_ < text_.size() && (isalpha(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_'))
        name += static_cast<char>(tolower(static_cast<unsigned char>(text_[pos_++])));
      return Call(name, out);
    }
    double v = 0;
    if (!Number(&v)) {
      Fail("expected number, function, or (");
      return false;
    }
    *out = FormulaValue{v, false};
    return true;
  }

  bool Open() {
    SkipSpace();
    if (Peek() != '(') {
      Fail("expected (");
      return false;
    }
    ++pos_;
    return true;
  }

  bool Call(const std::string& name, FormulaValue* out) {
    if (name == "ch" || name == "up") return Source(name == "up", out);
    if (!Open()) return false;
    std::vector<FormulaValue> args;
    SkipSpace();
    if (Peek() == ')') {
      ++pos_;
    } else {
      for (;;) {
        FormulaValue a;
        if (!Expression(&a)) return false;
        args.push_back(a);
        SkipSpace();
        if (Peek() == ',') {
          ++pos_;
          continue;
        }
        if (Peek() == ')') {
          ++pos_;
          break;
        }
        Fail("expected , or )");
        return false;
      }
    }
    return Aggregate(name, args, out);
  }

  static bool IsUp(const FormulaValue& v) { return !v.missing && v.value != 0; }

  bool Aggregate(const std::string& name, const std::vector<FormulaValue>& args, FormulaValue* out) {
    if (name == "atleast") {
      if (args.size() < 2) {
        Fail("atleast(n, ...) needs n and at least one source");
        return false;
      }
      if (args[0].missing) {
        Fail("atleast: n is missing");
        return false;
      }
      int64_t up = 0;
      for (size_t i = 1; i < args.size(); ++i) up += IsUp(args[i]) ? 1 : 0;
      *out = FormulaValue{up >= static_cast<int64_t>(args[0].value) ? 1.0 : 0.0, false};
      return true;
    }
    if (name == "upcount" || name == "percent_up") {
      int64_t up = 0;
      for (const FormulaValue& a : args) up += IsUp(a) ? 1 : 0;
      if (name == "upcount") {
        *out = FormulaValue{static_cast<double>(up), false};
        return true;
      }
      if (args.empty()) {
        Fail("percent_up of nothing");
        return false;
      }
      *out = FormulaValue{100.0 * static_cast<double>(up) / static_cast<double>(args.size()), false};
      return true;
    }
    std::vector<double> live;
    for (const FormulaValue& a : args)
      if (!a.missing) live.push_back(a.value);
    if (name == "count") {
      *out = FormulaValue{static_cast<double>(live.size()), false};
      return true;
    }
    if (live.empty()) {
      if (skipMissing_) {
        *out = Missing();
        return true;
      }
      Fail("aggregate of no live sources");
      return false;
    }
    double r = live[0];
    if (name == "avg" || name == "sum") {
      r = 0;
      for (double v : live) r += v;
      if (name == "avg") r /= static_cast<double>(live.size());
    } else if (name == "min") {
      for (double v : live) r = v < r ? v : r;
    } else if (name == "max") {
      for (double v : live) r = v > r ? v : r;
    } else {
      Fail("unknown function");
      return false;
    }
    *out = FormulaValue{r, false};
    return true;
  }

  bool Source(bool up, FormulaValue* out) {
    if (!Open()) return false;
    SkipSpace();
    double id = 0;
    // A number no 64-bit id can hold (1e300) names no sensor either.
    if (!Number(&id) || !(id >= -9223372036854775808.0 && id < 9223372036854775808.0)) {
      Fail("ch/up needs a numeric dpid");
      return false;
    }
    SkipSpace();
    if (Peek() != ')') {
      Fail("expected )");
      return false;
    }
    ++pos_;
    const int64_t dpid = static_cast<int64_t>(id);
    if (!resolver_ || !resolver_->fn) {
      Fail("no resolver");
      return false;
    }
    SourceReading r;
    if (!resolver_->fn(resolver_->context, dpid, &r)) {
      Fail("resolver failure");
      return false;
    }
    const bool fresh = r.found && r.age <= largestAge_;
    if (up) {
      bool down = !fresh || r.status == "critical" || r.status == "error" || r.status == "suppressed";
      *out = FormulaValue{down ? 0.0 : 1.0, false};
      return true;
    }
    const bool usable = r.numeric && r.status != "error" && r.status != "suppressed";
    if (fresh && usable) {
      *out = FormulaValue{r.value, false};
      return true;
    }
    if (skipMissing_) {
      *out = Missing();
      return true;
    }
    char text[96];
    snprintf(text, sizeof text, "source %lld %s", static_cast<long long>(dpid),
             r.found && !fresh ? "stale" : "missing");
    Fail(text);
    return false;
  }

  static constexpr int kMaxDepth = 200;

  std::string_view text_;
  size_t pos_ = 0;
  int depth_ = 0;
  int32_t largestAge_;
  bool skipMissing_;
  const SourceResolver* resolver_;
  std::string error_;
};

}  // namespace

int EvaluateFormula(std::string_view formula, int32_t largestAge, bool skipMissing, const SourceResolver* resolver,
                    double* value, std::string* error) {
  if (!value || formula.empty()) {
    if (error) *error = "empty formula";
    return -1;
  }
  CFormulaParser parser(formula, largestAge, skipMissing, resolver);
  FormulaValue result;
  bool ok = parser.Expression(&result);
  parser.SkipSpace();
  if (ok && parser.AtEnd() && !result.missing) {
    *value = result.value;
    if (error) error->clear();
    return 0;
  }
  if (ok && !parser.AtEnd()) parser.Fail("trailing garbage");
  if (error) {
    if (!parser.Error().empty())
      *error = parser.Error();
    else if (ok && result.missing)
      *error = "result entirely missing";
    else
      *error = "parse error";
  }
  return -1;
}
