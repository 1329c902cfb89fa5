// Short sentences shown to operators that several pages and start-up lines
// share: the "too long" refusal and a count followed by its noun. Pure text
// helpers; no JSON and no request handling here.
#pragma once

#include <cstdint>
#include <string>

// "The <field> is too long (<maximum> characters at most)."; the field reads
// "value" when none is given.
std::string TooLongMessage(const char* field, unsigned maximum);

// "<n> <singular>" when n is exactly 1, else "<n> <plural>".
std::string FormatCountNoun(long long n, const char* singular, const char* plural);
