// PgConnectAndQuery: the connection, the TLS request, the login methods and
// the simple query over the message layer of pg_message.h.
#include "collectors/mgmt/sql/pg_client.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "collectors/mgmt/sql/pg_message.h"
#include "collectors/net/stores/scram_sha256.h"
#include "protocols/http/conn/tls_client_context.h"
#include "protocols/http/conn/tls_deadline_io.h"
#include "service/config/sealed_value.h"
#include "service/net/net_failure_text.h"
#include "service/net/resolve_host.h"
#include "service/net/socket_helpers.h"

namespace {

constexpr uint32_t kAuthOk = 0;
constexpr uint32_t kAuthCleartext = 3;
constexpr uint32_t kAuthMd5 = 5;
constexpr uint32_t kAuthSasl = 10;
constexpr uint32_t kAuthSaslContinue = 11;
constexpr uint32_t kAuthSaslFinal = 12;

// One call's connection: the socket, the TLS session when there is one, the
// receive buffer and the wait of each receive.
struct PgConn {
  int sock = kNoSocket;
  SslCtxPtr context;
  SslPtr ssl;
  bool verified = false;
  std::string buffer;
  int timeoutMs = 0;
  std::string where;
  std::string* reason = nullptr;

  ~PgConn() {
    ssl.reset();
    if (sock != kNoSocket) CloseSocket(sock);
  }

  int Fail(const std::string& why) {
    if (reason && reason->empty()) *reason = why;
    return -1;
  }

