// Fuzz target: the texts an operator or a stored row hands to collection:
// settings texts, flat JSON overrides with threshold entries, the sensor
// state text and composite formulas, from arbitrary bytes. Input: one byte
// choosing a key and the formula options, then the text.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "collect/composite/composite_formula.h"
#include "collect/results/state_text.h"
#include "collect/settings/flat_json.h"
#include "collect/settings/settings_text.h"
#include "collect/settings/threshold_keys.h"
#include "collect/settings/wildcard_match.h"

namespace {

bool FakeSource(void*, int64_t dpid, SourceReading* out) {
  out->found = dpid % 3 != 0;
  out->value = static_cast<double>(dpid % 7);
  out->status = dpid % 5 == 0 ? "error" : "ok";
  out->age = dpid % 11 == 0 ? 1000 : 5;
  return dpid % 13 != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  static const char* const kKeys[] = {"a", "formula", "thr:cpu", "", "k k"};
  const std::string key = kKeys[mode % 5];

  (void)SettingGet(text, key, "d");
  (void)SettingGetTail(text, key, "d");
  (void)SettingGetInt(text, key, 1);
  (void)SettingGetDouble(text, key, 1.0);

  FlatJsonPairs pairs;
  (void)JsonParseFlatObject(text, &pairs);
  (void)JsonFieldGet(text, key, "d");
  std::string set;
  (void)JsonSetField(text, key, text.substr(0, text.size() / 2), &set);
  bool hw = false, hc = false;
  double w = 0, c = 0;
  (void)SensorThresholdGet(text, "cpu", &hw, &w, &hc, &c);
  (void)ParseThresholdPair(text, &hw, &w, &hc, &c);
  (void)WildcardMatchNoCase(text.substr(0, text.size() / 2), text.substr(text.size() / 2));

  std::map<std::string, int64_t> seen;
  std::map<std::string, std::vector<std::pair<std::string, int64_t>>> marks;
  std::map<std::string, std::vector<std::pair<int64_t, std::string>>> rate;
  ParseSeenMarks(text, &seen);
  ParseInstanceMarks(text, &marks);
  ParseRateState(text, &rate);
  (void)StripMarkerItems(text);
  (void)StateTextItem(text);
  (void)UnescapeStateText(text);
  (void)NoReadingText(text);

  const SourceResolver resolver{FakeSource, nullptr};
  double value = 0;
  std::string error;
  (void)EvaluateFormula(text, 600, (mode & 0x80) != 0, (mode & 0x40) ? nullptr : &resolver, &value, &error);
  return 0;
}
