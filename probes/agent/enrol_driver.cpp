// The enrolment driver's series, waits and sentences.
#include "probes/agent/enrol_driver.h"

#include <ctime>

namespace {

enum WaitMode { kNotWaiting = 0, kWaitRefused = 1, kWaitExpired = 2, kWaitUnusable = 3 };

constexpr int kWaitSeconds = 600;
constexpr int64_t kDefaultWindow = 86400;
constexpr int64_t kProgressEvery = 60;

std::string Endpoint(const EnrollSettings& s) { return s.address + ":" + std::to_string(s.port); }

class CEnrollDriver {
 public:
  explicit CEnrollDriver(const EnrollCallbacks& cb) : cb_(cb) {}

  int Run() {
    cb_.loadSettings(cb_.context, &settings_);
    if (settings_.usable) {
      StartAttempts();
    } else {
      Log("[agent] enrollment cannot start: " + settings_.reason);
      lastReason_ = settings_.reason;
      EnterWait(kWaitUnusable);
    }
    for (;;) {
      if (mode_ != kNotWaiting) {
        if (cb_.sleepSeconds(cb_.context, kWaitSeconds) != 0) return 0;
        EnrollSettings fresh;
        cb_.loadSettings(cb_.context, &fresh);
        if (mode_ == kWaitUnusable) {
          if (fresh.usable) {
            settings_ = fresh;
            mode_ = kNotWaiting;
            Log("[agent] norvand.cnf and ca.pem are usable now: enrolling");
            StartAttempts();
          } else if (fresh.reason != lastReason_) {
            Log("[agent] enrollment cannot start: " + fresh.reason);
            lastReason_ = fresh.reason;
          }
        } else if (fresh.usable && !fresh.secret.empty() && fresh.secret != seriesSecret_) {
          settings_ = fresh;
          mode_ = kNotWaiting;
          Log("[agent] norvand.cnf holds a new enrollment secret: enrolling again");
          StartAttempts();
        }
        continue;
      }
      ++attempts_;
      std::string reason;
      const int rc = cb_.enrollOnce(cb_.context, settings_, &reason);
      if (rc == 0) return 1;
      if (rc == 100) return -1;
      if (rc == 6) return 0;
      if (rc == 3 && reason.find("try again") == std::string::npos) {
        Log(EnrollFailureSentence(rc, settings_, reason));
        Log("[agent] " + EnrollHint(settings_));
        EnterWait(kWaitRefused);
        continue;
      }
      const int64_t now = cb_.now(cb_.context);
      if (now >= deadline_) {
        std::string line = EnrollFailureSentence(rc, settings_, reason);
        if (!reason.empty()) line += " (" + SanitizeLine(reason, 200) + ")";
        Log(line);
        Log("[agent] the enrollment secret expired at " + FormatLocalTime(deadline_) + ": " + EnrollHint(settings_));
        EnterWait(kWaitExpired);
        continue;
      }
      int64_t wait = deadline_ - now < backoff_ ? deadline_ - now : backoff_;
      if (wait < 1) wait = 1;
      if (!progressWritten_ || now - lastProgress_ >= kProgressEvery) {
        std::string line = EnrollFailureSentence(rc, settings_, reason) + " (";
        if (!reason.empty() && rc != 3) line += SanitizeLine(reason, 200) + "; ";
        line += "attempt " + std::to_string(attempts_);
        if (unreported_ > 0) line += ", " + std::to_string(unreported_) + " more since the previous line";
        line += "; the next attempt in " + std::to_string(wait) + " s; attempts continue until " +
                FormatLocalTime(deadline_) + ")";
        Log(line);
        progressWritten_ = true;
        lastProgress_ = now;
        unreported_ = 0;
      } else {
        ++unreported_;
      }
      if (cb_.sleepSeconds(cb_.context, static_cast<int>(wait)) != 0) return 0;
      backoff_ = backoff_ < 30 ? backoff_ * 2 : 60;
      EnrollSettings fresh;
      cb_.loadSettings(cb_.context, &fresh);
      if (fresh.usable) {
        const bool newSecret = fresh.secret != settings_.secret;
        settings_ = fresh;
        if (newSecret) {
          Log("[agent] norvand.cnf holds a new enrollment secret: enrolling again");
          StartAttempts();
        }
      }
    }
  }

