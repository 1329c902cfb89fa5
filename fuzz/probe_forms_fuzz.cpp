// Fuzz target: arbitrary bytes as the probe management forms' fields: the
// numbers never leave their ranges, the flow settings always end inside
// their bounds whatever was stored or posted, the trimmed scope never
// grows and never starts with a blank, its UTF-16 length is at most its
// byte length, and the listed scope holds no byte that needs escaping.
#include <cstddef>
#include <cstdint>
#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pages/settings/probes/probe_forms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  // Six fields cut at 0x00 bytes.
  std::string parts[7];
  size_t at = 0;
  for (int i = 0; i < 7; ++i) {
    const size_t end = all.find('\0', at);
    parts[i] = std::string(all.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  (void)ProbeFormInt64(all);
  const int32_t n = ProbeFormInt32(parts[0]);
  (void)n;
  if (ProbeFormFlag(parts[1], false) && parts[1] != "1") abort();
  ProbeFlowSettings stored;
  stored.netflowPort = ProbeFormInt32(parts[6]);
  stored.sflowPort = stored.netflowPort == INT32_MIN ? 0 : -stored.netflowPort;
  stored.periodS = stored.netflowPort;
  stored.topN = stored.sflowPort;
  ProbeFlowForm form{parts[0], parts[1], parts[2], parts[3], parts[4], parts[5]};
  const ProbeFlowSettings s = ApplyProbeFlowForm(stored, form);
  if (s.netflowPort < 0 || s.netflowPort > 65535 || s.sflowPort < 0 || s.sflowPort > 65535) abort();
  if (s.periodS < 30 || s.periodS > 3600 || s.topN < 1 || s.topN > 200) abort();
  const std::string trimmed = TrimProbeScope(all);
  if (trimmed.size() > size || (!trimmed.empty() && trimmed[0] == ' ')) abort();
  if (ProbeScopeUnits(trimmed) > trimmed.size()) abort();
  for (const char c : ProbeScopeListText(all)) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') abort();
  }
  return 0;
}
