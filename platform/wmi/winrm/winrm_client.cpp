// The WS-Management backend of the WMI seam: one HTTPS connection (a libcurl
// handle) per connected namespace, Enumerate with a WQL filter, Pull with the
// row wait as OperationTimeout, Release when an unfinished enumeration is
// let go; answers read by ReadWinRmAnswer into objects of property texts.
#include "platform/wmi/winrm/winrm_client.h"

#include <curl/curl.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/wmi/winrm/winrm_envelope.h"
#include "platform/wmi/winrm/winrm_kerberos.h"
#include "platform/wmi/winrm/winrm_ntlm.h"
#include "platform/wmi/wmi_text.h"

const char kWinRmHttpRefusedText[] =
    "WinRM over HTTP would send the WMI traffic unencrypted; configure an HTTPS listener (port 5986) on the host";

namespace {

constexpr int64_t kIdentifyTimeoutMs = 20000;
constexpr int64_t kConnectTimeoutMs = 10000;
constexpr int64_t kAnswerMarginMs = 5000;
constexpr int64_t kReleaseTimeoutMs = 5000;
constexpr int64_t kInfiniteSliceMs = 60000;
constexpr int kDefaultPort = 5986;

std::atomic<int64_t> g_enumerateWaitMs{500};

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Wipe(std::string* s) {
  volatile char* p = s->data();
  for (size_t i = 0; i < s->size(); ++i) p[i] = 0;
  s->clear();
}

bool HostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_' || c == ':' || c == '%';
}