 private:
  void Log(const std::string& line) {
    if (cb_.logLine) cb_.logLine(cb_.context, line);
  }

  void StartAttempts() {
    const int64_t now = cb_.now(cb_.context);
    deadline_ = settings_.expires > 0 ? settings_.expires : now + kDefaultWindow;
    backoff_ = 5;
    attempts_ = 0;
    unreported_ = 0;
    progressWritten_ = false;
    lastProgress_ = 0;
    seriesSecret_ = settings_.secret;
    Log("[agent] enrolling with " + Endpoint(settings_) + " as '" + SanitizeLine(settings_.name, 128) +
        "'... (the enrollment secret is tried until " + FormatLocalTime(deadline_) +
        (settings_.expires > 0 ? std::string(", when it expires")
                               : std::string(", 24 hours from this first attempt: norvand.cnf carries no enrollexpires")) +
        ")");
  }

  void EnterWait(WaitMode mode) {
    mode_ = mode;
    if (mode == kWaitUnusable)
      Log("[agent] waiting for a usable configuration: norvand.cnf and ca.pem are read again every 10 minutes "
          "(once both are complete the enrollment starts without a service restart)");
    else
      Log("[agent] waiting for a new configuration: norvand.cnf is read again every 10 minutes "
          "(a new enrollment secret starts a new enrollment without a service restart)");
  }

  const EnrollCallbacks& cb_;
  EnrollSettings settings_;
  int64_t deadline_ = 0;
  int64_t backoff_ = 5;
  int64_t attempts_ = 0;
  int64_t unreported_ = 0;
  int64_t lastProgress_ = 0;
  bool progressWritten_ = false;
  std::string seriesSecret_;
  std::string lastReason_;
  WaitMode mode_ = kNotWaiting;
};

}  // namespace

int RunEnrollDriver(const EnrollCallbacks* callbacks) {
  if (!callbacks || !callbacks->now || !callbacks->sleepSeconds || !callbacks->loadSettings ||
      !callbacks->enrollOnce)
    return -1;
  CEnrollDriver driver(*callbacks);
  return driver.Run();
}

std::string EnrollFailureSentence(int category, const EnrollSettings& s, const std::string& reason) {
  switch (category) {
    case 1:
      return "[agent] central unreachable at " + Endpoint(s) +
             " (TCP connect failed): check the central's gateway port and firewall";
    case 2:
      // The certificate chains, but this probe's clock puts it outside its
      // validity: the clock is the cause, not ca.pem.
      if (reason.find("this probe's clock") != std::string::npos)
        return "[agent] TLS handshake with " + Endpoint(s) + " failed: " + SanitizeLine(reason, 240);
      return "[agent] TLS handshake with " + Endpoint(s) +
             " failed: ca.pem may not match the central's gateway CA; copy the ca.pem from a fresh probe package";
    case 3:
      return "[agent] central refused the enrollment: " + SanitizeLine(reason, 240);
    case 4:
      return "[agent] the central at " + Endpoint(s) + " accepted the connection, but no enrollment answer arrived";
    default:
      return "[agent] the enrollment could not be attempted on this machine";
  }
}

std::string EnrollHint(const EnrollSettings& s) {
  return "download a new probe package from the central console and run its installer here (or copy its "
         "norvand.cnf and ca.pem into " +
         (s.dataFolder.empty() ? std::string("the probe's data folder") : s.dataFolder) + " and restart the service)";
}

std::string LinkFailureReason(int category, const std::string& reason) {
  std::string text = reason.empty() ? std::string("no reason given") : SanitizeLine(reason, 200);
  if (category == 3 && text.find("TLS handshake") == std::string::npos) text = "the TLS handshake failed: " + text;
  return text;
}

std::string SanitizeLine(const std::string& text, size_t maximum) {
  std::string out = text.substr(0, maximum);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) == 127) c = ' ';
  return out;
}

std::string FormatLocalTime(int64_t unixSeconds) {
  const time_t t = static_cast<time_t>(unixSeconds);
  struct tm local;
  char text[64];
  if (!localtime_r(&t, &local) || strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0)
    return "an unknown time";
  return text;
}
