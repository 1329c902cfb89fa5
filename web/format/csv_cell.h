// The cells of the console's CSV downloads (tickets, events, sensor readings,
// reports): quoting, and the one guard that keeps a spreadsheet from reading
// a text from outside as a formula.
#pragma once

#include <string>
#include <string_view>

// The field unchanged unless it holds a comma, a double quote, a line feed
// or a carriage return (a bare CR splits records in some readers); else in
// double quotes with each inner double quote doubled.
std::string CsvQuote(std::string_view field);
// True when a spreadsheet could take the field for a formula: it begins
// with a tab or a CR, or its first character after leading blanks (space,
// tab, CR, LF) is "=", "+", "-", "@" or their full-width forms
// "＝", "＋", "－", "＠".
bool CsvReadsAsFormula(std::string_view field);
// Such a field with a leading "'", so that a spreadsheet shows it as text;
// others unchanged.
std::string CsvFormulaSafe(std::string_view field);
// A text cell: formula-guarded, then quoted when it needs it.
std::string CsvCell(std::string_view field);
// Appends the field formula-guarded and always in double quotes (inner
// quotes doubled), for downloads whose every text cell is quoted.
void CsvQuotedCellAppend(std::string* out, std::string_view field);
