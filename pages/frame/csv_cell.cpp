#include "pages/frame/csv_cell.h"

void CsvQuotedCellAppend(std::string* out, std::string_view text) {
  *out += '"';
  if (!text.empty()) {
    const char c = text.front();
    if (c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r') *out += '\'';
  }
  for (char c : text) {
    if (c == '"') *out += '"';
    *out += c;
  }
  *out += '"';
}
