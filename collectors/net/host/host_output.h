// The readers of what programs on the monitoring host print, and the check
// of values put into their command words: the script sensors' name-value
// lines and first number, ipmitool's value lines, the first line a failed
// run said, and SafeShellArg. Pure
// functions over outside text; not the runs themselves (script_runner.h).
#pragma once

#include <string>
#include <vector>

#include "collect/settings/first_number.h"

constexpr size_t kMaxNameValuePairs = 512;

struct NameValuePair {
  std::string name;
  double value = 0;
};

// False for an empty text or one holding CR, LF, '"', '$', '&', '\'', ';',
// '<', '>', '\\', '`' or '|'.
bool SafeShellArg(const std::string& text);

// The 'name value' lines of text (LF-ended, trimmed; empty lines and lines
// beginning '#' skipped; name before the first blank or tab; the value a
// number that runs to the end of the line), at most 512; the count.
size_t ParseNameValueLines(const std::string& text, std::vector<NameValuePair>* pairs);


// The first line of text that holds more than blanks, trimmed, each control
// byte shown as '?', cut to maxBytes (ending "..." when cut); empty when none.
std::string FirstShownLine(const std::string& text, size_t maxBytes);

// The last number of the first line that holds one (a digit, or '-' before
// a digit, starts a number). With a keyword only lines holding it count, and
// the first such line decides.
bool ParseIpmiValue(const std::string& output, const std::string& keyword, double* value);
