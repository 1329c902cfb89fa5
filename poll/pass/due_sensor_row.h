// The due-sensor query of a poll pass and its rows: one statement reads every
// enabled sensor of a monitored device that is due (or, for late results, the
// sensors of given ids) with its type, method and SNMP/WMI definition. Not the
// judging inputs and not the job built from a row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CDBU;

struct DueSensorRow {
  int64_t dpid = 0;
  int64_t did = 0;
  int64_t pid = 0;
  int64_t poll_interval = 0;  // the effective interval (own, else the type's, else 60 s)
  std::string address;
  std::string code;  // the series key (vantage copies carry their place)
  std::string method;
  std::string kind;
  std::string oid;
  std::string snmp_index;
  int32_t walk = 0;
  int32_t maxrep = 0;
  std::string wmi_ns;
  std::string wmi_class;
  std::string wmi_prop;
  std::string wmi_filter;
  std::string wql;
  std::string cfg;
  std::string value_type;
  std::string unit;
  std::string override_text;
  std::string rate_state;
  int64_t vantage_pbid = 0;
  int64_t primary_dpid = 0;
  std::string avail_role;
  std::string plain_code;
  int64_t series_dpid = 0;  // SensorSeriesDpidSql: 0 the code's own series, else the sensor id it is named by
  int32_t avail_source = 0;
};

// The text of the due query at now (margin 2 s); with dpids given, the query
// of exactly those enabled sensors instead (empty text when none is above 0).
std::string DueSensorSql(int64_t now, const std::vector<int64_t>* dpids);

// Row callback (user: std::vector<DueSensorRow>*) and its reset for retries.
int ReadDueSensorRow(void* user, void* row, const unsigned long* lengths, int columnCount);
void ClearDueSensorRows(void* user);

// Runs the query with the database's retry. 0, or -1 (rows empty).
int ReadDueSensors(CDBU* db, int64_t now, const std::vector<int64_t>* dpids, std::vector<DueSensorRow>* rows);

// The due sensors at now with a dpid from `from` to `to`, in dpid order: one
// range of a due read split over several connections. 0, or -1 (rows empty).
int ReadDueSensorRange(CDBU* db, int64_t now, int64_t from, int64_t to, std::vector<DueSensorRow>* rows);

// True for the availability roles "reach" and "reach_value".
bool IsReachSensorCode(const std::string& code);
