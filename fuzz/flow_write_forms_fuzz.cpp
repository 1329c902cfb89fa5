// Fuzz target: what the flows console's write handlers check before any
// database work -- exporter addresses with their canonical text, the collect
// switch and the sampling rate, the application rule forms (action, row id,
// name, port list, on switch, note, direction) and the flow collection
// setting values. The input is split at 0x00 bytes into the posted texts.
// A canonical address is usable and its own canonical form; an accepted rate
// is within 1 to 1000000 (0 only for an empty text); an accepted rule form
// carries a written port list the parser takes again unchanged; a refusal
// always has its message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "flows/apps/flow_apps.h"
#include "flows/flow_settings.h"
#include "pages/flows/flow_address.h"
#include "pages/flows/flow_write_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> t(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      t.emplace_back();
    } else {
      t.back() += static_cast<char>(data[i]);
    }
  }
  while (t.size() < 7) t.emplace_back();

  const std::string canonical = CanonicalFlowAddress(t[0]);
  if (canonical.empty() == IsUsableAddressText(t[0])) __builtin_trap();
  if (!canonical.empty() && (CanonicalFlowAddress(canonical) != canonical || canonical.size() > 45))
    __builtin_trap();
  for (char c : canonical)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '.' || c == ':')) __builtin_trap();

  const int64_t rate = ParseSamplingOverride(t[1]);
  if (rate == 0 && !t[1].empty()) __builtin_trap();
  if (rate > 1000000 || rate < -1) __builtin_trap();
  if (IsCollectValue(t[1]) && t[1].size() != 1) __builtin_trap();

  static const char* const kOps[] = {"save", "delete", "move", ""};
  const std::string op = t[2].empty() ? t[2] : std::string(kOps[static_cast<unsigned char>(t[2][0]) % 4]);
  const FlowAppRuleForm form = CheckFlowAppRuleForm(op, t[3], t[4], t[5], t[6].substr(0, 1),
                                                    t[6].size() > 1 ? t[6].substr(1) : std::string(),
                                                    t[2].size() > 1 ? t[2].substr(1) : std::string());
  if (form.code != nullptr) {
    if (form.message.rfind("Nothing was saved: ", 0) != 0) __builtin_trap();
  } else {
    if (form.flid < 0) __builtin_trap();
    if (op == "save") {
      std::string again;
      if (!FlowAppParsePortList(form.spec, &again, nullptr, nullptr) || again != form.spec) __builtin_trap();
      if (form.name.empty() || form.name.size() > 64) __builtin_trap();
    } else if (form.flid == 0) {
      __builtin_trap();
    }
  }

  for (const std::string& value : t) {
    if (value.empty()) continue;
    std::string message;
    const int rc = ValidateFlowSetting(static_cast<unsigned char>(value[0]) % 9, value.substr(1), &message);
    if ((rc == 0) != message.empty()) __builtin_trap();
  }
  return 0;
}
