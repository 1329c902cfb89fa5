// The DHCP method: the Kea control agent's lease pages, each request
// bounded, to the last page, the sweep's time or a stop; a page that did not
// come whole, or came as a refusal, ends the run incomplete with a log line
// that says why.
#include <algorithm>
#include <atomic>
#include <cstdint>

#include "discovery/methods/agent_methods.h"
#include "discovery/methods/dhcp_leases.h"
#include "platform/host/monotonic_clock.h"
#include "protocols/http/http_exchange.h"
#include "protocols/http/http_exchange_failure.h"
#include "protocols/http/http_response_parse.h"
#include "service/log/log.h"
#include "service/net/resolve_host.h"

namespace {

constexpr int kMaxPages = 10000;  // 5,000,000 leases: far beyond any scope, a bound on a looping agent
constexpr unsigned kMaxPageBytes = 16u << 20;
std::atomic<bool> g_saidUnset{false};

}  // namespace

int CDhcpLeaseMethod::Discover(const std::vector<std::string>&, std::vector<disc_host_t>* out) {
  if (!out) return 1;
  incomplete_ = 0;
  std::string host;
  int port = 0;
  if (server_.empty()) {
    if (!g_saidUnset.exchange(true))
      LogPrintf("[probe] dhcp: no DHCP server set (dhcp_server, host[:port] of a Kea control agent) -- leases are "
                "not asked\n");
    return 0;
  }
  if (!SplitDhcpServer(server_, &host, &port)) return 0;
  const int64_t end = static_cast<int64_t>(MonotonicMs()) + std::max(runMs_, kDhcpLeaseRequestMs);
  std::string address;
  if (!ResolveHostBounded(host, 2, kDhcpLeaseRequestMs, &address)) {
    // No leases asked is no answer of "none": the run is not complete.
    incomplete_ = 1;
    LogPrintf("[probe] dhcp: no leases read from %s: the name %s did not resolve to an address\n", server_.c_str(),
              host.c_str());
    return 0;
  }
  const size_t before = out->size();
  std::string from = "start";
  std::string cut = "it answered its last page";
  const std::string agent = "the control agent at " + host;
  const std::string where = agent + " (TCP port " + std::to_string(port) + ")";
  for (int page = 0;; ++page) {
    const int64_t left = end - static_cast<int64_t>(MonotonicMs());
    if (page >= kMaxPages || left <= 0 || (stopCounter_ && stopCounter_->load() != stopValue_)) {
      cut = page >= kMaxPages ? "the page limit was reached" : left <= 0 ? "the sweep's time ran out" : "the sweep was stopped";
      incomplete_ = 1;
      break;
    }
    const std::string body = DhcpLeasePageRequest(from, pageLimit_);
    const std::string hostHeader = DhcpIsIpv4Text(host) ? host : address;
    const std::string request = "POST / HTTP/1.1\r\nHost: " + hostHeader + ":" + std::to_string(port) +
                                "\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    std::string response;
    nv_http_failure_t failure;
    // The first page has a whole request's time, as the run was given at
    // least that much, so its time-out sentence names the request's
    // time-out; the run may end later by the time the name took to resolve.
    const int64_t wait = page == 0 ? kDhcpLeaseRequestMs : std::min<int64_t>(left, kDhcpLeaseRequestMs);
    const int status = HttpExchange(address, port, false, std::string(), request, static_cast<int>(wait),
                                    kMaxPageBytes, &response, false, &failure);
    // A page that did not come, or came as something else, ends the run
    // short of the agent's last page.
    if (status < 0) {
      cut = HttpFailureText(failure, agent, port);
      incomplete_ = 1;
      break;
    }
    if (status != 200) {
      cut = where + " answered the lease request with status " + std::to_string(status);
      incomplete_ = 1;
      break;
    }
    std::string last;
    int count = 0;
    const std::string answer = HttpBodyText(response);
    const int result = DhcpLeasePageRead(answer, out, &last, &count);
    if (result == kDhcpNoLeasesLeft) break;
    if (result != 0) {
      cut = result < 0 ? where + " answered the lease request with something that is not a lease page"
                       : where + " refused the lease request (result " + std::to_string(result) +
                             DhcpAgentText(answer) + ")";
      incomplete_ = 1;
      break;
    }
    if (count < pageLimit_ || last.empty() || last == from) break;
    from = last;
  }
  const size_t read = out->size() - before;
  if (incomplete_ && read == 0)
    LogPrintf("[probe] dhcp: no leases read from %s: %s\n", server_.c_str(), cut.c_str());
  else if (incomplete_)
    LogPrintf("[probe] dhcp: leases of %s read in part (%zu): %s\n", server_.c_str(), read, cut.c_str());
  return static_cast<int>(read);
}
