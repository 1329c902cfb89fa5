// Probe rows, devices and sensors for the plan tests, on the central test
// database: remote probes by pbid, devices monitored by a probe (or not),
// and sensors with their vantage and primary columns.
#pragma once

#include <string>

#include "tests/probes/central/central_test_db.h"

namespace centraltest {

class PlanDb : public CentralDb {
 protected:
  static std::string N(long long v) { return std::to_string(v); }
  // A remote probe row with the given pbid (guid "probe-<pbid>").
  void AddProbe(long long pbid, const std::string& extra_columns = "", const std::string& extra_values = "") {
    Exec("INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status" + extra_columns + ") VALUES (" + N(pbid) +
         ", 'probe-" + N(pbid) + "', 'p" + N(pbid) + "', 0, 'online'" + extra_values + ")");
  }
  void AddDevice(long long did, long long monitoredBy, int monitored = 1, const std::string& address = "") {
    Exec("INSERT INTO nrvn_s_device (did, guid, display_name, primary_address, status, is_monitored, is_custom, "
         "monitored_by_probe_id) VALUES (" +
         N(did) + ", 'dev-" + N(did) + "', 'd" + N(did) + "', '" + (address.empty() ? "10.0.1." + N(did) : address) +
         "', 'up', " + N(monitored) + ", 0, " + N(monitoredBy) + ")");
  }
  void AddSensor(long long dpid, long long did, long long pid, long long vantage = 0, long long primary = 0,
                 int enabled = 1, long long interval = 0, const std::string& override_text = "") {
    Exec("INSERT INTO nrvn_s_device_parameter (dpid, did, pid, enabled, vantage_pbid, primary_dpid, poll_interval, "
         "collection_config_override) VALUES (" +
         N(dpid) + ", " + N(did) + ", " + N(pid) + ", " + N(enabled) + ", " + N(vantage) + ", " + N(primary) + ", " +
         N(interval) + ", " + (override_text.empty() ? std::string("NULL") : "'" + override_text + "'") + ")");
  }
  std::string Versions() {
    std::string out;
    for (const std::string& r :
         Rows("SELECT pbid, COALESCE(desired_config_version,0) FROM nrvn_s_probe WHERE pbid>1 ORDER BY pbid"))
      out += (out.empty() ? "" : " ") + r;
    return out;
  }
};

}  // namespace centraltest
