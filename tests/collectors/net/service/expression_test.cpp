// The formula evaluator: precedence, errors with their positions, bounds.
#include "collectors/net/service/expression.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

bool FromMap(void* user, const std::string& name, double* value) {
  const auto* m = static_cast<const std::map<std::string, double>*>(user);
  auto it = m->find(name);
  if (it == m->end()) return false;
  *value = it->second;
  return true;
}

TEST(EvaluateExpression, ComputesWithPrecedenceAndUnaryMinus) {
  const std::map<std::string, double> vars{{"used", 25}, {"size", 200}, {"a_1", 3}};
  const std::pair<const char*, double> cases[] = {
      {"1 + 2 * 3", 7},   {"(1 + 2) * 3", 9}, {"-2 * -3", 6},  {"--4", 4},          {"8 / 2 / 2", 2},
      {"1 - 2 - 3", -4},  {"42", 42},         {".5+\t.25", 0.75}, {"1e3 / 10", 100}, {"0x10", 16},
      {"100 * used / size", 12.5},            {"a_1*a_1", 9},  {" ( ( 2 ) ) ", 2},  {"-(1 + 1) * 2", -4}};
  for (const auto& [text, want] : cases) {
    double v = 0;
    std::string error;
    EXPECT_TRUE(EvaluateExpression(text, FromMap, const_cast<std::map<std::string, double>*>(&vars), &v, &error))
        << text << ": " << error;
    EXPECT_DOUBLE_EQ(want, v) << text;
  }
}

TEST(EvaluateExpression, FailsWithTheMessageAndPosition) {
  const std::map<std::string, double> vars{{"zero", 0}};
  const std::pair<std::string, const char*> cases[] = {
      {"4 / 0", "division by zero"},
      {"4 / (1 - 1)", "division by zero"},
      {"4 / zero", "division by zero"},
      {"2 +", "expected a value at position 3"},
      {"(1 + 2", "expected ')' at position 6"},
      {"(1 + 2 3", "expected ')' at position 7"},
      {"1 $ 2", "trailing input at position 2"},
      {"$", "unexpected character at position 0"},
      {".", "bad number at position 0"},
      {"Cpu", "unexpected character at position 0"},
      {"cpu + 1", "cannot resolve 'cpu'"},
      {"1e308 * 10", "non-finite result"},
      {"1.75e308", "non-finite result"},
      {"-1.75e308", "non-finite result"},
      {"", "empty expression"},
  };
  for (const auto& [text, want] : cases) {
    double v = 0;
    std::string error;
    EXPECT_FALSE(EvaluateExpression(text, FromMap, const_cast<std::map<std::string, double>*>(&vars), &v, &error))
        << text;
    EXPECT_EQ(want, error) << text;
  }
  double v = 0;
  std::string error;
  EXPECT_FALSE(EvaluateExpression("x", nullptr, nullptr, &v, &error));
  EXPECT_EQ("cannot resolve 'x'", error) << "no resolver";
  EXPECT_FALSE(EvaluateExpression("1", nullptr, nullptr, nullptr, &error));
  EXPECT_EQ("empty expression", error);
  EXPECT_FALSE(EvaluateExpression("1 +", nullptr, nullptr, &v, nullptr)) << "no error text wanted";
}

TEST(EvaluateExpression, DeepNestingAndLongTextsAreRefusedNotOverflowed) {
  double v = 0;
  std::string error;
  const std::string deep = std::string(10000, '(') + "1" + std::string(10000, ')');
  const std::string nested = std::string(2000, '(') + "1" + std::string(2000, ')');
  EXPECT_FALSE(EvaluateExpression(nested, nullptr, nullptr, &v, &error));
  EXPECT_EQ(0u, error.rfind("expression nested too deeply at position ", 0)) << error;
  EXPECT_FALSE(EvaluateExpression(deep, nullptr, nullptr, &v, &error));
  EXPECT_EQ("expression too long", error);
  EXPECT_FALSE(EvaluateExpression(std::string(4000, '-') + "4", nullptr, nullptr, &v, &error));
  EXPECT_EQ(0u, error.rfind("expression nested too deeply", 0)) << error;
  const std::string within = std::string(kExprMaxDepth - 1, '(') + "2" + std::string(kExprMaxDepth - 1, ')');
  EXPECT_TRUE(EvaluateExpression(within, nullptr, nullptr, &v, &error)) << error;
  EXPECT_EQ(2, v);
}

TEST(ExprIdentifiers, ListsEachNameOnceInOrderAndSkipsNumbers) {
  std::vector<std::string> names{"stale"};
  ExprIdentifiers("100 * hr_storage_used / hr_storage_size + hr_storage_used * 1e-3 + 2E+5x", &names);
  EXPECT_EQ((std::vector<std::string>{"hr_storage_used", "hr_storage_size", "x"}), names);
  ExprIdentifiers("42", &names);
  EXPECT_TRUE(names.empty());
  ExprIdentifiers("Cpu+_a9", &names);
  EXPECT_EQ((std::vector<std::string>{"pu", "_a9"}), names);
}

}  // namespace
