// One sensor to collect, as the poll cycle, the sensor test and a remote
// probe's plan hand it to a collector. Owns its texts; copied by value into
// the pool's tasks; every copy wipes its opened secrets (community, pass
// phrases, passwords, the cloud secret) when it is freed. Not the result of
// the collection (see PollResult).
#pragma once

#include <cstdint>
#include <string>

struct CollectJob {
  CollectJob() = default;
  CollectJob(const CollectJob&) = default;
  CollectJob(CollectJob&&) = default;
  CollectJob& operator=(const CollectJob&) = default;
  CollectJob& operator=(CollectJob&&) = default;
  ~CollectJob();

  // What every dispatch reads first, together at the front: a cycle walks
  // many thousand jobs, and the routing of a remote sensor reads no other
  // member on its fresh path.
  int64_t did = 0;
  int64_t pid = 0;
  int64_t vantage_pbid = 0;
  int64_t primary_dpid = 0;
  // Which series of the device's sensors of this code is the sensor's: 0
  // the code's own, else the sensor id its key names (series_keys.h).
  int64_t series_dpid = 0;
  std::string code;
  std::string method;
  int32_t interval_s = 0;
  std::string address;
  std::string kind;
  std::string oid;
  std::string snmp_index;
  int32_t walk = 0;
  int32_t maxrep = 0;
  std::string community;
  std::string v3_user;
  int32_t v3_auth = 0;
  std::string v3_apass;
  int32_t v3_priv = 0;
  std::string v3_ppass;
  std::string wmi_ns;
  std::string wmi_class;
  std::string wmi_prop;
  std::string wmi_filter;
  std::string wql;
  std::string wmi_user;
  std::string wmi_pass;
  bool wmi_tls_verify = true;  // false: the WMI credential says tls_verify=0
  std::string sql_user;
  std::string sql_pass;
  std::string ssh_user;
  std::string ssh_pass;
  std::string vmw_user;
  std::string vmw_pass;
  bool vmw_verify = true;  // the vCenter's certificate is checked (the credential may clear it)
  std::string cloud_key;
  std::string cloud_secret;
  std::string cloud_meta;
  std::string cfg;
  int64_t dpid = 0;
  int64_t cycle_time = 0;
  int64_t phase_time = 0;
  int64_t start_tick = 0;
  int64_t deadline_tick = 0;
  int64_t schedule_key = 0;
  std::string lane;
};
