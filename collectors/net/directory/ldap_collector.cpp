// "ldap": one simple bind, timed from before the name look-up to a bind
// response with resultCode 0.
#include <algorithm>
#include <string>

#include "collect/collect_context.h"
#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/nv_reading.h"
#include "collect/settings/setting_secret.h"
#include "collect/settings/setting_port.h"
#include "collect/settings/settings_text.h"
#include "collectors/net/directory/directory_collectors.h"
#include "collectors/net/directory/ldap_ber.h"
#include "collectors/net/net_collectors.h"
#include "platform/host/monotonic_clock.h"
#include "protocols/http/conn/probe_conn.h"
#include "service/config/sealed_value.h"
#include "service/net/net_failure_text.h"

namespace {

constexpr size_t kMaxResponse = 4096;

// Receives until a whole message with responseTag has arrived: 1 read,
// 0 no such message within kMaxResponse bytes, -1 the peer closed or went
// quiet. Whole messages of another kind before it are passed over; the
// message's bytes are taken off the front of buffer.
int ReadResponse(ProbeConn* conn, std::vector<uint8_t>* buffer, uint8_t responseTag, uint32_t* code) {
  char chunk[512];
  size_t received = buffer->size();
  for (;;) {
    int used = 0;
    if (LdapReadResponse(*buffer, responseTag, code, &used)) {
      buffer->erase(buffer->begin(), buffer->begin() + used);
      return 1;
    }
    uint8_t tag = 0;
    int length = 0;
    const int content = BerReadTlv(*buffer, 0, &tag, &length);
    if (content > 0 && tag == 0x30) {
      buffer->erase(buffer->begin(), buffer->begin() + content + length);
      continue;
    }
    if (received > kMaxResponse) return 0;
    const int n = conn->Recv(chunk);
    if (n <= 0) return -1;
    buffer->insert(buffer->end(), chunk, chunk + n);
    received += static_cast<size_t>(n);
  }
}

std::string CodeText(uint32_t code) {
  const std::string name = LdapResultName(code);
  return std::to_string(code) + (name.empty() ? "" : " (" + name + ")");
}

int Fail(const std::string& reason) {
  CollectNoteFromText(reason);
  return -1;
}

// The reason for a response that did not come: quiet, closed or unreadable.
std::string NoResponseText(int read, const std::string& where, const char* what) {
  if (read == 0) return "The directory server at " + where + " sent no readable " + what + " within 4096 bytes.";
  return "The directory server at " + where + " closed the connection or sent no " + what + " in time.";
}

}  // namespace

int CollectLdap(void* context, const CollectJob& job, std::vector<nv_reading_t>* out) {
  if (!out) return -1;
  out->clear();
  if (job.method != "ldap") return Fail("The job's method is not \"ldap\".");
  const std::string tls = SettingGet(job.cfg, "tls", "none");
  const bool implicit = tls == "implicit";
  const bool starttls = tls == "starttls";
  const int port = SettingPort(job.cfg, "port", implicit ? 636 : 389);
  const std::string dn = SettingGet(job.cfg, "binddn", "");
  std::string pass = SettingGetSecret(job.cfg, "pass");
  const bool verify = SettingGet(job.cfg, "tls_verify", "1") != "0";
  const int timeout = ContextTimeoutMs(context, kDirectoryTimeoutMs);
  const std::string where = HostPortText(job.address, port);
  if (port < 1 || port > 65535) return Fail("The port " + SettingShownValue(job.cfg, "port") + " is not a TCP port.");
  if (dn.size() > static_cast<size_t>(kBerMaxWritten) || pass.size() > static_cast<size_t>(kBerMaxWritten)) {
    WipeString(&pass);
    return Fail("The bind DN or password is longer than 65,535 bytes and cannot be sent.");
  }
  std::vector<uint8_t> request = LdapBuildBindRequest(dn, pass);
  // A password goes out only to a server whose certificate is checked.
  ProbeConnTrust trust;
  trust.secret = !pass.empty();
  trust.allow_unverified = !verify;
  WipeString(&pass);
  auto wipe = [&request]() { std::fill(request.begin(), request.end(), 0); };
  if (request.empty()) return Fail("The bind request is longer than 65,535 bytes and cannot be sent.");

  const uint64_t t0 = MonotonicMs();
  ProbeConn conn;
  const int connectMs = ClampToCollectDeadline(timeout);
  if (!conn.Connect(job.address, port, implicit, connectMs, trust)) {
    wipe();
    if (conn.socket < 0)
      return Fail(conn.resolved ? ConnectFailureText(job.address, port, connectMs, conn.connectError)
                                : "The name " + job.address + " did not resolve to an address.");
    return Fail("The TLS handshake with " + where +
                (trust.secret && verify ? " failed (is its certificate trusted and for this name?)." : " failed."));
  }
  std::vector<uint8_t> buffer;
  uint32_t code = 0;
  if (starttls) {
    if (!conn.Send(LdapBuildStartTlsRequest())) {
      wipe();
      return Fail("The StartTLS request could not be sent to " + where + ".");
    }
    const int read = ReadResponse(&conn, &buffer, kLdapExtendedResponse, &code);
    if (read != 1) {
      wipe();
      return Fail(NoResponseText(read, where, "StartTLS response"));
    }
    if (code != 0) {
      wipe();
      return Fail("The directory server at " + where + " refused StartTLS with result code " + CodeText(code) + ".");
    }
    // Nothing received in clear is read as part of the protected session.
    buffer.clear();
    if (!conn.StartTls(job.address, trust)) {
      wipe();
      return Fail("The TLS handshake after StartTLS with " + where +
                  (trust.secret && verify ? " failed (is its certificate trusted and for this name?)." : " failed."));
    }
  }
  const bool sent = conn.Send(request);
  wipe();
  if (!sent) return Fail("The bind request could not be sent to " + where + ".");
  const int read = ReadResponse(&conn, &buffer, kLdapBindResponse, &code);
  if (read != 1) return Fail(NoResponseText(read, where, "bind response"));
  if (code != 0)
    return Fail("The directory server at " + where + " refused the bind with result code " + CodeText(code) + ".");
  nv_reading_t r = ReadingInit();
  r.value = static_cast<double>(MonotonicMs() - t0);
  out->push_back(r);
  return 0;
}
