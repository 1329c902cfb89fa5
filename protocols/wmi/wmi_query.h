// A WQL query answered as rows of property texts, over the connection
// layer: the thread's cached connection (or a handshake job), ExecQuery, the
// enumerator, and every property's text. For the callers that want texts
// only (the discovery sweep, the capability queries, the credential test);
// the sensor logic reads the objects itself.
#pragma once

#include <cstddef>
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

// One answered object: property name -> value as text ("" for a null).
using WmiRow = std::map<std::string, std::string>;

// The connection key of the thread cache and the handshakes: host "\"
// namespace "|" user.
std::string WmiConnectionKey(const std::string& host, const std::string& wmiNamespace, const std::string& user);

// Runs wql and appends at most maxRows rows: their count, or -1 with *error
// (an operator sentence) when the host could not be asked or the query
// failed. Waits are bounded by the thread's collection deadline and stop.
int WmiQuery(const WmiQueryTarget& target, const std::string& wql, size_t maxRows, std::vector<WmiRow>* rows,
             std::string* error);
