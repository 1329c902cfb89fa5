// The database sensor's reading of a first column's text as a number: the
// whole text (spaces around it aside) must be one finite decimal number in
// the C locale. Not the drivers' own type conversions.
#pragma once

#include <string>

// true with *value; false with *why saying what the text held when it was a
// number that is not finite or a number with more after it, *why empty when
// it holds no number at all.
bool SqlTextNumber(const std::string& text, double* value, std::string* why);
