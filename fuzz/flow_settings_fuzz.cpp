// Fuzz target: flow collection setting values from arbitrary bytes, as the
// console's form posts them and the database hands them back. The input is
// split at 0x00 bytes; each text's first byte picks the setting (nine
// choices: the eight and one that is none). A valid value, once taken into
// the record, reads back as a valid text; a refused one leaves a message;
// the audit text of any two records stays within 1003 bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "flows/flow_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> texts(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      texts.emplace_back();
    } else {
      texts.back() += static_cast<char>(data[i]);
    }
  }
  FlowSettings before, after;
  for (const std::string& t : texts) {
    if (t.empty()) continue;
    const int index = static_cast<unsigned char>(t[0]) % 9;
    const std::string value = t.substr(1);
    std::string message;
    const int rc = ValidateFlowSetting(index, value, &message);
    if (rc == 0 && !message.empty()) __builtin_trap();
    if (rc != 0 && message.empty()) __builtin_trap();
    if (index >= kFlowSettingCount) {
      if (rc == 0) __builtin_trap();
      continue;
    }
    ApplyFlowSetting(&after, index, value);
    const std::string back = FlowSettingText(after, index);
    if (ValidateFlowSetting(index, back, nullptr) != 0) __builtin_trap();
    if (rc == 0 && (index == 2 || index == 5) && back != value) __builtin_trap();
    uint32_t v = 0;
    if (ParseUnsignedDecimal(value, &v) && value.size() > 10) __builtin_trap();
  }
  if (FlowSettingsAuditText(before, after, std::string(texts[0].begin(), texts[0].end())).size() > 1003)
    __builtin_trap();
  return 0;
}