bool StartsWithNoCase(const std::string& s, const char* prefix) {
  const size_t n = strlen(prefix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

size_t CollectBody(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const size_t n = size * count;
  if (body->size() + n > kWinRmMaxAnswerBytes) return 0;  // aborts the transfer
  body->append(data, n);
  return n;
}

struct CurlInit {
  CurlInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

void EnsureCurl() { static CurlInit once; }

size_t CollectHeader(char* data, size_t size, size_t count, void* user) {
  auto* offers = static_cast<std::vector<std::string>*>(user);
  const size_t n = size * count;
  std::string line(data, n);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (StartsWithNoCase(line, "http/")) offers->clear();  // a new answer's headers
  if (StartsWithNoCase(line, "www-authenticate:") && offers->size() < 16) {
    size_t at = 17;
    while (at < line.size() && line[at] == ' ') ++at;
    offers->push_back(line.substr(at, 8192));
  }
  return n;
}

// One HTTPS connection to one host as one user; calls are serialised. A
// user with a password, when the host offers Negotiate: by Kerberos when
// the user's domain is the system Kerberos configuration's default realm
// (a ticket from the password, through libcurl's GSS-API), else by NTLM
// (the token under the offered scheme, Negotiate or NTLM; the login holds
// for the connection); else by Basic when offered. No user: Negotiate by
// the service's own Kerberos ticket.
class CWinRmSession {
 public:
  CWinRmSession(std::string url, const WmiConnectTexts& texts)
      : url_(std::move(url)), user_(texts.user), password_(texts.password), verify_(texts.tlsVerify) {
    EnsureCurl();
    handle_ = curl_easy_init();
  }
  ~CWinRmSession() {
    if (handle_) curl_easy_cleanup(handle_);
    Wipe(&password_);
    WinRmKerberosDrop(ticketCache_);
  }
  CWinRmSession(const CWinRmSession&) = delete;
  CWinRmSession& operator=(const CWinRmSession&) = delete;

  const std::string& Url() const { return url_; }

  // One exchange: 0 with *answer read, or the failure HRESULT.
  int32_t Post(const std::string& envelope, int64_t timeoutMs, WinRmAnswer* answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!handle_) return WMI_E_FAIL;
    const int64_t deadline = NowMs() + timeoutMs;
    std::string body;
    long status = 0;
    int32_t hr = Send(envelope, std::string(), deadline, &body, &status);
    if (hr == 0 && status == 401 && !user_.empty()) hr = LogIn(envelope, deadline, &body, &status);
    if (hr != 0) return hr;
    if (status == 401 || status == 403) return kWmiAccessDeniedCode;
    if (status != 200 && status != 400 && status != 500) return kWmiWinRmHttpStatusCode;
    if (ReadWinRmAnswer(body.data(), body.size(), answer, nullptr) != 0) return kWmiWinRmBadAnswerCode;
    if (answer->kind != WinRmAnswer::kFault && status != 200) return kWmiWinRmHttpStatusCode;
    return 0;
  }

 private:
  enum Scheme { kNone, kBasic, kNtlm, kKerberos };

  // The login after a 401: a Kerberos ticket's, NTLM's two legs on this
  // connection, or Basic.
  int32_t LogIn(const std::string& envelope, int64_t deadline, std::string* body, long* status) {
    if (scheme_ == kKerberos) {  // the ticket was refused (expired?): a new one, once
      WinRmKerberosDrop(ticketCache_);
      ticketCache_.clear();
      scheme_ = kNone;
    }
    if (!WinRmOfferToken(offers_, "Negotiate").empty() && !password_.empty()) {
      const std::string principal = WinRmKerberosPrincipal(user_);
      if (!principal.empty() && WinRmKerberosRealmKnown(principal)) {
        const int got = WinRmKerberosTicket(principal, password_, &ticketCache_, nullptr);
        if (got == 1) return 0;  // the realm refused the password: the 401 stands
        if (got == 0) {
          scheme_ = kKerberos;
          return Send(envelope, std::string(), deadline, body, status);
        }
        // No ticket (the realm's KDC did not answer): NTLM as below.
      }
    }
    std::string scheme;
    if (!WinRmOfferToken(offers_, "Negotiate").empty()) {
      scheme = "Negotiate";
    } else if (!WinRmOfferToken(offers_, "NTLM").empty()) {
      scheme = "NTLM";
    }
    if (!scheme.empty()) {
      if (!NtlmMd4Available()) return kWmiWinRmNtlmNoMd4Code;
      scheme_ = kNtlm;
      int32_t hr = Send(envelope, scheme + " " + WinRmBase64(NtlmNegotiateMessage()), deadline, body, status);
      if (hr != 0 || *status != 401) return hr;
      std::string challenge, token = WinRmOfferToken(offers_, scheme.c_str());
      if (token.empty() || token == "-" || !WinRmUnbase64(token, &challenge)) return 0;  // a refusal: access denied
      uint8_t nonce[8];
      if (RAND_bytes(nonce, sizeof nonce) != 1) return WMI_E_FAIL;
      std::string message;
      if (NtlmAuthenticateMessage(challenge, NtlmSplitUser(user_), password_, nonce, NowFiletime(), &message,
                                  nullptr) != 0)
        return kWmiWinRmBadAnswerCode;
      std::string header = scheme + " " + WinRmBase64(message);
      hr = Send(envelope, header, deadline, body, status);
      Wipe(&header);
      return hr;
    }
    if (!WinRmOfferToken(offers_, "Basic").empty()) {
      scheme_ = kBasic;
      std::string header = BasicHeader();
      const int32_t hr = Send(envelope, header, deadline, body, status);
      Wipe(&header);
      return hr;
    }
    return 0;  // nothing this user can answer: the 401 stands
  }

  std::string BasicHeader() const {
    std::string pair = user_ + ":" + password_;
    std::string header = "Basic " + WinRmBase64(pair);
    Wipe(&pair);
    return header;
  }

  static uint64_t NowFiletime() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return 116444736000000000ull +
           static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count()) * 10;
  }

  // One request with the given Authorization (else Basic once chosen, else
  // none): 0 with the status and body, or the failure HRESULT.
  int32_t Send(const std::string& envelope, const std::string& authorization, int64_t deadline, std::string* body,
               long* status) {
    const int64_t timeoutMs = std::max<int64_t>(deadline - NowMs(), 1);
    body->clear();
    offers_.clear();
    std::string auth = authorization;
    if (auth.empty() && scheme_ == kBasic) auth = BasicHeader();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/soap+xml;charset=UTF-8");
    headers = curl_slist_append(headers, "Expect:");
    if (!auth.empty()) {
      std::string line = "Authorization: " + auth;
      headers = curl_slist_append(headers, line.c_str());
      Wipe(&line);
      Wipe(&auth);
    }
    CURL* h = handle_;
    curl_easy_setopt(h, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, envelope.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(envelope.size()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, body);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, CollectHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &offers_);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(timeoutMs, kConnectTimeoutMs)));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, verify_ ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, verify_ ? 2L : 0L);
    if (const char* file = getenv("SSL_CERT_FILE")) curl_easy_setopt(h, CURLOPT_CAINFO, file);
    if (const char* dir = getenv("SSL_CERT_DIR")) curl_easy_setopt(h, CURLOPT_CAPATH, dir);
    const bool kerberos = user_.empty() || scheme_ == kKerberos;
    if (kerberos) {
      // The service's own Kerberos ticket, or the one of the password.
      curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_NEGOTIATE));
      curl_easy_setopt(h, CURLOPT_USERPWD, ":");
    }
    CURLcode rc;
    {
      CWinRmKerberosScope ticket(kerberos ? ticketCache_ : std::string());
      rc = curl_easy_perform(h);
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);  // the login's line goes with it
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, status);
    if (rc != CURLE_OK) {
      switch (rc) {
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
          return kWmiWinRmCertificateCode;
        case CURLE_WRITE_ERROR:
          return kWmiWinRmBadAnswerCode;  // over 4 MiB
        default:
          return kWmiWinRmUnreachableCode;
      }
    }
    return 0;
  }

  std::mutex mutex_;
  CURL* handle_ = nullptr;
  std::string url_, user_, password_;
  bool verify_ = true;
  Scheme scheme_ = kNone;
  std::string ticketCache_;  // the memory cache of the password's Kerberos ticket
  std::vector<std::string> offers_;  // the WWW-Authenticate offers of the last answer
};

