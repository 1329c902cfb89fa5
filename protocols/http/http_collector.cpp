// The "http" collector: request, TLS set-up, readings by metric.
#include "protocols/http/http_collector.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "protocols/http/http_auth.h"
#include "protocols/http/http_exchange.h"
#include "protocols/http/http_exchange_failure.h"
#include "protocols/http/http_request_text.h"
#include "protocols/http/http_response_parse.h"
#include "protocols/http/json_reader.h"
#include "protocols/http/text_metric_scanner.h"
#include "protocols/http/conn/tls_client_context.h"
#include "protocols/http/conn/tls_deadline_io.h"
#include "protocols/http/tls_probes.h"
#include "protocols/http/value_map.h"
#include "collect/collect_context.h"
#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/nv_reading.h"
#include "collect/settings/flat_json.h"
#include "collect/settings/setting_port.h"
#include "collect/settings/settings_text.h"
#include "service/net/net_failure_text.h"
#include "service/net/resolve_host.h"
#include "service/net/socket_helpers.h"

namespace {

constexpr size_t kBodyCap = 16384;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void Append(std::vector<nv_reading_t>* out, double v) {
  nv_reading_t r = ReadingInit();
  r.value = v;
  out->push_back(r);
}

void AppendLabelled(std::vector<nv_reading_t>* out, const std::vector<nv_labelled_value_t>& pairs) {
  for (const auto& p : pairs) {
    nv_reading_t r = ReadingInit();
    r.instance = p.label;
    r.label = p.label;
    r.value = p.value;
    out->push_back(r);
  }
}

bool HeaderBlockWhole(const std::string& r) { return HttpHeaderEnd(r.data(), static_cast<int>(r.size())) >= 0; }

struct Answer {
  int status = -1;
  std::string response;
  // How the reading ended: kNone at the cap or once the header block was
  // whole without a body to read; else the close, a reset, the time-out.
  nv_http_failure_t::Kind ended = nv_http_failure_t::kNone;
  bool handshakeOk = true;
  bool certRead = false;
  double days = 0;
};

// Reads the answer with readMore (a chunk into buf: its count, or 0 or less
// with *ended set): to the end of its header block, and on to the cap or
// the server's close when the body is needed.
template <typename ReadMore>
void ReadAnswer(bool bodyNeeded, Answer* a, ReadMore readMore) {
  char buf[2048];
  while (a->response.size() < kBodyCap && (bodyNeeded || !HeaderBlockWhole(a->response))) {
    nv_http_failure_t::Kind ended = nv_http_failure_t::kClosed;
    const int n = readMore(buf, &ended);
    if (n < 1) {
      a->ended = ended;
      break;
    }
    a->response.append(buf, static_cast<size_t>(n));
  }
  a->status = HttpStatusCode(a->response.data(), static_cast<int>(a->response.size()));
}

std::string HeaderLines(const std::string& authLine, const std::string& cfg) {
  std::string option = HttpHeaderOption(cfg);
  if (authLine.empty()) return option;
  if (Lower(SettingGet(cfg, "header", "")).find("authorization:") != std::string::npos) return option;
  return option.empty() ? authLine : option + "\r\n" + authLine;
}

int ReduceJson(const std::string& body, const std::string& jsonpath, bool max, std::vector<nv_reading_t>* out) {
  size_t star = jsonpath.find("[*]");
  if (star == std::string::npos) return -1;
  std::string prefix = jsonpath.substr(0, star), suffix = jsonpath.substr(star + 3);
  const char* t = body.c_str();
  int n = static_cast<int>(body.size());
  auto at = [&](int i, double* v) { return JsonGetNumber(t, n, prefix + "[" + std::to_string(i) + "]" + suffix, v); };
  double result = 0;
  bool any = false, first = true;
  for (int i = 0; i < 2048; ++i) {
    double v = 0;
    if (!at(i, &v)) {
      double next = 0;
      if (!at(i + 1, &next)) break;
      continue;
    }
    if (!JsonNumberUsable(v)) continue;
    any = true;
    if (max) {
      if (first || v > result) result = v;
    } else {
      result += v;
    }
    first = false;
  }
  if (max && !any) return -1;
  Append(out, result);
  return 0;
}

int Readings(const std::string& metric, const std::string& cfg, const std::string& jsonpath, const Answer& a,
             bool bodyNeeded, bool matchFound, double latencyMs, std::vector<nv_reading_t>* out) {
  const std::string& r = a.response;
  int b = HttpHeaderEnd(r.data(), static_cast<int>(r.size()));
  if (metric == "security_headers") {
    if (a.status < 0) return -1;
    std::string head = Lower(b < 0 ? r : r.substr(0, static_cast<size_t>(b)));
    int count = 0;
    for (const char* h : {"strict-transport-security:", "content-security-policy:", "x-content-type-options:",
                          "x-frame-options:"})
      if (head.find(h) != std::string::npos) ++count;
    Append(out, count);
    return 0;
  }
  if (metric == "cert_days") {
    if (!a.certRead) return -1;
    Append(out, a.days);
    return 0;
  }
  if (metric == "latency") {
    if (a.status < 0) return -1;
    Append(out, latencyMs);
    return 0;
  }
  if (metric == "up") {
    int expect = SettingGetInt(cfg, "expect", 0);
    bool ok = expect > 0 ? a.status == expect : (a.status >= 200 && a.status <= 399);
    if (bodyNeeded && !SettingGet(cfg, "match", "").empty()) ok = ok && matchFound;
    Append(out, ok ? 1 : 0);
    return 0;
  }
  bool jsonish = metric == "json_count" || metric == "text" || metric == "json" || metric == "json_reduce";
  if (!jsonish) {
    if (a.status < 0) return -1;
    Append(out, a.status);
    return 0;
  }
  if (a.status < 0) return -1;
  if (b < 0) return -1;
  std::string body = HttpBodyText(r);
  const char* t = body.c_str();
  int n = static_cast<int>(body.size());
  if (metric == "json_count") {
    int count = 0;
    while (count < 100000 && JsonSeekPathFromStart(t, n, jsonpath + "[" + std::to_string(count) + "]")) ++count;
    Append(out, count);
    return 0;
  }
  if (metric == "text") {
    std::string find = SettingGet(cfg, "find", ""), where = SettingGet(cfg, "where", ""), by = SettingGet(cfg, "by", "");
    if (by.empty()) {
      double v = 0;
      if (!FindMetricInText(t, n, find, where, &v)) return -1;
      Append(out, v);
      return 0;
    }
    std::vector<nv_labelled_value_t> pairs;
    if (!FindMetricSeriesInText(t, n, find, where, by, &pairs)) return -1;
    AppendLabelled(out, pairs);
    return 0;
  }
  if (metric == "json_reduce") return ReduceJson(body, jsonpath, SettingGet(cfg, "reduce", "sum") == "max", out);
  std::string by = SettingGet(cfg, "by", ""), map = SettingGet(cfg, "map", "");
  if (jsonpath.find("[*]") == std::string::npos) {
    if (!by.empty()) return -1;
    double v = 0;
    if (map.empty()) {
      if (!JsonGetNumber(t, n, jsonpath, &v)) return -1;
    } else {
      std::string text;
      if (!JsonGetString(t, n, jsonpath, &text) || !LookupValueMap(map, text, &v)) return -1;
    }
    Append(out, v);
    return 0;
  }
  if (by.empty()) return -1;
  std::vector<nv_labelled_value_t> pairs;
  if (!JsonReadLabelledArray(t, n, jsonpath, by, &pairs)) return -1;
  AppendLabelled(out, pairs);
  return 0;
}

// Why the answer gave no reading, when the metric's reader said nothing.
std::string AnswerFailure(const std::string& metric, const std::string& cfg, const std::string& jsonpath,
                          const Answer& a, const std::string& where) {
  if (metric == "cert_days") return "Unreadable certificate: " + where + " showed no certificate whose end date could be read";
  const std::string status = " (status " + std::to_string(a.status) + ")";
  if (metric == "text")
    return "Not found: the answer of " + where + status + " has no number at '" + SettingGet(cfg, "find", "") + "'";
  if (metric == "json" || metric == "json_reduce" || metric == "json_count")
    return "Not found: the answer of " + where + status + " has no usable value at " + jsonpath;
  return "Unreadable answer: " + where + status + " gave nothing this sensor can read";
}

}  // namespace

