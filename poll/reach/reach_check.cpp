// One reach check. Every step tests the budget before it starts and never
// inside it, so a check ends within about the budget plus the time-out of
// the last probe started. Texts carry the device's own ports even when a
// caller maps them elsewhere.
#include "poll/reach/reach_check.h"

#include <ctime>
#include <set>
#include <vector>

#include "collectors/mgmt/snmp/snmp_credential_test.h"
#include "discovery/places/discovered_endpoints.h"
#include "inventory/credentials/snmp_credential.h"
#include "inventory/provisioning/device_capabilities.h"
#include "platform/host/monotonic_clock.h"
#include "poll/reach/reach_methods.h"
#include "poll/reach/reach_records.h"
#include "service/net/ping_host.h"
#include "service/net/socket_helpers.h"
#include "storage/dbu/dbu.h"

namespace {

constexpr int32_t kDefaultBudgetMs = 8000;
constexpr int64_t kSnmpFloorMs = 500;

struct CheckRun {
  const ReachCheckOptions* o;
  int64_t start = 0;
  int64_t budget = 0;

  int64_t Now() const { return o->clock ? o->clock(o->clock_context) : static_cast<int64_t>(MonotonicMs()); }
  int64_t Remaining() const { return start + budget - Now(); }
  bool Stopping() const { return o->stop && o->stop(o->stop_context); }
  int Port(int port) const { return o->map_port ? o->map_port(o->map_port_context, port) : port; }
};

struct AddressRow {
  bool found = false;
  std::string address;
};

int CollectAddress(void* user, void* row, const unsigned long* lengths, int columns) {
  AddressRow* a = static_cast<AddressRow*>(user);
  if (columns < 1 || a->found) return 0;
  a->found = true;
  a->address = CDBU::ColumnText(row, lengths, 0);
  return 0;
}

void ClearAddress(void* user) { *static_cast<AddressRow*>(user) = AddressRow(); }

int NotChecked(ReachCheckResult* out, const char* why, int rc) {
  out->note = why;
  return rc;
}

int Stopped(ReachCheckResult* out, const CheckRun& run) {
  out->checked = 0;
  out->reached = 0;
  out->how.clear();
  out->note = "not finished (stopping)";
  out->elapsed_ms = run.Now() - run.start;
  return 0;
}

}  // namespace

void ReachCheckOptionsInit(ReachCheckOptions* options) {
  if (options) *options = ReachCheckOptions();
}

void ReachCheckResultInit(ReachCheckResult* result) {
  if (result) *result = ReachCheckResult();
}

int CheckDeviceReachNow(CDBU* db, ReachCheckResult* out, int64_t did, const ReachCheckOptions* options) {
  if (!out) return -1;
  ReachCheckResultInit(out);
  if (!db || did <= 0) return NotChecked(out, "not checked (no such device)", 0);
  const ReachCheckOptions defaults;
  CheckRun run{options ? options : &defaults};
  const ReachCheckOptions& o = *run.o;
  run.start = run.Now();

  const std::string sql = "SELECT COALESCE(primary_address,'') FROM nrvn_s_device WHERE did=" + std::to_string(did) +
                          " AND COALESCE(node_kind,'device')='device'";
  AddressRow address;
  if (CDBU::SelectWithRetry(db, sql.c_str(), static_cast<int32_t>(sql.size()), CollectAddress, &address,
                            ClearAddress) < 0)
    return NotChecked(out, "not checked (the device could not be read from the database)", -1);
  if (!address.found) return NotChecked(out, "not checked (no such device)", 0);
  out->address = address.address;
  if (out->address.empty()) return NotChecked(out, "not checked (the device has no address)", 0);
  if (out->address.find(':') != std::string::npos)
    return NotChecked(out, "not checked (IPv6 is not supported by this check yet)", 0);
  if (!IsDottedQuadIPv4(out->address)) return NotChecked(out, "not checked (the address is not an IPv4 address)", 0);

  DeviceCapabilities caps;
  std::vector<DiscoveredEndpointRow> endpoints;
  if (LoadDeviceCapabilities(db, &caps, did) < 0 || ReadDeviceEndpoints(db, &endpoints, did) < 0) {
    out->address.clear();
    return NotChecked(out, "not checked (the device's discovery facts could not be read)", -1);
  }
  std::vector<std::string> methods;
  MergeMethodLists(EndpointMethodsFromIdentifiers(endpoints), caps.detected, &methods);

  const int64_t now = o.now > 0 ? o.now : static_cast<int64_t>(time(nullptr));
  run.budget = o.budget_ms > 0 ? o.budget_ms : kDefaultBudgetMs;
  if (run.Stopping()) return Stopped(out, run);

  std::vector<std::string> failures;
  bool reached = false;
  if (o.ping_attempts > 0) {
    if (run.Remaining() < static_cast<int64_t>(o.ping_attempts) * o.ping_ms) {
      failures.push_back("ping not tried (time budget)");
    } else {
      PingStats stats;
      if (PingHost(out->address, o.ping_attempts, o.ping_ms, 32, &stats, nullptr) != 0) {
        failures.push_back("ping could not be sent");
      } else if (stats.received > 0) {
        reached = true;
        out->how = "icmp";
      } else {
        failures.push_back("no reply to ping");
      }
    }
  }

  if (!reached) {
    std::vector<int> ports;
    PortsForMethods(methods, &ports);
    for (const int port : ports) {
      const std::string p = std::to_string(port);
      if (run.Remaining() < o.tcp_ms) {
        failures.push_back("TCP " + p + " not tried (time budget)");
        continue;
      }
      if (run.Stopping()) return Stopped(out, run);
      const int rc = TcpPortProbe(out->address.c_str(), run.Port(port), o.tcp_ms);
      if (rc == 1 || rc == 0) {
        reached = true;
        out->how = "tcp " + p + (rc == 0 ? " refused" : "");
        break;
      }
      failures.push_back("TCP " + p + (rc == -1 ? " timed out" : " could not connect"));
    }
  }

  if (!reached && MethodListHas(methods, "snmp")) {
    if (run.Stopping()) return Stopped(out, run);
    const int64_t remaining = run.Remaining();
    SnmpCredential credential;
    if (remaining < kSnmpFloorMs) {
      failures.push_back("SNMP not tried (time budget)");
    } else if (SnmpCredentialLoadEffective(db, did, &credential) != 0) {
      failures.push_back("SNMP not tried (its credential could not be read)");
    } else {
      int64_t wait = remaining;
      if (credential.found && credential.v3) wait /= 2;
      if (wait > o.snmp_cap_ms) wait = o.snmp_cap_ms;
      SnmpProbeResult probe;
      ProbeSnmpV3(run.Port(161), out->address, &credential, o.community, static_cast<int>(wait), &probe);
      if (probe.status == "ok") {
        reached = true;
        out->how = "snmp";
      } else if (probe.status == "refused") {
        reached = true;
        out->how = "snmp refused";
      } else {
        failures.push_back("SNMP no response");
      }
    }
  }

  out->checked = 1;
  out->reached = reached ? 1 : 0;
  if (!reached) {
    for (const std::string& f : failures) out->note += (out->note.empty() ? "" : "; ") + f;
    if (out->note.empty()) out->note = "nothing to try (no ping, and no method that names a port)";
  }
  out->elapsed_ms = run.Now() - run.start;
  out->recorded = RecordDeviceReach(db, reached, did, 1, now, out->how, out->note, kReachWriteForce);
  return 1;
}