// The HRESULT of a fault: a row wait that ran out, access denied, the WMI
// error of the detail as it stands, else the backend's fault code.
int32_t FaultResult(const WinRmAnswer& a) {
  if (a.faultSubcode == "TimedOut") return WBEM_S_TIMEDOUT;
  if ((a.detailCode & 0x80000000u) != 0) return static_cast<int32_t>(a.detailCode);
  if (a.faultSubcode == "AccessDenied") return kWmiAccessDeniedCode;
  return kWmiWinRmFaultCode;
}

WmiVariant TextValue(const std::string& utf8) { return WmiVariant::Text(Utf8ToWide(utf8)); }

class CWinRmObject : public IWmiObject {
 public:
  explicit CWinRmObject(const WinRmItem& item) {
    for (const WinRmProperty& p : item.properties) {
      WmiVariant v;
      if (p.nil) {
        v = WmiVariant::Null();
      } else if (p.array) {
        v.vt = VT_ARRAY | VT_BSTR;
        for (const std::string& e : p.values) v.elements.push_back(TextValue(e));
      } else {
        v = TextValue(p.values.empty() ? std::string() : p.values.front());
      }
      props_.emplace_back();
      Prop& added = props_.back();
      added.name = Utf8ToWide(p.name);
      added.value = std::move(v);
      added.array = p.array;
    }
  }
  int32_t Get(const std::u16string& name, WmiVariant* value, int32_t* cimType) override {
    for (const Prop& p : props_) {
      if (!SameName(p.name, name)) continue;
      if (value) *value = p.value;
      if (cimType) *cimType = p.array ? (CIM_STRING | 0x2000) : CIM_STRING;
      return WMI_S_OK;
    }
    return WBEM_E_NOT_FOUND;
  }
  int32_t BeginEnumeration() override {
    next_ = 0;
    return WMI_S_OK;
  }
  int32_t Next(std::u16string* name, WmiVariant* value, int32_t* cimType) override {
    if (next_ >= props_.size()) return WBEM_S_NO_MORE_DATA;
    const Prop& p = props_[next_++];
    if (name) *name = p.name;
    if (value) *value = p.value;
    if (cimType) *cimType = p.array ? (CIM_STRING | 0x2000) : CIM_STRING;
    return WMI_S_OK;
  }
  int32_t EndEnumeration() override { return WMI_S_OK; }
  // Qualifiers are not carried by WS-Management's instance answers.
  int32_t GetQualifierSet(std::shared_ptr<IWmiQualifierSet>* out) override {
    if (out) out->reset();
    return WBEM_E_NOT_SUPPORTED;
  }
  int32_t GetPropertyQualifierSet(const std::u16string&, std::shared_ptr<IWmiQualifierSet>* out) override {
    if (out) out->reset();
    return WBEM_E_NOT_SUPPORTED;
  }

 private:
  struct Prop {
    std::u16string name;
    WmiVariant value;
    bool array = false;
  };
  static bool SameName(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      char16_t x = a[i], y = b[i];
      if (x >= 'A' && x <= 'Z') x = static_cast<char16_t>(x + 32);
      if (y >= 'A' && y <= 'Z') y = static_cast<char16_t>(y + 32);
      if (x != y) return false;
    }
    return true;
  }
  std::vector<Prop> props_;
  size_t next_ = 0;
};

