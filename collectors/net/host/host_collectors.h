// The checks that run on the monitoring host itself, as the registry calls
// them: "script" (a program's output, exit code or running time), "ipmi"
// (a BMC value through ipmitool) and "file" (a file or folder as this host
// sees it). Each returns 0 after appending its readings, -1 on failure and
// "script" -3 when a stop ended its program. Not the program run
// (script_runner.h) nor the output readers (host_output.h).
#pragma once

#include <string>
#include <vector>

#include "collect/collector_registry.h"

constexpr int kScriptTimeoutMs = 10000;
constexpr size_t kScriptOutputCap = 262144;
constexpr size_t kIpmiOutputCap = 65536;

// The "ipmi" collector's context: the folder that an `ipmitool` setting
// other than "ipmitool" must name a program in. A null context means
// "<data home>/collector-programs".
struct IpmiCollectorContext {
  std::string programsFolder;
};

// "<data home>/collector-programs".
std::string CollectorProgramsFolder(const std::string& dataHome);

// context: the script time-out in ms behind an int (null: 10,000).
int CollectScript(void* context, const CollectJob& job, std::vector<nv_reading_t>* out);
// context: an IpmiCollectorContext or null.
int CollectIpmi(void* context, const CollectJob& job, std::vector<nv_reading_t>* out);
// The context is not read.
int CollectFile(void* context, const CollectJob& job, std::vector<nv_reading_t>* out);

// The address a command's "%addr%" may take: SafeShellArg passes it and it
// is an IPv4 or IPv6 literal or a host name (letters, digits, '-' and '.',
// not beginning with '-').
bool ScriptAddressAllowed(const std::string& address);

// ipmitool's own wait "-N" for a `timeout` setting of seconds: T (10 when
// below 1), at most 4.
int IpmiToolWaitSeconds(int timeoutSetting);
// The run's time-out in ms: max((T + 5) x 1,000, 10,000).
int IpmiRunTimeoutMs(int timeoutSetting);
// Runs ipmitool's words with the password in IPMI_PASSWORD, for at most
// IpmiRunTimeoutMs and never past the collection's deadline: true only when
// it started, was not killed, exited 0 and wrote something.
bool RunIpmiTool(const std::vector<std::string>& words, const std::string& password, int timeoutSetting,
                 std::string* output);
