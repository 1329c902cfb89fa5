// The web log filter: classification, per-hour counting, de-duplication of
// civetweb's log lines, the hourly summaries and the 24-hour counters; plus
// CWebServer::SetLogCallback, which installs the filter in the message path.
#include "web/server/web_log_filter.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "service/log/log.h"
#include "service/text/json_text.h"
#include "web/server/web_server.h"

namespace {

constexpr char kCivetPrefix[] = "web server: ";
constexpr size_t kCivetPrefixLen = sizeof(kCivetPrefix) - 1;
constexpr size_t kMaxAddresses = 256;
constexpr size_t kMaxRepeats = 32;

const char* const kRejectionPhrases[] = {
    "alert certificate unknown", "alert bad certificate",     "alert unknown ca",
    "alert certificate expired", "alert certificate revoked", "alert decrypt error"};
const char* const kPlainPhrases[] = {"wrong version number", "http request",    "unknown protocol",
                                     "unexpected eof",       "ssl3_get_record", "short read"};

int64_t SystemClock() { return static_cast<int64_t>(time(nullptr)); }

void LogSink(void*, const char* line) { LogPrintf("%s\n", line); }

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  if (n < 0) return std::string();
  return std::string(buf, std::min(static_cast<size_t>(n), sizeof(buf) - 1));
}

const char* Plural(long long n) { return n == 1 ? "" : "s"; }
const char* WereWas(long long n) { return n == 1 ? "was" : "were"; }

bool ContainsAny(const std::string& text, const char* const* phrases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (text.find(phrases[i]) != std::string::npos) return true;
  }
  return false;
}

// Digits (at most 18) followed at once by the notice text, with a count > 0.
long long ForwardingNoticeCount(const std::string& body) {
  static const char kNotice[] = " further message(s) were not written to this log";
  size_t d = 0;
  while (d < body.size() && d < 19 && isdigit(static_cast<unsigned char>(body[d]))) ++d;
  if (d == 0 || d > 18) return 0;
  if (body.compare(d, sizeof(kNotice) - 1, kNotice) != 0) return 0;
  return std::stoll(body.substr(0, d));
}

void CountAddress(std::map<std::string, long long>* m, const std::string& addr) {
  auto it = m->find(addr);
  if (it != m->end()) ++it->second;
  else if (m->size() < kMaxAddresses) (*m)[addr] = 1;
}


}  // namespace

std::string ClientAddressText(const std::string& raw) {
  std::string out;
  for (unsigned char c : raw) {
    if (out.size() >= 64) break;
    if (isxdigit(c) || c == '.' || c == ':') out += static_cast<char>(c);
  }
  return out.empty() ? "an unknown address" : out;
}

CWebLogFilter::CWebLogFilter(LineSink sink, void* sinkUser, ClockFn clock)
    : sink_(sink ? sink : LogSink), sinkUser_(sinkUser), clock_(clock ? clock : SystemClock) {}

CWebLogFilter::~CWebLogFilter() { Stop(); }

CWebLogFilter& CWebLogFilter::Instance() {
  static CWebLogFilter filter;
  return filter;
}

void WebLogFilterEntry(int level, const char* text) {
  CWebLogFilter& f = CWebLogFilter::Instance();
  f.OnMessage(level, text, SystemClock());
}

WebMessageFn CWebServer::SetLogCallback() {
  WebMessageFn previous = SetWebFilterHook(WebLogFilterEntry);
  message_ = WebServerMessageRoute;
  return previous;
}

void CWebLogFilter::Write(const std::string& line, bool count) {
  sink_(sinkUser_, line.c_str());
  if (count) ++written_;
}

void CWebLogFilter::SetMode(int mode) {
  std::lock_guard<std::mutex> lock(mu_);
  mode_ = (mode == kFull || mode == kOff) ? mode : kSummary;
}

int CWebLogFilter::Mode() const {
  std::lock_guard<std::mutex> lock(mu_);
  return mode_;
}

void CWebLogFilter::SetSelfSigned(int flag) {
  std::lock_guard<std::mutex> lock(mu_);
  selfSigned_ = flag;
}

std::string CWebLogFilter::SelfSignedAdvice() const {
  std::string s =
      "[web] the HTTPS certificate is self-signed: browsers warn until a CA-issued certificate is "
      "installed or this one is imported on the administrators' computers; ";
  switch (Mode()) {
    case kFull: return s + "client rejections are logged one by one (weblogtls = full)";
    case kOff: return s + "client rejections are counted, not logged (weblogtls = off)";
    default: return s + "client rejections are summarised hourly, not logged one by one";
  }
}