class CWinRmEnum : public IWmiEnumObjects {
 public:
  CWinRmEnum(std::shared_ptr<CWinRmSession> session, std::string resourceUri, std::string wql)
      : session_(std::move(session)), resourceUri_(std::move(resourceUri)), wql_(std::move(wql)) {}
  ~CWinRmEnum() override {
    if (started_ && !ended_ && !context_.empty()) {
      WinRmAnswer ignored;
      session_->Post(WinRmReleaseEnvelope(session_->Url(), resourceUri_, context_, WinRmNewMessageId()),
                     kReleaseTimeoutMs, &ignored);
    }
  }

  // One Enumerate (first) or Pull: 0, WBEM_S_TIMEDOUT or a failure.
  int32_t Ask(int64_t waitMs) {
    WinRmAnswer a;
    const std::string id = WinRmNewMessageId();
    const std::string envelope = started_ ? WinRmPullEnvelope(session_->Url(), resourceUri_, context_, waitMs, id)
                                          : WinRmEnumerateEnvelope(session_->Url(), resourceUri_, wql_, waitMs, id);
    const int32_t hr = session_->Post(envelope, waitMs + kAnswerMarginMs, &a);
    if (hr != 0) return hr;
    if (a.kind == WinRmAnswer::kFault) {
      const int32_t f = FaultResult(a);
      if (f < 0) ended_ = started_;  // a failed enumeration holds nothing to release
      return f;
    }
    const WinRmAnswer::Kind want = started_ ? WinRmAnswer::kPull : WinRmAnswer::kEnumerate;
    if (a.kind != want) return kWmiWinRmBadAnswerCode;
    started_ = true;
    if (!a.context.empty()) context_ = a.context;
    ended_ = a.endOfSequence;
    if (!ended_ && context_.empty()) return kWmiWinRmBadAnswerCode;
    for (const WinRmItem& item : a.items) rows_.push_back(std::make_shared<CWinRmObject>(item));
    return 0;
  }

  int32_t Next(int32_t timeoutMs, uint32_t count, std::vector<std::shared_ptr<IWmiObject>>* objects) override {
    if (failed_ < 0) return failed_;
    const bool infinite = timeoutMs < 0;
    const int64_t deadline = NowMs() + (infinite ? 0 : timeoutMs);
    uint32_t taken = 0;
    bool asked = false;
    for (;;) {
      while (taken < count && !rows_.empty()) {
        if (objects) objects->push_back(rows_.front());
        rows_.pop_front();
        ++taken;
      }
      if (taken == count) return WMI_S_OK;
      if (ended_) return WMI_S_FALSE;
      const int64_t left = infinite ? kInfiniteSliceMs : deadline - NowMs();
      if (asked && left <= 0) return WBEM_S_TIMEDOUT;
      asked = true;
      const int32_t hr = Ask(std::max<int64_t>(left, 1));
      if (hr == WBEM_S_TIMEDOUT) {
        if (!infinite) return WBEM_S_TIMEDOUT;
        continue;
      }
      if (hr < 0) {
        failed_ = hr;
        return hr;
      }
    }
  }

 private:
  std::shared_ptr<CWinRmSession> session_;
  std::string resourceUri_, wql_, context_;
  bool started_ = false, ended_ = false;
  int32_t failed_ = 0;
  std::deque<std::shared_ptr<IWmiObject>> rows_;
};

// A WQL query of the class objects themselves: "... FROM meta_class ...".
bool AsksForClasses(const std::string& wql) {
  std::string lower(wql);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t from = lower.find(" from ");
  if (from == std::string::npos) return false;
  size_t at = from + 6;
  while (at < lower.size() && lower[at] == ' ') ++at;
  if (lower.compare(at, 10, "meta_class") != 0) return false;
  const size_t end = at + 10;
  return end == lower.size() || (!std::isalnum(static_cast<unsigned char>(lower[end])) && lower[end] != '_');
}

