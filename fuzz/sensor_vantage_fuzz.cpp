// The vantage dialog's JSON over texts that come from outside (probe names,
// sensor and method codes, reach lines, refusal texts) and the capabilities
// text a probe announces, which decides the methods it is offered for. The
// JSON's promises are checked on every input: no raw control byte and no
// '<' in it, every string closed, the members in their fixed frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "discovery/places/probe_places.h"
#include "probes/central/vantages/sensor_places.h"

namespace {

// The input's fields, split at NUL bytes.
std::vector<std::string> Fields(const uint8_t* data, size_t size) {
  std::vector<std::string> out(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      out.emplace_back();
    else
      out.back() += static_cast<char>(data[i]);
  }
  while (out.size() < 8) out.emplace_back();
  return out;
}

void Check(const std::string& json) {
  if (json.rfind("{\"ok\":true,\"dpid\":", 0) != 0 || json.back() != '}') abort();
  bool inString = false;
  for (size_t i = 0; i < json.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(json[i]);
    if (c < 0x20 || c == '<') abort();
    if (inString && c == '\\') {
      ++i;
      if (i >= json.size()) abort();
      continue;
    }
    if (c == '"') inString = !inString;
  }
  if (inString) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> f = Fields(data, size);
  SensorPlaces places;
  places.dpid = static_cast<int64_t>(size);
  places.did = 7;
  places.code = f[0];
  places.method = f[1];
  places.places.push_back(SensorPlace{places.dpid, 1, true, f[2]});
  places.places.push_back(SensorPlace{places.dpid + 1, 3, false, f[3]});
  std::vector<PlaceOption> options(2);
  options[0].pbid = 3;
  options[0].name = f[3];
  options[0].kind = "probe";
  options[0].why = f[4];
  options[0].reason = "not reached";
  options[0].mark = "offline";
  options[0].verdict = f[5];
  options[0].line = f[6];
  options[1].pbid = 1;
  options[1].name = "this server";
  options[1].kind = "local";
  options[1].offered = true;
  Check(SensorVantageJson(places, options, f[7]));
  Check(SensorVantageJson(places, {}, ""));

  std::set<std::string> methods = {"stale"};
  const std::string caps(reinterpret_cast<const char*>(data), size);
  const int rc = ParseCapabilityMethods(caps, &methods);
  if (rc != 0 && rc != 1) abort();
  if (rc == 0 && !methods.empty()) abort();
  for (const std::string& m : methods)
    if (!IsMethodToken(m.c_str())) abort();
  return 0;
}
