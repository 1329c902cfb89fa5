// The cells of the console's CSV downloads: quoting, and the guard that
// keeps a spreadsheet from reading a text from outside as a formula.
#pragma once

#include <string>
#include <string_view>

// The field unchanged unless it holds a comma, a double quote, a line feed
// or a carriage return (a bare CR splits records in some readers); else in
// double quotes with each inner double quote doubled.
std::string CsvQuote(std::string_view field);
// A field that begins with "=", "+", "-", "@", a tab or a CR with a leading
// "'", so that a spreadsheet shows it as text; others unchanged.
std::string CsvFormulaSafe(std::string_view field);
// Appends the field formula-guarded and always in double quotes (inner
// quotes doubled), for downloads whose every text cell is quoted.
void CsvQuotedCellAppend(std::string* out, std::string_view field);
