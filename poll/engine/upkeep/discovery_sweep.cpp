// CLocalProbe::RunSweep: one discovery sweep of the server's own probe --
// the discovery runner over the scopes, then the finding written into the
// inventory, automatic dependencies imported and group rules re-evaluated.
// The caller holds the sweep mutex; the database lock is taken for each
// inventory step on its own, never across the discovery run.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <set>

#include "discovery/discovery_progress.h"
#include "discovery/engine/capture_interfaces.h"
#include "inventory/credentials/snmp_credential.h"
#include "inventory/credentials/user_credential.h"
#include "inventory/devices/device_dependencies.h"
#include "inventory/devices/discovered_ingest.h"
#include "inventory/devices/group_rules.h"
#include "inventory/devices/ingest_store.h"
#include "poll/engine/local_probe.h"
#include "poll/engine/upkeep/sweep_own_hosts.h"
#include "poll/engine/upkeep/usable_address.h"
#include "poll/pass/cycle_lock.h"
#include "service/log/log.h"
#include "service/net/socket_helpers.h"
#include "storage/dbu/dbu.h"

namespace {

// The longest the sweep holds the cycle lock for one chunk of its ingest.
constexpr int32_t kIngestChunkMs = 50;

int64_t WallNow() { return static_cast<int64_t>(time(nullptr)); }

int ReadAddressPair(void* user, void* row, const unsigned long* lengths, int columns) {
  auto* set = static_cast<std::set<std::string>*>(user);
  for (int c = 0; c < columns && c < 2; ++c) {
    const std::string text = CDBU::ColumnText(row, lengths, c);
    if (!text.empty()) set->insert(text);
  }
  return 0;
}

void ResetAddresses(void* user) { static_cast<std::set<std::string>*>(user)->clear(); }

std::string TimingSummary(const std::vector<DiscoveryMethodTiming>& timings) {
  std::string summary;
  for (const DiscoveryMethodTiming& t : timings) {
    char part[160];
    snprintf(part, sizeof part, "%s%s %d.%d s", summary.empty() ? "" : ", ", t.method.c_str(), t.elapsed_ms / 1000,
             t.elapsed_ms % 1000 / 100);
    summary += part;
    if (t.workers_out > 0) summary += ", " + std::to_string(t.workers_out) + " skipped";
  }
  return summary;
}

const char* OnOff(bool on) { return on ? "on" : "off"; }

}  // namespace

