// The shared operator sentences: "too long" refusals and counted nouns.
#include "inventory/catalog/operator_texts.h"

#include <cstdio>

std::string TooLongMessage(const char* field, unsigned maximum) {
  char limit[16];
  snprintf(limit, sizeof limit, "%u", maximum);
  return std::string("The ") + (field ? field : "value") + " is too long (" + limit + " characters at most).";
}

std::string FormatCountNoun(long long n, const char* singular, const char* plural) {
  char count[32];
  snprintf(count, sizeof count, "%lld ", n);
  return std::string(count) + (n == 1 ? singular : plural);
}
