// From where a device can be reached: one vantage per polling place that
// matters for it (this server, every remote probe, and any other place with a
// reach row or a sighting), with its facts, verdict ("reached", "not
// reached", "never tried"), phrase and console line, and the JSON of the
// device reach API. Not the writing of the rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "discovery/places/probe_places.h"

class CDBU;
struct DiscoveredEndpointRow;

struct VantageRow {
  int64_t pbid = 0;
  std::string name;
  std::string kind;  // "local", "probe", "deleted"
  bool disabled = false;
  int64_t seen_at = 0;
  int64_t last_try_at = 0;
  int64_t last_ok_at = 0;
  int64_t evidence_at = 0;
  std::string how;
  std::string detail;
  std::string verdict;
  std::string phrase;
  std::string line;
};

struct DeviceReach {
  int64_t did = 0;
  std::vector<VantageRow> rows;
};

// 1 a device-kind row has this id, 0 none or did <= 0, -1 no db or failed.
int DeviceIsDeviceNode(CDBU* db, int64_t did);
// 1 view built, 0 not a device, -1 no db, did <= 0 or a failed read. The view
// is emptied first and filled only on 1.
int ReadDeviceReach(DeviceReach* out, CDBU* db, int64_t did, int64_t now);
// The view from endpoints and probes the caller already read: 1, or -1 (no
// out, no db, did <= 0, reach rows not read).
int ReadVantageReach(const std::vector<DiscoveredEndpointRow>& endpoints, CDBU* db, int64_t did, int64_t now,
                     const ProbeList& probes, DeviceReach* out);
// Recomputes every row's verdict, phrase and line for now; the row count.
int DescribeVantages(DeviceReach* reach, int64_t now);
bool AnyVantageTried(const DeviceReach& reach);

// "ping", "polling", "SNMP", "TCP 445 refused" ... for a stored how.
std::string ReachHowPhrase(const std::string& how);

std::string VantagesJson(const DeviceReach& reach);
std::string DeviceReachJson(const DeviceReach& reach);
std::string ReachReadFailedJson();
// The JSON string escape with '<' also escaped, for JSON inside a page.
std::string JsonEscapeHtmlSafe(const std::string& text);
