// CWebLogFilter: stands between civetweb's log lines and the process log.
// Counts TLS rejections (browsers that do not trust the certificate) and
// plain connections to the HTTPS port per client address and hour, writes
// them one by one, as an hourly summary or not at all (weblogtls), collapses
// repeats of other lines into one line a minute later, and keeps 24 hours of
// counts for the certificate status API. One per process (Instance); tests
// build their own with a line sink and a clock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

class CWebLogFilter {
 public:
  using LineSink = void (*)(void* user, const char* line);
  using ClockFn = int64_t (*)();  // Unix seconds

  enum Mode : int { kSummary = 0, kFull = 1, kOff = 2 };

  struct nv_tls_counters_t {
    long long rejectedHour = 0;
    long long rejected24h = 0;
    long long rejectingClients24h = 0;
    long long plain24h = 0;
  };

  // A null sink writes to the process log; a null clock reads the system time.
  CWebLogFilter(LineSink sink = nullptr, void* sinkUser = nullptr, ClockFn clock = nullptr);
  ~CWebLogFilter();
  CWebLogFilter(const CWebLogFilter&) = delete;
  CWebLogFilter& operator=(const CWebLogFilter&) = delete;

  static CWebLogFilter& Instance();

  void OnMessage(int level, const char* text, int64_t now);
  void SetMode(int mode);
  int Mode() const;
  void SetSelfSigned(int flag);
  std::string SelfSignedAdvice() const;
  void Start();
  void Stop();
  void Flush(int64_t now);
  nv_tls_counters_t Counters(int64_t now) const;
  std::string CountersJsonFields(int64_t now) const;
  // One tick of the filter thread: roll the hour, flush old repeats.
  void Tick(int64_t now);

 private:
  struct Repeat {
    int64_t firstSeen = 0;
    long long count = 0;
    uint64_t writtenAfter = 0;
    int level = 0;
    std::string client;
  };
  struct HourSlot {
    long long rejected = 0;
    long long plain = 0;
    int64_t hour = -1;
  };

  void Write(const std::string& line, bool count = true);
  void RollHour(int64_t now);
  void FlushRepeats(int64_t now, bool forced);
  void StoreHourInRing();
  void WriteHourSummary();
  void ResetHour();
  void ThreadMain();

  LineSink sink_;
  void* sinkUser_;
  ClockFn clock_;

  mutable std::mutex mu_;
  uint64_t written_ = 0;
  int mode_ = kSummary;
  int selfSigned_ = 0;
  int64_t hour_ = 0;
  long long rejected_ = 0;
  long long plain_ = 0;
  std::map<std::string, long long> rejectedBy_;
  std::map<std::string, long long> plainBy_;
  long long overLimit_ = 0;
  std::map<std::string, Repeat> repeats_;
  HourSlot ring_[24];
  std::map<std::string, int64_t> rejecting24h_;

  std::thread thread_;
  std::mutex threadMu_;
  std::condition_variable cv_;
  bool stop_ = false;
};

// The filter hook: CWebLogFilter::Instance().OnMessage with the current time.
void WebLogFilterEntry(int level, const char* text);

// The JSON object with the filter's counter fields inserted before its
// closing brace; unchanged without a filter or when it is not "{...}".
std::string TlsRejectionCountersJson(const std::string& object, const CWebLogFilter* filter,
                                     int64_t now);

// Client address as logged: its hex digits, "." and ":" in order, at most 64
// of them; "an unknown address" when none remain.
std::string ClientAddressText(const std::string& raw);
