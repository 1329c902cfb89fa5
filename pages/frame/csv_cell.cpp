// CSV cells.
#include "pages/frame/csv_cell.h"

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

std::string CsvFormulaSafe(std::string_view field) {
  if (!field.empty()) {
    const char c = field[0];
    if (c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r') {
      std::string out = "'";
      out += field;
      return out;
    }
  }
  return std::string(field);
}

void CsvQuotedCellAppend(std::string* out, std::string_view field) {
  *out += '"';
  for (char c : CsvFormulaSafe(field)) {
    if (c == '"') *out += '"';
    *out += c;
  }
  *out += '"';
}
