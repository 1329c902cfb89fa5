// Feeds arbitrary bytes, as a program on the monitoring host might print
// them, to the script sensors' readers (name-value lines, the first number)
// and to ipmitool's value reader, with and without the power keyword, and
// to the command word check; each result is checked against its promises.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "collectors/net/host/host_output.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<NameValuePair> pairs;
  const size_t n = ParseNameValueLines(text, &pairs);
  if (n != pairs.size() || n > kMaxNameValuePairs) __builtin_trap();
  for (const NameValuePair& p : pairs)
    if (p.name.empty() || p.name[0] == '#' || !std::isfinite(p.value)) __builtin_trap();
  double value = 0;
  FirstNumberInText(text, &value);
  ParseIpmiValue(text, "", &value);
  ParseIpmiValue(text, "Instantaneous power reading", &value);
  if (SafeShellArg(text) && (text.empty() || text.find_first_of(";|&$`\n") != std::string::npos)) __builtin_trap();
  return 0;
}
