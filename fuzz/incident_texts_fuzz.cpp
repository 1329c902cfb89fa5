// Fuzz target: received event texts (host, app, kind word, addresses in any
// bytes) cut to the incident text budget and matched against rule patterns,
// and read back as the pages show an incident's message (a received
// event's message becomes one). Nothing may crash; a cut text is a prefix
// within the budget; a message without "(from " reads unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "alerts/incidents/incident_texts.h"
#include "alerts/incidents/text_units.h"
#include "collect/settings/wildcard_match.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t units = data[0];
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string cut = input;
  const bool didCut = TruncateUtf8ToUnits(&cut, units);
  if (input.compare(0, cut.size(), cut) != 0) abort();
  if (didCut == (cut.size() == input.size())) abort();
  std::string again = cut;
  if (TruncateUtf8ToUnits(&again, units) || again != cut) abort();
  const size_t half = input.size() / 2;
  WildcardMatchNoCase(input.substr(0, half), input.substr(half));
  const std::string shown = IncidentMessageForReading(input);
  if (input.find("(from ") == std::string::npos) {
    // Only the clauses' " -- " become dashes, every one of them.
    if (input.find(" -- ") == std::string::npos && shown != input) abort();
    if (shown.find(" -- ") != std::string::npos) abort();
  }
  IncidentMessageText(input);
  return 0;
}
