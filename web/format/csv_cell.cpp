// CSV cells.
#include "web/format/csv_cell.h"

namespace {

// The UTF-8 of the full-width equals, plus, hyphen-minus and commercial at
// (U+FF1D, U+FF0B, U+FF0D, U+FF20), which spreadsheets read as their ASCII
// forms when a formula starts.
bool StartsWithFullWidthFormulaSign(std::string_view text) {
  if (text.size() < 3 || static_cast<unsigned char>(text[0]) != 0xEF) return false;
  const unsigned char b1 = static_cast<unsigned char>(text[1]);
  const unsigned char b2 = static_cast<unsigned char>(text[2]);
  if (b1 == 0xBC) return b2 == 0x9D || b2 == 0x8B || b2 == 0x8D || b2 == 0xA0;
  return false;
}

bool FormulaSign(char c) { return c == '=' || c == '+' || c == '-' || c == '@'; }

}  // namespace

std::string CsvQuote(std::string_view field) {
  if (field.find_first_of(",\"\n\r") == std::string_view::npos) return std::string(field);
  std::string out;
  out.reserve(field.size() + 4);
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

bool CsvReadsAsFormula(std::string_view field) {
  if (field.empty()) return false;
  if (field[0] == '\t' || field[0] == '\r') return true;
  // Spreadsheets skip leading blanks before they look for a formula sign.
  size_t at = 0;
  while (at < field.size() && (field[at] == ' ' || field[at] == '\t' || field[at] == '\r' || field[at] == '\n')) ++at;
  const std::string_view rest = field.substr(at);
  return !rest.empty() && (FormulaSign(rest[0]) || StartsWithFullWidthFormulaSign(rest));
}

std::string CsvFormulaSafe(std::string_view field) {
  if (!CsvReadsAsFormula(field)) return std::string(field);
  std::string out = "'";
  out += field;
  return out;
}

std::string CsvCell(std::string_view field) { return CsvQuote(CsvFormulaSafe(field)); }

void CsvQuotedCellAppend(std::string* out, std::string_view field) {
  *out += '"';
  for (char c : CsvFormulaSafe(field)) {
    if (c == '"') *out += '"';
    *out += c;
  }
  *out += '"';
}
