// Series key texts.
#include "collect/results/series_keys.h"

namespace {
std::string Join(std::string_view a, std::string_view b, std::string_view c = {}) {
  std::string s(a);
  s += b;
  s += c;
  return s;
}
}  // namespace

std::string VantageSeriesKey(std::string_view key, int64_t vantagePbid, int64_t primaryDpid) {
  if (primaryDpid <= 0) return std::string(key);
  return Join(key, "@v", std::to_string(vantagePbid < 0 ? 0 : vantagePbid));
}
std::string ErrorMarkerKey(std::string_view key) { return Join("?", key); }
std::string InstanceErrorMarkerKey(std::string_view key, std::string_view instance) {
  return Join("?", key, ":") + std::string(instance);
}
std::string OverrunMarkerKey(std::string_view key) { return Join("!", key); }
std::string OverrunIntervalKey(std::string_view key) { return Join("!", key, "@iv"); }
std::string OverrunOwnKey(std::string_view key) { return Join("!", key, "@own"); }
std::string OverrunByKey(std::string_view key) { return Join("!", key, "@by"); }
std::string SkipMarkerKey(std::string_view key) { return Join("~", key); }
std::string SkipMarkerDpKey(std::string_view key) { return Join("~", key, "@dp"); }
