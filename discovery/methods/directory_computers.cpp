// Computer objects of a directory over LDAP, each handed over with the
// IPv4 address its DNS host name resolves to.
#include "discovery/methods/directory_computers.h"

#include <algorithm>
#include <cctype>

#include "discovery/methods/agent_methods.h"
#include "platform/host/monotonic_clock.h"
#include "service/net/resolve_host.h"

namespace {

std::string First(const CLdapSession::Entry& entry, const char* name) {
  const auto it = entry.find(name);
  return it == entry.end() ? std::string() : it->second;
}

// "host" or "host:port"; false for texts the session would refuse anyway.
bool SplitServer(const std::string& server, int defaultPort, std::string* host, int* port) {
  const size_t colon = server.rfind(':');
  *host = server;
  *port = defaultPort;
  if (colon != std::string::npos && server.find(':') == colon) {
    *host = server.substr(0, colon);
    const std::string digits = server.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return isdigit(static_cast<unsigned char>(c)); }))
      return false;
    *port = std::stoi(digits);
  }
  return !host->empty() && *port > 0 && *port <= 65535;
}

}  // namespace

int LdapTimeLimitSeconds(int timeoutMs) { return std::max(1, (timeoutMs > 0 ? timeoutMs : 5000) / 1000); }

std::string AdModelText(const std::string& system, const std::string& version) {
  if (system.empty()) return std::string();
  return version.empty() ? system : system + " " + version;
}

disc_host_t AdComputerRecord(const CLdapSession::Entry& entry) {
  disc_host_t host;
  const std::string dns = First(entry, "dNSHostName");
  host.address = dns;
  host.sys_name = dns.empty() ? First(entry, "name") : dns;
  host.model = AdModelText(First(entry, "operatingSystem"), First(entry, "operatingSystemVersion"));
  host.method = "ad";
  return host;
}

int CAdComputerMethod::Discover(const std::vector<std::string>&, std::vector<disc_host_t>* out) {
  if (!out) return 1;
  unresolved_ = 0;
  const uint64_t start = MonotonicMs();
  const int limit = LdapTimeLimitSeconds(timeoutMs_);
  const bool explicitUser = !user_.empty();
  CLdapSession session;
  if (server_.empty()) {
    // The configured default may be plain LDAP: a password never goes there.
    if (explicitUser || session.OpenDefault() != 0) return 0;
  } else {
    std::string host;
    int port = 0;
    if (!SplitServer(server_, explicitUser ? 636 : 389, &host, &port)) return 0;
    if (session.Open(host, port, explicitUser) != 0) return 0;
  }
  if (session.Connect(limit) != 0) return 0;
  if (session.SimpleBind(explicitUser ? user_ : std::string(), explicitUser ? password_ : std::string()) != 0)
    return 0;
  std::string base = baseDn_;
  if (base.empty()) {
    std::vector<std::string> values;
    if (session.FirstEntryValues("", CLdapSession::kScopeBase, "(objectClass=*)", "defaultNamingContext", limit,
                                 &values) == 0 &&
        !values.empty())
      base = values[0];
    if (base.empty() && session.FirstEntryValues("", CLdapSession::kScopeBase, "(objectClass=*)", "namingContexts",
                                                 limit, &values) == 0 &&
        !values.empty())
      base = values[0];
    if (base.empty()) return 0;
  }
  std::vector<CLdapSession::Entry> entries;
  const int rc = session.Search(base, CLdapSession::kScopeSubtree, "(objectCategory=computer)",
                                {"dNSHostName", "name", "operatingSystem", "operatingSystemVersion"}, sizeLimit_,
                                limit, &entries);
  session.Close();
  if (rc != 0 && rc != 3 && rc != 4) return 0;
  // Only address literals become targets: each name is resolved within the
  // method's own time, a name that does not resolve is dropped and counted.
  const uint64_t deadline = start + static_cast<uint64_t>(std::max(timeoutMs_, 5000));
  int added = 0;
  for (const CLdapSession::Entry& entry : entries) {
    disc_host_t host = AdComputerRecord(entry);
    if (!host.address.empty()) {
      const uint64_t now = MonotonicMs();
      std::string address;
      if (now >= deadline ||
          !ResolveHostBounded(host.address, 2, static_cast<int>(std::min<uint64_t>(deadline - now, 2000)), &address)) {
        ++unresolved_;
        continue;
      }
      host.address = address;
    }
    out->push_back(std::move(host));
    ++added;
  }
  return added;
}