void CWebLogFilter::OnMessage(int level, const char* text, int64_t now) {
  if (!text) return;
  std::lock_guard<std::mutex> lock(mu_);
  RollHour(now);
  FlushRepeats(now, false);
  const char* prefix = level == 103 ? "ERROR: " : "";
  std::string whole = text;
  std::string line = std::string("[web] ") + prefix + whole;
  if (whole.compare(0, kCivetPrefixLen, kCivetPrefix) != 0) {
    Write(line);
    return;
  }
  std::string body = whole.substr(kCivetPrefixLen);
  std::string client;
  if (body.compare(0, 8, "[client ") == 0) {
    size_t close = body.find(']', 8);
    if (close != std::string::npos) {
      client = body.substr(8, close - 8);
      size_t start = close + 1;
      if (start < body.size() && body[start] == ' ') ++start;
      body = body.substr(start);
    }
  }
  bool haveClient = !client.empty() || whole.compare(kCivetPrefixLen, 8, "[client ") == 0;

  if (long long n = ForwardingNoticeCount(body); n > 0) {
    overLimit_ += n;
    if (mode_ == kFull) Write(line);
    return;
  }

  std::string lower = body;
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  bool rejection = ContainsAny(lower, kRejectionPhrases, std::size(kRejectionPhrases));
  bool plain = !rejection && ContainsAny(lower, kPlainPhrases, std::size(kPlainPhrases));
  if (rejection || plain) {
    if (rejection) ++rejected_;
    else ++plain_;
    if (haveClient) {
      std::string addr = ClientAddressText(client);
      CountAddress(rejection ? &rejectedBy_ : &plainBy_, addr);
      if (rejection) {
        bool known = rejecting24h_.count(addr) != 0;
        if (rejecting24h_.size() >= kMaxAddresses && !known) {
          for (auto it = rejecting24h_.begin(); it != rejecting24h_.end();) {
            if (it->second <= hour_ - 24) it = rejecting24h_.erase(it);
            else ++it;
          }
        }
        if (rejecting24h_.size() <= kMaxAddresses - 1 || known) rejecting24h_[addr] = hour_;
      }
    }
    if (mode_ == kFull) Write(line);
    return;
  }

  if (mode_ == kFull) {
    Write(line);
    return;
  }
  auto it = repeats_.find(body);
  if (it != repeats_.end()) {
    ++it->second.count;
    return;
  }
  Write(line);
  if (repeats_.size() < kMaxRepeats) {
    Repeat r;
    r.firstSeen = now;
    r.writtenAfter = written_;
    r.level = level;
    r.client = client;
    repeats_.emplace(body, std::move(r));
  }
}

void CWebLogFilter::FlushRepeats(int64_t now, bool forced) {
  for (auto it = repeats_.begin(); it != repeats_.end();) {
    const Repeat& r = it->second;
    if (!forced && now - r.firstSeen < 60) {
      ++it;
      continue;
    }
    if (r.count > 0) {
      std::string tail = Format("%lld time%s in the last minute", r.count, Plural(r.count));
      if (written_ == r.writtenAfter) {
        Write("[web] the previous line repeated " + tail);
      } else {
        std::string body = it->first.size() > 160 ? it->first.substr(0, 160) + "..." : it->first;
        Write("[web] the line \"web server: " + body + "\" repeated " + tail);
      }
    }
    it = repeats_.erase(it);
  }
}

void CWebLogFilter::RollHour(int64_t now) {
  int64_t h = now / 3600;
  if (hour_ == 0) {
    hour_ = h;
    return;
  }
  if (h == hour_) return;
  StoreHourInRing();
  WriteHourSummary();
  ResetHour();
  hour_ = h;
}

void CWebLogFilter::StoreHourInRing() {
  if (hour_ <= 0) return;
  HourSlot& slot = ring_[hour_ % 24];
  if (slot.hour == hour_) {
    slot.rejected += rejected_;
    slot.plain += plain_;
  } else {
    slot.hour = hour_;
    slot.rejected = rejected_;
    slot.plain = plain_;
  }
}

