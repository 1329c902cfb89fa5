// One cell of a CSV text written for a spreadsheet: in double quotes with
// inner quotes doubled, and with a single quote put first when the text
// begins with "=", "+", "-", "@", a tab or a carriage return, so that a
// spreadsheet shows it as text and never runs it as a formula.
#pragma once

#include <string>
#include <string_view>

void CsvQuotedCellAppend(std::string* out, std::string_view text);
