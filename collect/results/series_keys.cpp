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

std::string SensorSeriesKey(std::string_view code, int64_t seriesDpid, int64_t vantagePbid, int64_t primaryDpid) {
  if (seriesDpid <= 0) return VantageSeriesKey(code, vantagePbid, primaryDpid);
  return VantageSeriesKey(Join(code, "@s", std::to_string(seriesDpid)), vantagePbid, primaryDpid);
}

std::string SensorSeriesDpidSql(std::string_view alias) {
  const std::string a(alias);
  // The row whose series it is: the primary's for a vantage copy.
  const std::string own = "(CASE WHEN COALESCE(" + a + ".primary_dpid,0) > 0 THEN " + a + ".primary_dpid ELSE " + a +
                          ".dpid END)";
  return "(CASE WHEN EXISTS (SELECT 1 FROM nrvn_s_device_parameter sk WHERE sk.did = " + a + ".did AND sk.pid = " + a +
         ".pid AND COALESCE(sk.primary_dpid,0) <= 0 AND sk.dpid < " + own + ") THEN " + own + " ELSE 0 END)";
}

std::string RemoteSensorKey(std::string_view code, int64_t seriesDpid) {
  return SensorSeriesKey(code, seriesDpid, 0, 0);
}

std::string ShippedSensorKey(std::string_view code, uint64_t seriesId) {
  if (seriesId == 0) return std::string(code);
  return Join(code, "@s", std::to_string(seriesId));
}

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
