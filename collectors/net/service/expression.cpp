// EvaluateExpression: evaluation while parsing, in double precision; the
// first error recorded stops the parse. Depth and length are bounded so
// that no text can exhaust the stack.
#include "collectors/net/service/expression.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr double kFiniteLimit = 1.7e308;

bool IsIdentStart(char c) { return (c >= 'a' && c <= 'z') || c == '_'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

struct ExprParser {
  const std::string& text;
  unsigned pos = 0;
  ExprResolver resolver = nullptr;
  void* user = nullptr;
  std::string error;
  int depth = 0;

  bool AtEnd() const { return pos >= text.size(); }
  char Peek() const { return AtEnd() ? '\0' : text[pos]; }
  void SkipBlanks() {
    while (!AtEnd() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  }
  bool Fail(const char* message) {
    if (error.empty()) error = message;
    return false;
  }
  bool FailAt(const char* message) {
    if (!error.empty()) return false;
    char buf[96];
    snprintf(buf, sizeof buf, "%s at position %d", message, static_cast<int>(pos));
    error = buf;
    return false;
  }

  bool Sum(double* out) {
    double v = 0;
    if (!Term(&v)) return false;
    for (;;) {
      SkipBlanks();
      const char op = Peek();
      if (op != '+' && op != '-') break;
      ++pos;
      double rhs = 0;
      if (!Term(&rhs)) return false;
      v = op == '+' ? v + rhs : v - rhs;
    }
    *out = v;
    return true;
  }

  bool Term(double* out) {
    double v = 0;
    if (!Primary(&v)) return false;
    for (;;) {
      SkipBlanks();
      const char op = Peek();
      if (op != '*' && op != '/') break;
      ++pos;
      double rhs = 0;
      if (!Primary(&rhs)) return false;
      if (op == '/') {
        if (rhs == 0) {
          error = "division by zero";
          return false;
        }
        v /= rhs;
      } else {
        v *= rhs;
      }
    }
    *out = v;
    return true;
  }

  bool Primary(double* out) {
    SkipBlanks();
    if (AtEnd()) return FailAt("expected a value");
    const char c = Peek();
    if (c == '-' || c == '(') {
      if (depth >= kExprMaxDepth) return FailAt("expression nested too deeply");
      ++depth;
      ++pos;
      bool ok = false;
      if (c == '-') {
        double v = 0;
        ok = Primary(&v);
        *out = -v;
      } else {
        ok = Sum(out);
        if (ok) {
          SkipBlanks();
          if (Peek() != ')') ok = FailAt("expected ')'");
          else ++pos;
        }
      }
      --depth;
      return ok;
    }
    if (IsDigit(c) || c == '.') {
      const char* start = text.c_str() + pos;
      char* end = nullptr;
      const double v = strtod(start, &end);
      if (end == start) return FailAt("bad number");
      pos += static_cast<unsigned>(end - start);
      *out = v;
      return true;
    }
    if (IsIdentStart(c)) {
      const unsigned start = pos;
      while (!AtEnd() && IsIdentChar(text[pos])) ++pos;
      const std::string name = text.substr(start, pos - start);
      double v = 0;
      if (!resolver || !resolver(user, name, &v)) {
        error = "cannot resolve '" + name + "'";
        return false;
      }
      *out = v;
      return true;
    }
    return FailAt("unexpected character");
  }
};

}  // namespace

bool EvaluateExpression(const std::string& text, ExprResolver resolver, void* user, double* result,
                        std::string* error) {
  auto fail = [&](const std::string& message) {
    if (error) *error = message;
    return false;
  };
  if (text.empty() || !result) return fail("empty expression");
  if (text.size() > kExprMaxLength) return fail("expression too long");
  ExprParser p{text};
  p.resolver = resolver;
  p.user = user;
  double v = 0;
  if (!p.Sum(&v)) return fail(p.error);
  p.SkipBlanks();
  if (!p.AtEnd()) {
    char buf[64];
    snprintf(buf, sizeof buf, "trailing input at position %d", static_cast<int>(p.pos));
    return fail(buf);
  }
  if (std::isnan(v) || v > kFiniteLimit || v < -kFiniteLimit) return fail("non-finite result");
  *result = v;
  return true;
}

void ExprIdentifiers(const std::string& text, std::vector<std::string>* names) {
  if (!names) return;
  names->clear();
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (IsIdentStart(c)) {
      const size_t start = i;
      while (i < text.size() && IsIdentChar(text[i])) ++i;
      const std::string name = text.substr(start, i - start);
      bool seen = false;
      for (const std::string& n : *names) seen = seen || n == name;
      if (!seen) names->push_back(name);
    } else if (IsDigit(c) || c == '.') {
      ++i;
      while (i < text.size()) {
        const char d = text[i];
        if (IsDigit(d) || d == '.' || d == 'e' || d == 'E') {
          ++i;
        } else if ((d == '+' || d == '-') && (text[i - 1] == 'e' || text[i - 1] == 'E')) {
          ++i;
        } else {
          break;
        }
      }
    } else {
      ++i;
    }
  }
}
