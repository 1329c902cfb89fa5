// Texts a remote probe or a discovery sweep hands over: the capabilities a
// probe announces and the evidence of an endpoint row. The parser's promises
// are checked on every result: a parsed list holds only method tokens, a
// rejected one is empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "discovery/places/discovered_endpoints.h"
#include "discovery/places/probe_places.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::set<std::string> names = {"stale"};
  const int rc = ParseCapabilityMethods(text, &names);
  if (rc != 0 && rc != 1) abort();
  if (rc == 0 && !names.empty()) abort();
  for (const std::string& n : names)
    if (!IsMethodToken(n.c_str())) abort();
  IsMethodToken(text.c_str());

  const std::string merged = EndpointMethodsFromIdentifiers({{2, 1, text}, {3, 2, text}});
  if (merged != EndpointMethodsFromIdentifiers({{2, 1, text}})) abort();  // repeats collapse
  return 0;
}