std::string HttpHeaderOption(const std::string& settings) {
  std::string v;
  for (char c : SettingGet(settings, "header", ""))
    if (c != '\r' && c != '\n') v += c;
  size_t b = v.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  size_t e = v.find_last_not_of(" \t");
  v = v.substr(b, e - b + 1);
  size_t colon = v.find(':');
  if (colon == std::string::npos || colon == 0) return std::string();
  return v;
}

int CollectHttp(void* context, const CollectJob& job, std::vector<nv_reading_t>* out) {
  if (!out || job.method != "http") return -1;
  int base = context ? *static_cast<const int*>(context) : 5000;
  if (job.address.empty()) return CollectFailed("Not asked: the device has no address");
  int t = ClampToCollectDeadline(base);
  const std::string& cfg = job.cfg;
  std::string metric = SettingGet(cfg, "metric", "status");
  std::string match = SettingGet(cfg, "match", "");
  std::string jsonpath = SettingGet(cfg, "jsonpath", "");
  if ((metric == "json" || metric == "json_reduce") && jsonpath.empty())
    return CollectFailed("Not asked: this http sensor reads JSON but names no jsonpath");
  if (metric == "text" && SettingGet(cfg, "find", "").empty())
    return CollectFailed("Not asked: this http sensor reads text but names nothing to find");
  bool bodyNeeded =
      !match.empty() || metric == "json" || metric == "json_reduce" || metric == "json_count" || metric == "text";
  int tlsOpt = SettingGetInt(cfg, "tls", -1);
  if (SettingPort(cfg, "port", 80) < 0) return CollectFailed(MissingSettingText("http", "port between 1 and 65535"));
  int port = SettingGetInt(cfg, "port", 0);
  bool tls = metric == "cert_days" ? true : (tlsOpt < 0 ? port == 443 : tlsOpt >= 1);
  if (port <= 0) port = tls ? 443 : 80;
  std::string path = SettingGet(cfg, "path", "/");
  // host= written empty names the dialled address, for the Host line and
  // for the name check a secret's TLS session makes.
  std::string host = SettingGet(cfg, "host", job.address);
  if (host.empty()) host = job.address;

  std::string address;
  if (!ResolveDeviceAddress(job.address, std::max(t, 2000), &address))
    return CollectFailed("Not asked: " + job.address + " could not be resolved to an address");
  const std::string where = address + " (TCP port " + std::to_string(port) + ")";
  if (metric == "weak_cipher") {
    int r = WeakCipherProbe(address, port, SniNameFor(host), t);
    if (r < 0) return CollectFailed("No TLS handshake: " + where + " could not be probed for weak ciphers");
    Append(out, r);
    return 0;
  }
  if (metric == "tls_min_version") {
    int v = TlsLowestVersion(address, port, SniNameFor(host), t);
    if (v == 0) return CollectFailed("No TLS handshake: " + where + " completed no handshake at any TLS version");
    Append(out, v);
    return 0;
  }

  // A token the credential asks for and could not have fails the reading:
  // the device asked without it would answer for a request it was not sent.
  std::string authWhy;
  std::string authLine = ApplyHttpAuth(job, &authWhy);
  if (!authWhy.empty()) return CollectFailed(authWhy);
  bool certKind = JsonFieldGet(job.cloud_meta, "kind", "") == "cert";
  // A secret on the wire (a credential line or a client certificate) goes
  // only to a server whose chain and name check out, unless the credential
  // turns the check off.
  bool verify = (!authLine.empty() || certKind) && AuthTlsVerify(job.cloud_meta);
  auto start = std::chrono::steady_clock::now();
  int s = TcpConnectTimeout(address.c_str(), port, t);
  if (s < 0) {
    const int connectErr = errno;
    if (metric == "up") {
      Append(out, 0);
      return 0;
    }
    return CollectFailed(ConnectFailureText(address, port, t, connectErr));
  }
  SetRecvTimeout(s, t);
  SetSendTimeout(s, t);
  // Every read of the answer waits against the collection's deadline: a
  // server that trickles bytes cannot hold the worker past the budget.
  const int64_t deadline = CollectDeadlineMs();
  Answer a;
  std::string request;
  BuildHttpGetRequest(host, path, &request, HeaderLines(authLine, cfg));
  if (tls) {
    // A client certificate goes into a context of its own; every other
    // check shares the context of its verification setting.
    std::shared_ptr<SSL_CTX> ctx = certKind ? std::shared_ptr<SSL_CTX>(NewTlsClientContext(verify).release(), SslCtxFree())
                                            : SharedTlsClientContext(verify);
    if (!ctx) {
      CloseSocket(s);
      return CollectFailed("Not asked: no TLS context could be made for " + where);
    }
    if (certKind && (job.cloud_key.empty() || job.cloud_secret.empty() ||
                     !SslCtxUseClientCert(ctx.get(), job.cloud_key, job.cloud_secret))) {
      CloseSocket(s);
      return CollectFailed("Not asked: the credential's client certificate and key could not be loaded");
    }
    SslPtr ssl = NewTlsSession(ctx.get(), s, SniNameFor(host), verify ? host : std::string());
    if (!ssl || !SslConnectWithDeadline(ssl.get(), s, t)) {
      a.handshakeOk = false;
    } else if (metric == "cert_days") {
      X509* cert = SSL_get1_peer_certificate(ssl.get());
      if (cert) {
        a.certRead = CertDaysLeft(X509_get0_notAfter(cert), &a.days);
        X509_free(cert);
      }
    } else {
      SslWriteAll(ssl.get(), s, request.data(), static_cast<int>(request.size()), t);
      ReadAnswer(bodyNeeded, &a, [&](char* buf, nv_http_failure_t::Kind* ended) {
        bool waitedOut = false;
        errno = 0;
        const int n = SslReadChunk(ssl.get(), s, buf, t, deadline, &waitedOut);
        // A clean close of the TLS session is the server's close.
        if (n <= 0) *ended = HttpReadEnd(n < 0 && waitedOut, n < 0 && errno == ECONNRESET ? ECONNRESET : 0);
        return n;
      });
    }
    if (ssl) SSL_shutdown(ssl.get());
  } else {
    send(s, request.data(), request.size(), MSG_NOSIGNAL);
    ReadAnswer(bodyNeeded, &a, [&](char* buf, nv_http_failure_t::Kind* ended) {
      if (!WaitReadableInCollect(s, t, deadline)) {
        *ended = HttpReadEnd(true, 0);
        return -1;
      }
      errno = 0;
      const int n = static_cast<int>(recv(s, buf, 2048, 0));
      if (n <= 0) *ended = HttpReadEnd(false, n < 0 ? errno : 0);
      return n;
    });
  }
  auto end = std::chrono::steady_clock::now();
  CloseSocket(s);
  if (!a.handshakeOk) {
    if (metric == "up") {
      Append(out, 0);
      return 0;
    }
    return CollectFailed(std::string("TLS handshake failed with ") + where +
                         (verify ? ": the server's certificate chain or name did not check out, or it speaks no TLS"
                                 : ": the server speaks no TLS or no version this probe offers"));
  }
  // Only an answer that came whole is read: its status line and header
  // block, and its body when the metric reads it.
  if (metric != "cert_days") {
    nv_http_failure_t broken;
    broken.timeoutMs = t;
    if (!HttpAnswerWhole(a.response, a.ended, bodyNeeded, &broken)) {
      if (metric == "up") {
        Append(out, 0);
        return 0;
      }
      return CollectFailed(HttpFailureText(broken, address, port));
    }
  }
  bool matchFound = false;
  if (bodyNeeded && a.status >= 0) {
    int b = HttpHeaderEnd(a.response.data(), static_cast<int>(a.response.size()));
    std::string searched = b < 0 ? a.response : a.response.substr(0, static_cast<size_t>(b)) + HttpBodyText(a.response);
    matchFound = match.empty() || searched.find(match) != std::string::npos;
  }
  double latencyMs = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count() / 1000000.0;
  const int rc = Readings(metric, cfg, jsonpath, a, bodyNeeded, matchFound, latencyMs, out);
  if (rc < 0) return CollectFailed(AnswerFailure(metric, cfg, jsonpath, a, where));
  return rc;
}