void CWebLogFilter::WriteHourSummary() {
  if (mode_ == kSummary) {
    if (rejected_ > 0) {
      std::string s =
          rejectedBy_.empty()
              ? Format("[web] %lld TLS connection%s ", rejected_, Plural(rejected_))
              : Format("[web] %lld TLS connection%s from %d client address(es) ", rejected_,
                       Plural(rejected_), static_cast<int>(rejectedBy_.size()));
      s += WereWas(rejected_);
      s += " closed by the client because it does not trust this server's certificate ";
      s += selfSigned_
               ? "(self-signed: install a CA-issued certificate in the HTTPS Certificate dialog, "
                 "or import this one on the administrators' computers)"
               : "(the certificate is not self-signed: check that it names the address the "
                 "browsers use, that it has not expired, and that its chain is complete)";
      Write(s);
    }
    if (plain_ > 0) {
      std::string s = Format("[web] %lld connection%s to the HTTPS port %s not TLS (plain HTTP, a "
                             "scanner or a health check)",
                             plain_, Plural(plain_), WereWas(plain_));
      if (!plainBy_.empty()) {
        std::vector<std::pair<std::string, long long>> v(plainBy_.begin(), plainBy_.end());
        std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
          return a.second != b.second ? a.second > b.second : a.first < b.first;
        });
        s += Format(", from %d client address(es): ", static_cast<int>(plainBy_.size()));
        for (size_t i = 0; i < v.size() && i < 3; ++i) {
          if (i) s += ", ";
          s += v[i].first + Format(" (%lld)", v[i].second);
        }
      }
      Write(s, false);
    }
  }
  if (mode_ != kFull && overLimit_ > 0) {
    Write(Format("[web] %lld further web server message(s) were over the web server's forwarding "
                 "limit (10 a minute) and were neither classified nor logged",
                 overLimit_));
  }
}

void CWebLogFilter::ResetHour() {
  rejected_ = 0;
  plain_ = 0;
  rejectedBy_.clear();
  plainBy_.clear();
  overLimit_ = 0;
}

void CWebLogFilter::Tick(int64_t now) {
  std::lock_guard<std::mutex> lock(mu_);
  RollHour(now);
  FlushRepeats(now, false);
}

void CWebLogFilter::Flush(int64_t now) {
  std::lock_guard<std::mutex> lock(mu_);
  RollHour(now);
  FlushRepeats(now, true);
  StoreHourInRing();
  WriteHourSummary();
  ResetHour();
}

CWebLogFilter::nv_tls_counters_t CWebLogFilter::Counters(int64_t now) const {
  std::lock_guard<std::mutex> lock(mu_);
  nv_tls_counters_t c;
  int64_t h = now / 3600;
  auto inDay = [h](int64_t x) { return x >= h - 23 && x <= h; };
  if (hour_ == h) c.rejectedHour += rejected_;
  if (hour_ > 0 && inDay(hour_)) {
    c.rejected24h += rejected_;
    c.plain24h += plain_;
  }
  for (const HourSlot& s : ring_) {
    if (s.hour == h) c.rejectedHour += s.rejected;
    if (s.hour > 0 && inDay(s.hour)) {
      c.rejected24h += s.rejected;
      c.plain24h += s.plain;
    }
  }
  for (const auto& [addr, hour] : rejecting24h_) {
    if (inDay(hour)) ++c.rejectingClients24h;
  }
  return c;
}

std::string CWebLogFilter::CountersJsonFields(int64_t now) const {
  nv_tls_counters_t c = Counters(now);
  std::string note;
  if (c.rejected24h > 0) {
    note = c.rejectingClients24h > 0
               ? Format("Browsers rejected this certificate %lld time%s in the last 24 hours (from "
                        "%lld client address%s).",
                        c.rejected24h, Plural(c.rejected24h), c.rejectingClients24h,
                        c.rejectingClients24h == 1 ? "" : "es")
               : Format("Browsers rejected this certificate %lld time%s in the last 24 hours.",
                        c.rejected24h, Plural(c.rejected24h));
  }
  return Format(",\"tls_rejected_hour\":%lld,\"tls_rejected_24h\":%lld,"
                "\"tls_rejected_clients_24h\":%lld,\"tls_nontls_24h\":%lld,\"tls_rejected_note\":",
                c.rejectedHour, c.rejected24h, c.rejectingClients24h, c.plain24h) +
         JsonQuote(note);
}

std::string TlsRejectionCountersJson(const std::string& object, const CWebLogFilter* filter,
                                     int64_t now) {
  if (!filter || object.size() < 2 || object.front() != '{' || object.back() != '}') return object;
  std::string fields = filter->CountersJsonFields(now);
  // An object without members takes the fields without their leading comma.
  if (object.find_first_not_of(" \t\r\n", 1) == object.size() - 1) {
    return "{" + fields.substr(1) + "}";
  }
  return object.substr(0, object.size() - 1) + fields + "}";
}

void CWebLogFilter::Start() {
  std::lock_guard<std::mutex> lock(threadMu_);
  if (thread_.joinable()) return;
  stop_ = false;
  thread_ = std::thread([this] { ThreadMain(); });
}

void CWebLogFilter::Stop() {
  {
    std::lock_guard<std::mutex> lock(threadMu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void CWebLogFilter::ThreadMain() {
  std::unique_lock<std::mutex> lock(threadMu_);
  while (!stop_) {
    cv_.wait_for(lock, std::chrono::seconds(5), [this] { return stop_; });
    if (stop_) break;
    lock.unlock();
    Tick(clock_());
    lock.lock();
  }
}