  bool Send(const std::string& bytes) {
    if (ssl) return SslWriteAll(ssl.get(), sock, bytes.data(), static_cast<int>(bytes.size()), timeoutMs);
    return send(sock, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  // One receive of up to 2048 bytes into the buffer; false on time-out,
  // close (*closed set), error or stop.
  bool Receive(bool* closed) {
    char chunk[2048];
    const int n = ssl ? SslReadChunk(ssl.get(), sock, chunk, timeoutMs, 0)
                      : RecvTimeout(sock, chunk, static_cast<int>(sizeof chunk), timeoutMs, 0);
    *closed = n == 0;
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
    return true;
  }

  // Reads one backend message; false with the reason set when none came.
  bool Read(char* type, std::string* payload) {
    for (;;) {
      const int taken = PgTakeMessage(&buffer, type, payload);
      if (taken == 1) return true;
      if (taken < 0) {
        Fail("The PostgreSQL server at " + where + " sent a malformed message (a length below 4 or above 1 MiB).");
        return false;
      }
      bool closed = false;
      if (!Receive(&closed)) {
        Fail(closed ? "The PostgreSQL server at " + where + " closed the connection."
                    : "The PostgreSQL server at " + where + " did not answer within " + std::to_string(timeoutMs) +
                          " ms.");
        return false;
      }
    }
  }
};

std::string Cstr(const std::string& text) { return text + std::string(1, '\0'); }

// What the login's error classes mean to the operator.
std::string LoginStateMeaning(const std::string& state) {
  if (state == "28P01") return ": the user name or the password is wrong";
  if (state == "28000") return ": pg_hba.conf or the role does not let this user log in from here";
  if (state == "3D000") return ": the database does not exist";
  return "";
}

int Refused(PgConn* c, const std::string& payload, const std::string& step) {
  const std::string state = PgErrorSqlState(payload);
  return c->Fail("The PostgreSQL server at " + c->where + " refused the " + step +
                 (step != "statement" ? LoginStateMeaning(state) : "") +
                 (state.empty() ? "." : " (SQLSTATE " + state + ")."));
}

// After a request that must be answered by an 'R' of the wanted code.
bool ReadAuth(PgConn* c, uint32_t wanted, std::string* payload, const char* step) {
  char type = 0;
  if (!c->Read(&type, payload)) return false;
  uint32_t code = 0;
  if (type == 'E') return Refused(c, *payload, "login") == 0;
  if (type != 'R' || !PgAuthCode(*payload, &code) || code != wanted) {
    c->Fail(std::string("The PostgreSQL server at ") + c->where + " answered the " + step + " unexpectedly.");
    return false;
  }
  return true;
}

bool ScramLogin(PgConn* c, const std::string& password) {
  const std::string nonce = RandomAlnumNonce();
  if (nonce.empty()) return c->Fail("No random bytes could be had for the SCRAM login.") == 0;
  const std::string bare = "n=,r=" + nonce;
  const std::string first = "n,," + bare;
  std::string initial = Cstr("SCRAM-SHA-256");
  const uint32_t n = static_cast<uint32_t>(first.size());
  for (int shift = 24; shift >= 0; shift -= 8) initial.push_back(static_cast<char>((n >> shift) & 0xFF));
  initial += first;
  if (!c->Send(PgFrontendMessage('p', initial))) return c->Fail("The SCRAM login could not be sent.") == 0;
  std::string payload;
  if (!ReadAuth(c, kAuthSaslContinue, &payload, "SCRAM login")) return false;
  std::string withoutProof, proof, authMessage, signature;
  if (!ScramSha256ClientFinal(password, nonce, payload.substr(4), bare, &withoutProof, &proof, &authMessage,
                              &signature))
    return c->Fail("The PostgreSQL server at " + c->where + " sent an unusable SCRAM challenge.") == 0;
  if (!c->Send(PgFrontendMessage('p', withoutProof + ",p=" + proof)))
    return c->Fail("The SCRAM login could not be sent.") == 0;
  if (!ReadAuth(c, kAuthSaslFinal, &payload, "SCRAM proof")) return false;
  const std::string v = ScramAttr(payload.substr(4), 'v');
  if (v.empty() || Base64Decode(v) != Base64Decode(signature))
    return c->Fail("The PostgreSQL server at " + c->where +
                   " did not prove that it knows the password (wrong SCRAM server signature).") == 0;
  return ReadAuth(c, kAuthOk, &payload, "SCRAM login");
}

// The authentication loop on the first answer to the startup message.
bool Login(PgConn* c, const std::string& user, const std::string& password) {
  char type = 0;
  std::string payload;
  if (!c->Read(&type, &payload)) return false;
  for (;;) {
    uint32_t code = 0;
    if (type == 'E') return Refused(c, payload, "login") == 0;
    if (type != 'R' || !PgAuthCode(payload, &code))
      return c->Fail("The PostgreSQL server at " + c->where + " answered the startup unexpectedly.") == 0;
    if (code == kAuthOk) return true;
    if (code == kAuthMd5) {
      if (payload.size() < 8) return c->Fail("The PostgreSQL server at " + c->where + " sent no MD5 salt.") == 0;
      std::string answer = PgMd5Answer(password, user, payload.substr(4, 4));
      const bool sent = !answer.empty() && c->Send(PgFrontendMessage('p', Cstr(answer)));
      WipeString(&answer);
      if (!sent) return c->Fail("The MD5 login could not be sent.") == 0;
      return ReadAuth(c, kAuthOk, &payload, "MD5 login");
    }
    if (code == kAuthSasl) return ScramLogin(c, password);
    if (code == kAuthCleartext) {
      if (!c->verified) return c->Fail("the server asked for the password in clear; set tls=verify") == 0;
      std::string message = PgFrontendMessage('p', Cstr(password));
      const bool sent = c->Send(message);
      WipeString(&message);
      if (!sent) return c->Fail("The password could not be sent.") == 0;
      if (!c->Read(&type, &payload)) return false;
      continue;
    }
    return c->Fail("The PostgreSQL server at " + c->where + " asks for a login method (code " +
                   std::to_string(code) + ") this client does not offer.") == 0;
  }
}

// SSLRequest and the TLS handshake as the mode says; true to go on (in TLS
// or in plain), false with the reason set.
bool StartTls(PgConn* c, const std::string& host, PgTls tls) {
  if (tls == PgTls::kOff) return true;
  if (!c->Send(PgSslRequest())) return c->Fail("The TLS request could not be sent to " + c->where + ".") == 0;
  char answer = 0;
  if (RecvTimeout(c->sock, &answer, 1, c->timeoutMs, 0) != 1)
    return c->Fail("The PostgreSQL server at " + c->where + " did not answer the TLS request in time.") == 0;
  if (answer != 'S') {
    if (answer == 'N' && tls == PgTls::kPrefer) return true;
    return c->Fail("The PostgreSQL server at " + c->where + " does not offer TLS (tls=verify needs it).") == 0;
  }
  const bool verify = tls == PgTls::kVerify;
  c->context = NewTlsClientContext(verify);
  if (c->context) c->ssl = NewTlsSession(c->context.get(), c->sock, SniNameFor(host), verify ? host : "");
  if (!c->ssl || !SslConnectWithDeadline(c->ssl.get(), c->sock, c->timeoutMs))
    return c->Fail("The TLS handshake with " + c->where +
                   (verify ? " failed (is its certificate trusted and for this name?)." : " failed.")) == 0;
  c->verified = verify;
  return true;
}

}  // namespace

bool PgTlsFromText(const std::string& text, PgTls* out) {
  if (text == "prefer") *out = PgTls::kPrefer;
  else if (text == "verify") *out = PgTls::kVerify;
  else if (text == "off") *out = PgTls::kOff;
  else return false;
  return true;
}

int PgConnectAndQuery(const std::string& host, int port, const std::string& user, const std::string& password,
                      const std::string& database, const std::string& query, int timeoutMs, double* value,
                      int* rows, bool* hasValue, PgTls tls, std::string* reason) {
  if (hasValue) *hasValue = false;
  if (rows) *rows = 0;
  if (reason) reason->clear();
  PgConn c;
  c.reason = reason;
  c.where = host + ":" + std::to_string(port);
  c.timeoutMs = timeoutMs > 0 ? timeoutMs : 0;
  std::string ip;
  if (!ResolveDeviceAddress(host, std::max(timeoutMs, 2000), &ip))
    return c.Fail("The name " + host + " did not resolve to an address.");
  c.sock = TcpConnectTimeout(ip.c_str(), port, timeoutMs);
  if (c.sock == kNoSocket) {
    const int err = errno;
    return c.Fail(ConnectFailureText(host, port, timeoutMs, err));
  }
  SetRecvTimeout(c.sock, c.timeoutMs);
  SetSendTimeout(c.sock, c.timeoutMs);
  if (!StartTls(&c, host, tls)) return -1;
  if (!c.Send(PgStartupMessage(user, database)))
    return c.Fail("The startup message could not be sent to " + c.where + ".");
  if (!Login(&c, user, password)) return -1;
  char type = 0;
  std::string payload;
  do {
    if (!c.Read(&type, &payload)) return -1;
    if (type == 'E') return Refused(&c, payload, "session");
  } while (type != 'Z');
  if (!c.Send(PgFrontendMessage('Q', Cstr(query))))
    return c.Fail("The statement could not be sent to " + c.where + ".");
  int count = 0;
  bool examined = false;
  std::string refused;  // why the first row's text gave no value
  for (;;) {
    if (!c.Read(&type, &payload)) return -1;
    if (type == 'D') {
      ++count;
      if (!examined && payload.size() > 1) {
        examined = true;
        double v = 0;
        if (PgDataRowFirstValue(payload, &v, &refused)) {
          if (value) *value = v;
          if (hasValue) *hasValue = true;
        }
      }
    } else if (type == 'E') {
      return Refused(&c, payload, "statement");
    } else if (type == 'Z') {
      if (rows) *rows = count;
      if (reason) *reason = refused;
      c.Send(PgFrontendMessage('X', ""));
      return 0;
    }
  }
}
