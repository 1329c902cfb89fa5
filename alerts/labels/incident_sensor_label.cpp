// Sensor labels with their polling place.
#include "alerts/labels/incident_sensor_label.h"

#include "storage/dbu/dbu.h"

nv_incident_sensor_t IncidentSensorInit() { return nv_incident_sensor_t(); }

const char* IncidentSensorColumnsSql() {
  return "COALESCE(pd.pname,''), COALESCE(dp.primary_dpid,0), COALESCE(dp.vantage_pbid,0), "
         "COALESCE(dpo.monitored_by_probe_id,0), COALESCE(pbv.pbid,0), COALESCE(pbv.pbname,''), (SELECT COUNT(*) FROM "
         "nrvn_s_device_parameter sb WHERE sb.did = dp.did AND sb.primary_dpid = dp.dpid), COALESCE(dp.dpid,0)";
}

const char* IncidentSensorJoinsSql() {
  return "LEFT JOIN nrvn_s_device_parameter dp ON dp.dpid = a.dpid LEFT JOIN nrvn_s_parameter_def pd ON pd.pid = "
         "dp.pid LEFT JOIN nrvn_s_device dpo ON dpo.did = dp.did LEFT JOIN nrvn_s_probe pbv ON pbv.pbid = (CASE WHEN "
         "COALESCE(dp.vantage_pbid,0) > 0 THEN dp.vantage_pbid ELSE COALESCE(dpo.monitored_by_probe_id,0) END)";
}

void ReadIncidentSensor(void* row, const unsigned long* lengths, int first, nv_incident_sensor_t* out) {
  if (!out) return;
  out->pname = CDBU::ColumnText(row, lengths, first);
  out->primary_dpid = CDBU::ColumnInt64(row, first + 1);
  out->vantage_pbid = CDBU::ColumnInt64(row, first + 2);
  out->device_probe = CDBU::ColumnInt64(row, first + 3);
  out->pbid = CDBU::ColumnInt64(row, first + 4);
  out->pbname = CDBU::ColumnText(row, lengths, first + 5);
  out->instance_count = CDBU::ColumnInt64(row, first + 6);
  out->dpid = CDBU::ColumnInt64(row, first + 7);
}

std::string ProbePlaceText(const std::string& probeName, int64_t placeProbe, int64_t foundProbe) {
  if (placeProbe <= 1) return "this server";
  const std::string id = std::to_string(placeProbe);
  if (placeProbe == foundProbe) return probeName.empty() ? "probe " + id : probeName;
  return "probe " + id + " (deleted)";
}

std::string IncidentSensorPlaceText(const nv_incident_sensor_t& s) {
  if (s.primary_dpid <= 0 && s.instance_count <= 0) return std::string();
  return ProbePlaceText(s.pbname, s.vantage_pbid > 0 ? s.vantage_pbid : s.device_probe, s.pbid);
}

std::string SensorLabelWithPlace(const std::string& name, int64_t primaryDpid, int64_t instanceCount,
                                 const std::string& place) {
  if (name.empty()) return std::string();
  if (primaryDpid > 0 || instanceCount > 0) return name + " from " + place;
  return name;
}

std::string IncidentSensorLabel(const nv_incident_sensor_t& s) {
  if (s.dpid <= 0) return std::string();
  return SensorLabelWithPlace(s.pname, s.primary_dpid, s.instance_count, IncidentSensorPlaceText(s));
}
