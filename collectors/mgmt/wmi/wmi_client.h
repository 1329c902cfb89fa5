// The one way the service asks a Windows host over WMI: a client interface
// taking a host, account, namespace and WQL query and handing back rows of
// property texts. On this platform the installed client answers every
// request with "WMI is not available on this platform"; tests install a
// scripted client. Not the WMI collector's run logic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Where a query goes and as whom.
struct WmiQueryTarget {
  std::string host;
  std::string user;
  std::string password;
  std::string wmiNamespace;
};

// One answered object: property name -> value as text.
using WmiRow = std::map<std::string, std::string>;

class IWmiClient {
 public:
  virtual ~IWmiClient() = default;
  // Runs the query and appends at most maxRows rows: their count, or -1 with
  // *error set (an operator sentence) when the host could not be asked.
  virtual int Query(const WmiQueryTarget& target, const std::string& wql, size_t maxRows, std::vector<WmiRow>* rows,
                    std::string* error) = 0;
  // Whether other hosts can be asked at all; callers that only sweep send
  // nothing (not even a port check) when they cannot.
  virtual bool CanAskRemoteHosts() const { return true; }
};

// The failure of the platform's own client.
extern const char kWmiNotAvailableText[];

// The installed client; the platform's own unless one was installed.
IWmiClient* WmiClient();
// Installs client (not owned; null puts the platform's own back).
void InstallWmiClient(IWmiClient* client);

// The connection handshakes of the WMI collection still running on their
// helper threads; shares the cap of 64 with the discovery sweep's workers.
// No handshake jobs exist on this platform: 0.
int32_t WmiHandshakesRunning();
