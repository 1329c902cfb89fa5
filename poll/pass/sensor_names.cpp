// Sensor type names and polling-place labels.
#include "poll/pass/sensor_names.h"

#include "alerts/labels/incident_sensor_label.h"
#include "storage/dbu/dbu.h"

namespace {

std::string TypeName(CDBU* db, int64_t pid, const std::string& fallback) {
  std::string name;
  if (CDBU::SelectFirstText(db, "SELECT COALESCE(pname,'') FROM nrvn_s_parameter_def WHERE pid=" + std::to_string(pid),
                            &name) < 0)
    name.clear();
  return name.empty() ? fallback : name;
}

}  // namespace

std::string SensorTypeText(CDBU* db, int64_t pid, const std::string& fallback, const std::string& suffix) {
  return (db ? TypeName(db, pid, fallback) : fallback) + suffix;
}

std::string SensorPlaceLabel(const SensorRef& ref, CDBU* db) {
  SensorLabelCache* c = ref.cache;
  if (!db || !c) return "";
  int64_t copies = 0;
  if (ref.primary_dpid <= 0) {
    if (c->primaries_state == 0) {
      std::vector<int64_t> ids;
      c->primaries_state = CDBU::SelectInt64List(db,
                                                 "SELECT DISTINCT primary_dpid FROM nrvn_s_device_parameter WHERE "
                                                 "COALESCE(primary_dpid,0) > 0",
                                                 &ids) < 0
                               ? -1
                               : 1;
      c->primaries.insert(ids.begin(), ids.end());
    }
    if (c->primaries_state != 1 || !c->primaries.count(ref.dpid)) return "";
    copies = 1;
  }
  if (c->probes_state == 0) c->probes_state = ReadProbeList(db, &c->probes) < 0 ? -1 : 1;
  if (c->probes_state != 1) return "";
  int64_t place = ref.vantage_pbid;
  if (place <= 0) {
    const auto known = c->device_places.find(ref.did);
    if (known != c->device_places.end()) {
      place = known->second;
    } else {
      int64_t p = 0;
      if (CDBU::SelectFirstInt64(db,
                                 "SELECT COALESCE(monitored_by_probe_id,0) FROM nrvn_s_device WHERE did=" +
                                     std::to_string(ref.did),
                                 &p) < 0)
        return "";
      c->device_places[ref.did] = p;
      place = p;
    }
  }
  return SensorLabelWithPlace(TypeName(db, ref.pid, ref.fallback), ref.primary_dpid, copies,
                              ProbePlaceLabel(c->probes, place));
}