int32_t CLocalProbe::RunSweep(int32_t generation) {
  if (discovery_.StopCounter() != generation) return 0;
  DiscoveryProgressStart(WallNow());
  SocketsInitOnce();
  std::vector<std::string> scopes;
  std::vector<std::string> methods;
  {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    scopes = scopes_;
    methods = methods_;
  }
  CDBU* db = Db();
  DiscoveryOptions options = DiscoveryOptionsFromDefaults(discovery_);
  if (db) {
    std::string community;
    if (SnmpV2cCommunityLoadGlobal(db, &community) == 0 && !community.empty()) options.snmp_community = community;
    UserCredential wmi;
    if (WmiCredentialLoadGlobal(db, &wmi) == 0 && !wmi.user.empty()) {
      options.wmi_user = wmi.user;
      options.wmi_password = wmi.password;
    }
  }
  if (options.snmp_community.empty()) options.snmp_community = community_.empty() ? "public" : community_;
  if (db && std::find(methods.begin(), methods.end(), "wmi") != methods.end()) {
    static const char kSql[] =
        "SELECT d.primary_address, a.ip_address FROM nrvn_s_device d LEFT JOIN nrvn_s_device_address a ON a.did = "
        "d.did WHERE d.is_monitored = 1 AND d.did IN (SELECT dp.did FROM nrvn_s_device_parameter dp JOIN "
        "nrvn_s_parameter_def pd ON pd.pid = dp.pid JOIN nrvn_s_collection_method cm ON cm.mid = pd.mid WHERE "
        "dp.enabled = 1 AND cm.code = 'wmi')";
    std::set<std::string> addresses;
    int rc;
    {
      CCycleLock lock(db);
      rc = CDBU::SelectWithRetry(db, kSql, static_cast<int32_t>(sizeof kSql - 1), ReadAddressPair, &addresses,
                                 ResetAddresses);
    }
    if (rc < 0) {
      options.wmi_use_monitored = 0;
      LogPrintf("[probe] wmi: monitored-address lookup failed (rc %d); probing every target\n", -1);
    } else {
      options.monitored_addresses.insert(addresses.begin(), addresses.end());
    }
  }
  if (ipv6_) methods.push_back("icmp6");
  // The passive capture listens on the named interfaces, else on those the
  // scopes' routes leave from; without any it does not run.
  std::string passive = OnOff(false);
  if (passive_) {
    std::vector<std::string> missing;
    const std::vector<std::string> capture = SweepCaptureInterfaces(captureInterfaces_, scopes, &missing);
    for (const std::string& name : missing)
      LogPrintf("[probe] passive capture: no interface %s here (captureinterfaces)\n", name.c_str());
    options.capture_interface = JoinCaptureInterfaces(capture);
    passive = capture.empty() ? "off (no interface)" : "on (" + options.capture_interface + ")";
  }
  LogPrintf("[probe] sweep start: %d scope(s), %d method(s), timeout %dms, passive=%s, ipv6=%s\n",
            static_cast<int>(scopes.size()), static_cast<int>(methods.size()), sweepTimeoutMs_, passive.c_str(),
            OnOff(ipv6_));
  fflush(stdout);
  for (size_t i = 0; i < scopes.size(); ++i) {
    LogPrintf("[probe]   scope[%d]: %s\n", static_cast<int>(i), scopes[i].c_str());
    fflush(stdout);
  }

  disc_finding_t finding;
  std::vector<DiscoveryMethodTiming> timings;
  discoveryRunner_(scopes, methods, sweepTimeoutMs_, passive_ && !options.capture_interface.empty(), &finding, options,
                   &timings, discovery_.StopCounterWord(), generation);
  const int32_t found = static_cast<int32_t>(finding.hosts.size());
  const std::string summary = TimingSummary(timings);
  const std::string open = summary.empty() ? "" : " (";
  const std::string close = summary.empty() ? "" : ")";
  if (discovery_.StopCounter() != generation) {
    DiscoveryFindingFree(&finding);
    DiscoveryProgressFinish(0);
    LogPrintf("[probe] sweep aborted (service stopping): %d endpoint(s) discarded%s%s%s\n", found, open.c_str(),
              summary.c_str(), close.c_str());
    fflush(stdout);
    return 0;
  }

  DiscoveryProgressPhase("Processing scan results");
  std::vector<ingest_host_t> hosts;
  RemoteHostsToDiscovered(finding, &hosts);
  DiscoveryFindingFree(&finding);
  int32_t dropped = 0;
  std::string droppedWhy;
  if (junkFilter_ && !hosts.empty()) {
    std::vector<ingest_host_t> kept;
    kept.reserve(hosts.size());
    std::map<std::string, int> kinds;
    for (ingest_host_t& h : hosts) {
      const std::string kind = UnusableAddressKind(h.address);
      if (kind.empty())
        kept.push_back(std::move(h));
      else
        ++kinds[kind];
    }
    dropped = static_cast<int32_t>(hosts.size() - kept.size());
    droppedWhy = FilteredKindsText(kinds);
    hosts.swap(kept);
    if (dropped > 0) {
      LogPrintf("[probe] filtered %d non-unicast/junk address(es): %s\n", dropped, droppedWhy.c_str());
      fflush(stdout);
    }
  }
  {
    std::vector<std::string> own;
    InterfaceIPv4Addresses(own);
    const sweep_left_out_t out = DropOwnAndOutOfScopeHosts(own, scopes, &hosts);
    if (out.own > 0 || out.neighbours > 0) {
      LogPrintf("[probe] left out %d address(es) of this server (the built-in server device) and %d link-local "
                "neighbour(s) outside the scopes\n",
                out.own, out.neighbours);
      fflush(stdout);
    }
  }
  DiscoveryProgressPhase("Adding discovered devices to the inventory");
  IngestCounters counters;
  if (db) {
    // In chunks of about 50 ms, each under the cycle's lock and leaving it
    // between them, so that polls and console requests go on meanwhile.
    struct CycleGate {
      CDBU* db;
      std::optional<CCycleLock> lock;
    } gate{db, std::nullopt};
    IngestChunkGate hold;
    hold.enter = [](void* c) {
      CycleGate* g = static_cast<CycleGate*>(c);
      g->lock.emplace(g->db);
    };
    hold.leave = [](void* c) { static_cast<CycleGate*>(c)->lock.reset(); };
    hold.context = &gate;
    IngestDiscoveredInChunks(db, probeId_, WallNow(), hosts, hold, kIngestChunkMs, &counters, nullptr);
    {
      CCycleLock lock(db);
      DependencyImportAuto(db);
    }
    group_pass_counters_t groups;
    {
      CCycleLock lock(db);
      ApplyGroupRules(db, &groups);
    }
    if (groups.moved > 0) {
      LogPrintf("[probe] group eval: %d device(s) re-homed (%d group(s), %d rule(s))\n", groups.moved, groups.groups,
                groups.rules);
      fflush(stdout);
    }
  }
  const std::string tooLong =
      counters.replacements_refused > 0 ? ", " + std::to_string(counters.replacements_refused) + " name(s) too long" : "";
  const std::string failed = counters.insert_failed > 0 ? ", " + std::to_string(counters.insert_failed) +
                                                              " device(s) could not be created (see the earlier "
                                                              "INSERT failed line)"
                                                        : "";
  LogPrintf("[probe] sweep done: %d endpoint(s) found, %d device(s) created, %d updated, %d endpoint row(s), %d "
            "renamed%s%s%s%s%s\n",
            found, counters.created, counters.touched, counters.endpoints, counters.names_replaced, tooLong.c_str(),
            failed.c_str(), open.c_str(), summary.c_str(), close.c_str());
  fflush(stdout);
  DiscoveryProgressFinish(found, dropped, droppedWhy);
  return counters.created + counters.touched;
}
