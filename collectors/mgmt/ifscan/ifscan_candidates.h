// The devices an interface scan pass takes on: flow exporters that are not
// idle and count for status, mapped to monitored devices, and the devices
// with an enabled utilization sensor, all of them without interface rows
// yet. Not the scan itself (interface_scan_pass.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

class CDBU;
struct FlowSourceState;

struct IfScanCandidate {
  int64_t deviceId = 0;
  std::string address;  // the device's primary address, may be empty
  std::vector<std::string> exporterAddresses;
};

// Exporter addresses that may lead to a scan: not idle, counted for status,
// not in skip, each once; none while no flow listener is bound.
void FlowExporterDevicesForScan(const FlowSourceState& flows, const std::set<std::string>& skip,
                                std::vector<std::string>* addresses);
// 1 with candidates, 0 without, -1 on a failure.
int CollectIfScanCandidates(CDBU* db, const FlowSourceState& flows, const std::set<std::string>& handledAddresses,
                            const std::set<int64_t>& handledDevices, std::vector<IfScanCandidate>* out,
                            std::vector<std::string>* exporterAddresses);

// Positions from to to - 1 in decimal, joined by ",".
std::string JoinDeviceIds(const std::vector<int64_t>& ids, size_t from, size_t to);
