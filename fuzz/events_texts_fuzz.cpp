// Fuzz target: texts from outside senders and the search box through the
// events CSV cells and the page links. A cell read back by a CSV reader is
// the guarded text, never starts a formula and never splits a record; a
// link never holds a byte that could end its attribute or a blank.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pages/events/events_link.h"
#include "web/format/csv_cell.h"

namespace {

// The cell's value as a CSV reader sees it; aborts on a malformed cell.
std::string ReadCell(const std::string& cell) {
  if (cell.empty() || cell[0] != '"') {
    if (cell.find_first_of(",\"\r\n") != std::string::npos) abort();
    return cell;
  }
  if (cell.size() < 2 || cell.back() != '"') abort();
  std::string out;
  for (size_t i = 1; i + 1 < cell.size(); ++i) {
    if (cell[i] == '"') {
      if (i + 2 >= cell.size() || cell[i + 1] != '"') abort();
      ++i;
    }
    out += cell[i];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string guarded = CsvFormulaSafe(text);
  if (!guarded.empty() && std::string("=+-@\t\r").find(guarded[0]) != std::string::npos) abort();
  if (ReadCell(CsvQuote(guarded)) != guarded) abort();
  EventFilter f;
  f.q = text;
  f.range = static_cast<int64_t>(size) * 3600;
  f.did = static_cast<int64_t>(size);
  const std::string link = EventsPageLink(f, text.substr(0, size / 2), "all", size % 2 == 0);
  for (unsigned char c : link) {
    if (c == '"' || c == '<' || c == '>' || c == '\'' || c == ' ' || c < 0x20 || c == 0x7f) abort();
  }
  return 0;
}
