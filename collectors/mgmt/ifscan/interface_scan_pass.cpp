// The interface scan pass and its default scan, store and clock hooks.
#include "collectors/mgmt/ifscan/interface_scan_pass.h"

#include <algorithm>
#include <mutex>

#include "collectors/mgmt/ifscan/ifscan_candidates.h"
#include "collectors/mgmt/snmp/snmp_failure_diagnosis.h"
#include "flows/attribution/flow_attribution.h"
#include "inventory/credentials/snmp_credential.h"
#include "platform/host/monotonic_clock.h"
#include "service/log/log.h"

namespace {

bool StopAsked(IfScanStopHook stop, void* context) { return stop != nullptr && stop(context); }

constexpr int64_t kFirstRetryMs = 60 * 1000;
constexpr int64_t kLastRetryMs = 60 * 60 * 1000;

void NoteFailure(IfScanMemory* mem, int64_t id, int64_t now) {
  IfScanRetry& r = mem->retries[id];
  ++r.failures;
  r.dueMs = now + IfScanRetryDelayMs(r.failures);
}

// Failed devices whose wait is over become candidates again.
void ReleaseDueRetries(IfScanMemory* mem, int64_t now) {
  for (const auto& [id, retry] : mem->retries)
    if (retry.dueMs <= now) mem->handledDevices.erase(id);
}

}  // namespace

int64_t IfScanRetryDelayMs(int32_t failures) {
  int64_t delay = kFirstRetryMs;
  for (int32_t i = 1; i < failures && delay < kLastRetryMs; ++i) delay *= 2;
  return std::min(delay, kLastRetryMs);
}

int64_t IfScanClock(void*) { return static_cast<int64_t>(MonotonicMs()); }

int IfScanStoreDefault(void*, CDBU* db, int64_t deviceId, const std::vector<InterfaceScanRow>& rows) {
  return StoreDeviceInterfaces(db, rows, deviceId);
}

int IfScanDevice(void* context, const std::string& address, const SnmpCredential& credential,
                 const std::string& defaultCommunity, std::vector<InterfaceScanRow>* rows, std::string* error) {
  static const IfScanDeviceContext kDefaults;
  const IfScanDeviceContext& c = context != nullptr ? *static_cast<const IfScanDeviceContext*>(context) : kDefaults;
  std::string ignored;
  std::string& why = error != nullptr ? *error : ignored;
  const int port = c.port > 0 ? c.port : 161;
  CredentialDiagnosis diagnosis;
  DiagnoseSnmpFailure(credential, address, defaultCommunity, c.probeTimeoutMs, &diagnosis, port);
  if (!diagnosis.ok) {
    why = diagnosis.message.empty() ? "no answer" : diagnosis.message;
    return -1;
  }
  if (StopAsked(c.stopHook, c.stopContext)) {
    why = "the service is stopping";
    return -2;
  }
  SnmpUsmParams user;
  std::string community;
  if (credential.found && credential.v3) {
    // The credential store's protocol names; the probe above already refused
    // a record naming an unknown one.
    user = SnmpV3UserFromParams(credential.v3Params);
  } else {
    community = credential.found && !credential.community.empty() ? credential.community : defaultCommunity;
  }
  const int n = ScanInterfaces(address, community, user.user.empty() ? nullptr : &user, c.requestTimeoutMs, rows,
                               c.deadline, c.stopHook, c.stopContext, port);
  if (n == -2) {
    if (StopAsked(c.stopHook, c.stopContext)) {
      why = "the service is stopping";
      return -2;
    }
    why = "the scan did not finish in time";
    return -3;
  }
  if (n < 0) {
    why = "no answer";
    return -1;
  }
  return n;
}

std::string IfScanLogLine(const std::string& address, int64_t deviceId, int result, const std::string& error,
                          bool storeFailed) {
  std::string line = "[ifscan] auto: device " + std::to_string(deviceId) + " (" + address + "): ";
  if (storeFailed) return line + "nothing stored (the interface rows could not be saved)";
  if (result < 0) return line + "nothing stored (" + error + ")";
  return line + std::to_string(result) + " interfaces stored";
}

