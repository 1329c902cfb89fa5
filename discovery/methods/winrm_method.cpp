// "winrm": hosts with a WinRM listener on 5985 or 5986, the HTTP one
// confirmed by one unauthenticated POST to /wsman.
#include <sys/socket.h>

#include <cctype>
#include <cstdio>

#include "discovery/methods/disc_workers.h"
#include "discovery/methods/name_probe_methods.h"
#include "discovery/methods/winrm_signs.h"
#include "platform/files/owned_fd.h"
#include "platform/host/monotonic_clock.h"
#include "service/net/socket_helpers.h"

namespace {

bool PortOpen(const std::string& address, int port, int ms) {
  return COwnedFd(TcpConnectTimeout(address.c_str(), port, ms)).Valid();
}

}  // namespace

bool ContainsNoCase(const std::string& text, const char* needle) {
  if (!needle) return false;
  std::string t(text), n(needle);
  for (char& c : t) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  for (char& c : n) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return t.find(n) != std::string::npos;
}

bool WinrmAnswerLooksLikeWinrm(const std::string& answer) {
  if (ContainsNoCase(answer, "Microsoft-HTTPAPI") || ContainsNoCase(answer, "application/soap+xml") ||
      ContainsNoCase(answer, "wsman"))
    return true;
  return ContainsNoCase(answer, "WWW-Authenticate") &&
         (ContainsNoCase(answer, "Negotiate") || ContainsNoCase(answer, "Kerberos"));
}

std::string WinrmLabel(bool httpOpen, bool httpsOpen, int confirmation) {
  if (!httpOpen && !httpsOpen) return {};
  if (!httpOpen) return "winrm-https";
  std::string label = confirmation == 1 ? "winrm-http(confirmed)" : confirmation == 0 ? "winrm-http" : "winrm";
  if (httpsOpen) label += "+https";
  return label;
}

// True when the answer to the confirmation POST on 5985 looks like WinRM.
bool WinrmConfirm(const std::string& address, int ms) {
  const COwnedFd sock(TcpConnectTimeout(address.c_str(), 5985, ms));
  if (!sock.Valid()) return false;
  const int fd = sock.Get();
  const int effective = ms > 0 ? ms : 1000;
  SetRecvTimeout(fd, effective);
  SetSendTimeout(fd, effective);
  char request[256];
  const int n = snprintf(request, sizeof request,
                         "POST /wsman HTTP/1.1\r\nHost: %s:%d\r\nContent-Type: application/soap+xml;charset=UTF-8\r\n"
                         "Content-Length: 0\r\nConnection: close\r\n\r\n",
                         address.c_str(), 5985);
  if (n < 0 || n > 255 || send(fd, request, static_cast<size_t>(n), MSG_NOSIGNAL) != n) return false;
  const int64_t end = static_cast<int64_t>(MonotonicMs()) + effective;
  std::string answer;
  char piece[1024];
  while (answer.size() <= 4096) {
    const int64_t left = end - static_cast<int64_t>(MonotonicMs());
    if (left <= 0) break;
    const int got = RecvTimeout(fd, piece, sizeof piece, static_cast<int>(left), 0);
    if (got <= 0) break;
    answer.append(piece, static_cast<size_t>(got));
  }
  return WinrmAnswerLooksLikeWinrm(answer);
}

int CWinrmMethod::Discover(const std::vector<std::string>& targets, std::vector<disc_host_t>* out) {
  if (!out) return 1;
  workers_ = 0;
  if (targets.empty()) return 0;
  SocketsInitOnce();
  const size_t before = out->size();
  workers_ = RunDiscWorkers(
      targets, DiscWorkerTimes(timeoutMs_, 3000, 500), 64,
      [](disc_worker_ctx_t& ctx, const std::string& target) {
        const int ms = ctx.host_timeout_ms;
        const bool httpOpen = PortOpen(target, 5985, ms);
        const bool httpsOpen = !DiscWorkerPastDeadline(ctx) && PortOpen(target, 5986, ms);
        if (!httpOpen && !httpsOpen) return;
        int confirmation = -1;
        if (httpOpen && !DiscWorkerPastDeadline(ctx)) confirmation = WinrmConfirm(target, ms) ? 1 : 0;
        disc_host_t h;
        h.address = target;
        h.method = "winrm";
        h.model = WinrmLabel(httpOpen, httpsOpen, confirmation);
        DiscWorkerAppend(ctx, std::move(h));
      },
      out);
  return static_cast<int>(out->size() - before);
}
