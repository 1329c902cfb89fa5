// The archive list of the alerts page: the newest 500 archived incidents
// (newest cleared first, ties by the higher id) with their device, notes
// count and sensor label, and the number archived in all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "alerts/labels/incident_sensor_label.h"

class CDBU;
class CWebRequest;

struct nv_archived_alert_t {
  int64_t aid = 0;
  int64_t did = 0;
  int64_t raised_at = 0;
  int64_t cleared_at = 0;
  int64_t comments = 0;
  std::string device;
  std::string severity;
  std::string triggered_value;
  std::string message;
  std::string unit;
  nv_incident_sensor_t sensor = IncidentSensorInit();
};

constexpr int kArchiveListMax = 500;

// Row reader of the archive query (user: std::vector<nv_archived_alert_t>).
int ArchivedAlertRowRead(void* user, void* row, const unsigned long* lengths, int columns);
// 0 read (rows and *total), -1 the database could not be read.
int LoadArchivedAlerts(CDBU* db, std::vector<nv_archived_alert_t>* rows, int64_t* total);
// {"ok":true,"total":N,"shown":n,"alerts":[...]}.
std::string ArchivedAlertsJson(const std::vector<nv_archived_alert_t>& rows, int64_t total);
int AlertArchiveList(CWebRequest* request, CDBU* db);
