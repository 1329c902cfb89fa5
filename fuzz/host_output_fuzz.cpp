// Feeds arbitrary bytes, as a program on the monitoring host might print
// them, to the script sensors' readers (name-value lines, the first number,
// the first line a failed run said) and to ipmitool's value reader, with and
// without the power keyword, and to the command word check; each result is
// checked against its promises.
#include <algorithm>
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
  for (size_t cap : {size_t{0}, size_t{5}, size_t{160}}) {
    const std::string line = FirstShownLine(text, cap);
    if (line.size() > std::max<size_t>(cap, 3)) __builtin_trap();
    for (char c : line)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) __builtin_trap();
  }
  if (SafeShellArg(text) && (text.empty() || text.find_first_of(";|&$`\n") != std::string::npos)) __builtin_trap();
  return 0;
}
