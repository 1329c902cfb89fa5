// The interface scan pass: finds monitored devices that send flows to this
// server and have no interface rows yet, and reads their interface tables
// over SNMP in the background, a few devices at a time within a time budget,
// one "[ifscan]" line per device. Run by the local probe's upkeep loop. Not
// the walk of one device (protocols/snmp/interface_scan.h).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "protocols/snmp/interface_scan.h"

class CDBU;
struct SnmpCredential;

// Scans one device: rows read (>= 0); -1 no answer; -2 stopping; -3 out of
// time; error says why when negative.
using IfScanHook = int (*)(void* context, const std::string& address, const SnmpCredential& credential,
                           const std::string& defaultCommunity, std::vector<InterfaceScanRow>* rows,
                           std::string* error);
// Negative when the rows could not be written.
using IfScanStoreHook = int (*)(void* context, CDBU* db, int64_t deviceId, const std::vector<InterfaceScanRow>& rows);
// Milliseconds of a monotonic clock.
using IfScanClockHook = int64_t (*)(void* context);
using IfScanStopHook = bool (*)(void* context);

struct InterfaceScanOptions {
  int32_t maxDevices = 5;
  int64_t budgetMs = 20000;
  int32_t probeTimeoutMs = 1500;
  int32_t requestTimeoutMs = 1500;
  std::string defaultCommunity;  // v2c, for devices without an SNMP credential
  IfScanHook scanHook = nullptr;  // null: IfScanDevice
  void* scanContext = nullptr;
  IfScanStoreHook storeHook = nullptr;  // null: IfScanStoreDefault
  void* storeContext = nullptr;
  IfScanClockHook clockHook = nullptr;  // null: IfScanClock
  void* clockContext = nullptr;
  IfScanStopHook stopHook = nullptr;  // null: never stops
  void* stopContext = nullptr;
  bool logLines = true;
};

struct InterfaceScanTally {
  int32_t candidates = 0;
  int32_t scanned = 0;
  int32_t stored = 0;      // devices whose rows were written
  int32_t interfaces = 0;  // rows written
  int32_t noAnswer = 0;
  int32_t noCredential = 0;
  int32_t noAddress = 0;
  int32_t readFailed = 0;  // the credential could not be read
  int32_t storeFailed = 0;
  int32_t stopped = 0;
  int32_t outOfTime = 0;
  int32_t capped = 0;
  int32_t timeouts = 0;  // scans cut by time
  int64_t elapsedMs = 0;
  std::vector<int64_t> scannedIds;

  void Reset() { *this = InterfaceScanTally{}; }
};

// A device whose scan failed (no answer, out of time, rows not saved): it is
// taken on again once dueMs (the pass clock) has come, after 1, 2, 4 ... at
// most 60 minutes.
struct IfScanRetry {
  int32_t failures = 0;
  int64_t dueMs = 0;
};

// What the upkeep thread keeps from pass to pass, for its own life.
struct IfScanMemory {
  std::set<std::string> handledAddresses;  // exporters that need no further pass
  std::set<int64_t> handledDevices;        // devices a pass has taken on
  std::map<int64_t, IfScanRetry> retries;  // handled devices whose scan failed
};

// The wait before the next scan of a device after its failures-th failure
// in a row: one minute doubled each time, at most an hour.
int64_t IfScanRetryDelayMs(int32_t failures);

// The context IfScanDevice reads; the pass builds one. deadline is absolute
// MonotonicMs; port 0 means 161.
struct IfScanDeviceContext {
  int32_t probeTimeoutMs = 1500;
  int32_t requestTimeoutMs = 1500;
  IfScanStopHook stopHook = nullptr;
  void* stopContext = nullptr;
  int64_t deadline = 0;
  int32_t port = 0;
};

// The number of devices scanned, or -1 when the candidates could not be read;
// the tally (may be null) gets the counters either way. Null options are the
// defaults, a null memory an empty one for this call.
int RunIfScanPass(const InterfaceScanOptions* options, CDBU* db, IfScanMemory* memory, InterfaceScanTally* tally);

// The default hooks.
int IfScanDevice(void* context, const std::string& address, const SnmpCredential& credential,
                 const std::string& defaultCommunity, std::vector<InterfaceScanRow>* rows, std::string* error);
int IfScanStoreDefault(void* context, CDBU* db, int64_t deviceId, const std::vector<InterfaceScanRow>& rows);
int64_t IfScanClock(void* context);

std::string IfScanLogLine(const std::string& address, int64_t deviceId, int result, const std::string& error,
                          bool storeFailed);
