// The push API's "value" field: a reading from the leading characters of
// outside text. Pure, so the fuzz target builds from this file alone.
#pragma once

// Blanks, a sign, digits, a point and an exponent, the rest ignored; false
// when the text does not start with a finite decimal number ("inf", "nan"
// and hexadecimal forms are not readings; "0x1F" reads as its leading 0).
bool PushFieldValue(const char* text, double* value);
