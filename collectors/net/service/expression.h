// The arithmetic of formula sensors: a recursive-descent evaluator of +, -,
// *, /, unary minus, parentheses, numbers and identifiers whose values a
// caller-supplied resolver gives, and the list of a text's identifiers. Pure
// functions over the text; not the reading of sensor values (CollectExpr).
#pragma once

#include <string>
#include <vector>

// True with the value of the name, false when it has none.
using ExprResolver = bool (*)(void* user, const std::string& name, double* value);

// Bounds of one text: longer texts and deeper nesting (parentheses and
// unary minus) are refused with an error instead of being parsed.
constexpr size_t kExprMaxLength = 4096;
constexpr int kExprMaxDepth = 64;

// True with a finite result; false with the error text (when error is not
// null). Blanks are spaces and tabs; identifiers are [a-z_][a-z0-9_]*.
bool EvaluateExpression(const std::string& text, ExprResolver resolver, void* user, double* result,
                        std::string* error);
// The distinct identifiers of the text in the order they first appear
// (names is emptied first).
void ExprIdentifiers(const std::string& text, std::vector<std::string>* names);