int RunIfScanPass(const InterfaceScanOptions* options, CDBU* db, IfScanMemory* memory, InterfaceScanTally* tally) {
  const InterfaceScanOptions defaults;
  const InterfaceScanOptions& o = options != nullptr ? *options : defaults;
  IfScanMemory scratch;
  IfScanMemory& mem = memory != nullptr ? *memory : scratch;
  const IfScanClockHook clock = o.clockHook != nullptr ? o.clockHook : IfScanClock;
  const IfScanStoreHook store = o.storeHook != nullptr ? o.storeHook : IfScanStoreDefault;
  InterfaceScanTally t;
  const int64_t start = clock(o.clockContext);
  ReleaseDueRetries(&mem, start);

  FlowSourceState snapshot;
  {
    std::lock_guard<std::mutex> lock(FlowAttributionLock());
    FlowAttributionSnapshot(&snapshot);
  }
  std::vector<IfScanCandidate> candidates;
  std::vector<std::string> exporterAddresses;
  if (CollectIfScanCandidates(db, snapshot, mem.handledAddresses, mem.handledDevices, &candidates,
                              &exporterAddresses) < 0) {
    if (o.logLines) LogPrintf("[ifscan] pass: the candidates could not be read\n");
    t.elapsedMs = clock(o.clockContext) - start;
    if (tally != nullptr) *tally = t;
    return -1;
  }
  t.candidates = static_cast<int32_t>(candidates.size());
  IfScanDeviceContext scanContext;
  scanContext.probeTimeoutMs = o.probeTimeoutMs;
  scanContext.requestTimeoutMs = o.requestTimeoutMs;
  scanContext.stopHook = o.stopHook;
  scanContext.stopContext = o.stopContext;
  scanContext.deadline = static_cast<int64_t>(MonotonicMs()) + o.budgetMs;
  const IfScanHook scan = o.scanHook != nullptr ? o.scanHook : IfScanDevice;
  void* const scanArg = o.scanHook != nullptr ? o.scanContext : &scanContext;

  for (const IfScanCandidate& candidate : candidates) {
    if (t.scanned >= o.maxDevices) {
      t.capped = 1;
      break;
    }
    if (StopAsked(o.stopHook, o.stopContext)) {
      t.stopped = 1;
      break;
    }
    // A device is begun only when a probe and one request still fit.
    if (clock(o.clockContext) - start + o.probeTimeoutMs + o.requestTimeoutMs > o.budgetMs) {
      t.outOfTime = 1;
      break;
    }
    const int64_t id = candidate.deviceId;
    mem.handledDevices.insert(id);
    if (candidate.address.empty()) {
      ++t.noAddress;
      continue;
    }
    SnmpCredential credential;
    if (SnmpCredentialLoadEffective(db, id, &credential) < 0) {
      mem.handledDevices.erase(id);  // a later pass tries again
      ++t.readFailed;
      continue;
    }
    if (!credential.found && o.defaultCommunity.empty()) {
      ++t.noCredential;
      continue;
    }
    if (StopAsked(o.stopHook, o.stopContext)) {
      t.stopped = 1;
      break;
    }
    const bool first = t.scanned == 0;
    std::vector<InterfaceScanRow> rows;
    std::string error;
    const int result = scan(scanArg, candidate.address, credential, o.defaultCommunity, &rows, &error);
    ++t.scanned;
    t.scannedIds.push_back(id);
    if (result == -2) {
      t.stopped = 1;
      break;
    }
    if (result == -3) {
      ++t.timeouts;
      t.outOfTime = 1;
      if (!first) {
        mem.handledDevices.erase(id);
        break;
      }
      // The first device of a pass stays handled: one too slow for a whole
      // pass does not hold up later passes.
      if (error.empty()) error = "the scan did not finish in time";
      NoteFailure(&mem, id, clock(o.clockContext));
      if (o.logLines) LogPrintf("%s\n", IfScanLogLine(candidate.address, id, result, error, false).c_str());
      break;
    }
    bool storeFailed = false;
    if (result < 0) {
      ++t.noAnswer;
      if (error.empty()) error = "no answer";
      NoteFailure(&mem, id, clock(o.clockContext));
    } else if (store(o.storeContext, db, id, rows) < 0) {
      ++t.storeFailed;
      storeFailed = true;
      NoteFailure(&mem, id, clock(o.clockContext));
    } else {
      ++t.stored;
      t.interfaces += result;
      mem.retries.erase(id);
    }
    if (o.logLines) LogPrintf("%s\n", IfScanLogLine(candidate.address, id, result, error, storeFailed).c_str());
  }

  // An exporter stops triggering passes once its device was taken on (and
  // its scan did not fail), and at once when it leads to no device that
  // needs a scan.
  std::set<std::string> open;
  for (const IfScanCandidate& candidate : candidates) {
    if (mem.handledDevices.count(candidate.deviceId) != 0 && mem.retries.count(candidate.deviceId) == 0) continue;
    open.insert(candidate.exporterAddresses.begin(), candidate.exporterAddresses.end());
  }
  for (const std::string& address : exporterAddresses) {
    if (open.count(address) == 0) mem.handledAddresses.insert(address);
  }
  t.elapsedMs = clock(o.clockContext) - start;
  const int scanned = t.scanned;
  if (tally != nullptr) *tally = std::move(t);
  return scanned;
}
