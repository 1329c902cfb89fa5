// Fuzz target: the operator's application rules from arbitrary bytes. The
// input is split at 0x00 bytes into name and port-list texts, in pairs, and
// each text is checked and parsed on its own; the pairs are compiled into a
// table that flows are classified against. Outputs stay bounded (at most 32
// ranges a list, 256 characters written out, 256 rules in force) and the
// compiled ranges never overlap.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "flows/apps/flow_apps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> texts(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      texts.emplace_back();
    } else {
      texts.back() += static_cast<char>(data[i]);
    }
  }
  std::vector<FlowAppRuleRow> rows;
  for (size_t i = 0; i < texts.size(); ++i) {
    std::string written, error;
    std::vector<FlowAppRange> ranges;
    if (FlowAppParsePortList(texts[i], &written, &ranges, &error)) {
      if (ranges.empty() || ranges.size() > 32 || written.size() > 256 || !error.empty()) __builtin_trap();
      std::string again;
      // the written-out form parses to itself
      if (!FlowAppParsePortList(written, &again, nullptr, nullptr) || again != written) __builtin_trap();
    } else if (error.empty() || !written.empty() || !ranges.empty()) {
      __builtin_trap();
    }
    std::string trimmed;
    if (FlowAppCheckName(texts[i], &trimmed, &error) == 1 && (trimmed.empty() || trimmed.size() > 64)) __builtin_trap();
    if (FlowAppQuote(texts[i]).size() > 45) __builtin_trap();
    if (i % 2 == 1) rows.push_back({static_cast<int64_t>(i), static_cast<int64_t>(size - i), (i & 2) == 0, texts[i - 1], texts[i]});
  }
  std::shared_ptr<nv_flowapp_table_t> table;
  std::string report;
  const int inForce = FlowAppCompileRules(rows, &table, &report);
  if (!table || inForce < 0 || inForce > 256 || static_cast<size_t>(inForce) != table->names.size()) __builtin_trap();
  for (size_t i = 1; i < table->ranges.size(); ++i) {
    const FlowAppRange& a = table->ranges[i - 1];
    const FlowAppRange& b = table->ranges[i];
    if (a.proto > b.proto || (a.proto == b.proto && a.high >= b.low)) __builtin_trap();
  }
  for (const FlowAppRange& r : table->ranges) {
    if (r.app < 0 || static_cast<size_t>(r.app) >= table->names.size()) __builtin_trap();
  }
  FlowAppResult result;
  for (size_t i = 0; i + 4 < size; i += 5) {
    const uint16_t src = static_cast<uint16_t>(data[i + 1] << 8 | data[i + 2]);
    const uint16_t dst = static_cast<uint16_t>(data[i + 3] << 8 | data[i + 4]);
    FlowAppClassify(table.get(), data[i], src, dst, &result);
    if (result.cls > 3 || result.name.size() > 64) __builtin_trap();
  }
  return 0;
}
