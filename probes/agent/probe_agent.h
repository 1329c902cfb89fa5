// The remote-probe side as the start-up runs it: the agent body, its log,
// and the local subnets it offers as discovery scopes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CNVConfig;

// The remote-probe service body: 1 at once without a configuration or stop
// flag, and when enrolment failed for good or the identity or ca.pem does
// not load; 0 when *stopFlag was set, or after an update swap with *endFlag 1.
int nv_probe_agent_run(CNVConfig* config, volatile int32_t* stopFlag, volatile int32_t* endFlag);
// logmaxmb MiB when given and not 0, else 5 MiB.
int64_t ProbeLogRollBytes(const CNVConfig& config);
// 0 when the log opened.
int OpenProbeLog(const CNVConfig& config, const char* probeDataHome, int64_t rollBytes, int serviceMode,
                 std::string* error);
// "a.b.c.d/p" of each local IPv4 subnet, in the interfaces' order without
// repeats: not loopback or link-local addresses, prefixes 8 to 30 only.
std::vector<std::string> LocalIPv4Subnets();
// The same over given (address, mask) pairs in host order.
std::vector<std::string> LocalIPv4SubnetsOf(const std::vector<std::pair<uint32_t, uint32_t>>& addresses);
