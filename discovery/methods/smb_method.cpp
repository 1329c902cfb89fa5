// "smb": the computer and domain names of SMB hosts from the NTLM CHALLENGE
// of an unauthenticated session set-up.
#include "discovery/methods/disc_workers.h"
#include "discovery/methods/name_probe_methods.h"
#include "discovery/methods/smb_wire.h"
#include "platform/files/owned_fd.h"
#include "platform/host/monotonic_clock.h"
#include "service/net/socket_helpers.h"

namespace {

// The names the host at address gives, or false.
bool SmbProbe(const std::string& address, int hostMs, smb_ntlm_names_t* names) {
  COwnedFd sock(TcpConnectTimeout(address.c_str(), 445, hostMs));
  if (!sock.Valid()) return false;
  SetRecvTimeout(sock.Get(), hostMs);
  SetSendTimeout(sock.Get(), hostMs);
  const int64_t hostDeadline = static_cast<int64_t>(MonotonicMs()) + hostMs;
  uint8_t request[88 + kSpnegoMaxToken];
  uint8_t reply[kNbssMaxMessage];
  SmbNegotiateRequest(request);
  if (NbssSend(sock.Get(), request, kSmbNegotiateBytes) != 0) return false;
  if (NbssRecv(sock.Get(), reply, hostDeadline) < 0) return false;  // only its arrival counts
  uint8_t ntlm[kNtlmNegotiateBytes];
  NtlmNegotiateMessage(ntlm);
  uint8_t token[kSpnegoMaxToken];
  const int tokenLength = SpnegoWrapNtlm(ntlm, sizeof ntlm, token);
  if (tokenLength < 0) return false;
  const size_t length = SmbSessionSetupRequest(token, static_cast<size_t>(tokenLength), request, sizeof request);
  if (length == 0 || NbssSend(sock.Get(), request, length) != 0) return false;
  const int n = NbssRecv(sock.Get(), reply, hostDeadline);
  if (n < 0) return false;
  const long at = NtlmFindSignature(reply, static_cast<size_t>(n));
  if (at < 0) return false;
  return NtlmReadTargetInfo(reply + at, static_cast<size_t>(n) - static_cast<size_t>(at), names) == 0;
}

}  // namespace

int CSmbMethod::Discover(const std::vector<std::string>& targets, std::vector<disc_host_t>* out) {
  if (!out) return 1;
  workers_ = 0;
  if (targets.empty()) return 0;
  SocketsInitOnce();
  const size_t before = out->size();
  workers_ = RunDiscWorkers(
      targets, DiscWorkerTimes(timeoutMs_, 4000, 800), 48,
      [](disc_worker_ctx_t& ctx, const std::string& target) {
        smb_ntlm_names_t names;
        if (!SmbProbe(target, ctx.host_timeout_ms, &names)) return;
        disc_host_t h;
        h.address = target;
        h.method = "smb";
        h.sys_name = !names.dns_computer.empty() ? names.dns_computer : names.netbios_computer;
        if (!names.dns_domain.empty())
          h.model = "domain=" + names.dns_domain;
        else if (!names.netbios_domain.empty())
          h.model = "workgroup=" + names.netbios_domain;
        DiscWorkerAppend(ctx, std::move(h));
      },
      out);
  return static_cast<int>(out->size() - before);
}