class CWinRmServices : public IWmiServices {
 public:
  CWinRmServices(std::shared_ptr<CWinRmSession> session, std::string resourceUri)
      : session_(std::move(session)), resourceUri_(std::move(resourceUri)) {}
  int32_t ExecQuery(const std::u16string& language, const std::u16string& query, int32_t,
                    std::shared_ptr<IWmiEnumObjects>* out) override {
    if (out) out->reset();
    std::string lang, wql;
    if (!WideToUtf8(language, &lang) || (lang != "WQL" && lang != "wql")) return WBEM_E_INVALID_QUERY_TYPE;
    if (!WideToUtf8(query, &wql) || wql.empty()) return WBEM_E_INVALID_QUERY;
    // Class objects (meta_class) are not known to be served over
    // WS-Management: such a query is not sent.
    if (AsksForClasses(wql)) return WBEM_E_NOT_SUPPORTED;
    auto e = std::make_shared<CWinRmEnum>(session_, resourceUri_, wql);
    const int32_t hr = e->Ask(g_enumerateWaitMs.load());
    if (hr < 0) return hr;
    if (out) *out = std::move(e);
    return WMI_S_OK;
  }
  // Class objects with their qualifiers are not asked over WS-Management.
  int32_t GetObject(const std::u16string&, int32_t, std::shared_ptr<IWmiObject>* out) override {
    if (out) out->reset();
    return WBEM_E_NOT_SUPPORTED;
  }

 private:
  std::shared_ptr<CWinRmSession> session_;
  std::string resourceUri_;
};

class CWinRmClient : public IWmiClient {
 public:
  int32_t ConnectServer(const WmiConnectTexts& texts, std::shared_ptr<IWmiServices>* services,
                        std::string* text) override {
    if (services) services->reset();
    std::string url;
    const int form = WinRmEndpointUrl(texts.host, &url);
    if (form == 1) {
      if (text) *text = kWinRmHttpRefusedText;
      return kWmiWinRmHttpRefusedCode;
    }
    if (form < 0) return WBEM_E_INVALID_PARAMETER;
    auto session = std::make_shared<CWinRmSession>(url, texts);
    // An authenticated Identify checks the listener, the certificate and the login.
    WinRmAnswer a;
    int32_t hr = session->Post(WinRmIdentifyEnvelope(), kIdentifyTimeoutMs, &a);
    if (hr == 0 && a.kind == WinRmAnswer::kFault) hr = FaultResult(a) < 0 ? FaultResult(a) : kWmiWinRmFaultCode;
    if (hr == 0 && a.kind != WinRmAnswer::kIdentify) hr = kWmiWinRmBadAnswerCode;
    if (hr != 0) return hr;
    if (services) *services = std::make_shared<CWinRmServices>(session, WinRmResourceUri(texts.wmiNamespace));
    return WMI_S_OK;
  }
  bool CanAskRemoteHosts() const override { return true; }
  bool UsesRpcEndpointMapper() const override { return false; }
  int PreCheckPort() const override { return kDefaultPort; }
  // A session asks one request at a time: each thread keeps its own.
  bool ConnectionsServeThreadsSideBySide() const override { return false; }
};

CWinRmClient g_client;

}  // namespace

int WinRmEndpointUrl(const std::string& host, std::string* url) {
  std::string rest = host;
  bool https = false;
  if (StartsWithNoCase(rest, "http://")) return 1;
  if (StartsWithNoCase(rest, "https://")) {
    https = true;
    rest = rest.substr(8);
    const size_t slash = rest.find('/');
    if (slash != std::string::npos) rest = rest.substr(0, slash);
  }
  if (rest.empty() || rest.size() > 255) return -1;
  std::string name = rest, port;
  if (rest.front() == '[') {
    const size_t close = rest.find(']');
    if (close == std::string::npos) return -1;
    name = rest.substr(1, close - 1);
    const std::string tail = rest.substr(close + 1);
    if (!tail.empty()) {
      if (tail[0] != ':' || !https) return -1;
      port = tail.substr(1);
    }
  } else if (https && std::count(rest.begin(), rest.end(), ':') == 1) {
    name = rest.substr(0, rest.find(':'));
    port = rest.substr(rest.find(':') + 1);
  }
  if (name.empty()) return -1;
  for (char c : name)
    if (!HostChar(c)) return -1;
  if (!port.empty()) {
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return -1;
    const int p = atoi(port.c_str());
    if (p < 1 || p > 65535) return -1;
  } else {
    port = std::to_string(kDefaultPort);
  }
  const bool v6 = name.find(':') != std::string::npos;
  if (url) *url = "https://" + (v6 ? "[" + name + "]" : name) + ":" + port + "/wsman";
  return 0;
}

IWmiClient* WinRmWmiClient() { return &g_client; }

void InstallWinRmWmiClient() { InstallWmiClient(&g_client); }

void SetWinRmEnumerateWaitMs(int64_t ms) { g_enumerateWaitMs.store(ms); }
