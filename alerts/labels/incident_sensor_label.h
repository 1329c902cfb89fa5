// How an incident names its sensor together with the place it was polled
// from, and the column block every incident query appends for it. Pure
// texts; not the incident queries themselves.
#pragma once

#include <cstdint>
#include <string>

struct nv_incident_sensor_t {
  std::string pname;
  int64_t primary_dpid = 0;
  int64_t vantage_pbid = 0;
  int64_t device_probe = 0;  // the device's polling probe; 0 or 1 = this server
  int64_t pbid = 0;          // the probe row found for the place, 0 none
  std::string pbname;
  int64_t instance_count = 0;
  int64_t dpid = 0;
};

nv_incident_sensor_t IncidentSensorInit();
// The eight columns over the incident alias a, and their joins.
const char* IncidentSensorColumnsSql();
const char* IncidentSensorJoinsSql();
// Fills the record from the eight columns starting at column first.
void ReadIncidentSensor(void* row, const unsigned long* lengths, int first, nv_incident_sensor_t* out);
std::string ProbePlaceText(const std::string& probeName, int64_t placeProbe, int64_t foundProbe);
std::string IncidentSensorPlaceText(const nv_incident_sensor_t& s);
std::string SensorLabelWithPlace(const std::string& name, int64_t primaryDpid, int64_t instanceCount,
                                 const std::string& place);
std::string IncidentSensorLabel(const nv_incident_sensor_t& s);
