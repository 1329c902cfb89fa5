// The shared operator sentences: the "too long" refusal and counted nouns.
#include <gtest/gtest.h>

#include "inventory/catalog/operator_texts.h"

namespace {

TEST(OperatorTexts, TooLongNamesTheFieldOrTheValue) {
  EXPECT_EQ("The name is too long (64 characters at most).", TooLongMessage("name", 64));
  EXPECT_EQ("The value is too long (4294967295 characters at most).", TooLongMessage(nullptr, 4294967295u));
}

TEST(OperatorTexts, CountNounTakesTheSingularOnlyForOne) {
  EXPECT_EQ("1 device", FormatCountNoun(1, "device", "devices"));
  EXPECT_EQ("0 devices", FormatCountNoun(0, "device", "devices"));
  EXPECT_EQ("-1 devices", FormatCountNoun(-1, "device", "devices"));
  EXPECT_EQ("12 writes", FormatCountNoun(12, "write", "writes"));
}

}  // namespace
