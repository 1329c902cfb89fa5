// The probe's enrolment driver: the series of enrolment attempts with one
// secret until it succeeds, expires, is refused or the service stops, the
// waits in which norvand.cnf and ca.pem are read again, and the sentences
// that tell the administrator what is wrong. Time, sleep, the settings and
// the attempt itself come in through callbacks, so the driver is the same
// in tests. Not the exchange with the central (EnrollWithCentral) nor the
// identity files (agent_identity.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One snapshot of what enrolment needs.
struct EnrollSettings {
  bool usable = false;
  std::string reason;  // why not usable
  std::string address;
  int port = 0;
  std::string secret;
  int64_t expires = 0;  // Unix seconds, 0 = not given
  std::string name;
  std::string dataFolder;
  std::vector<uint8_t> caPin;  // 32 bytes, empty when none
};

// What the driver is given. Every operation but logLine is required.
struct EnrollCallbacks {
  void* context = nullptr;
  int64_t (*now)(void* context) = nullptr;
  // Non-zero when the stop flag was set during the sleep.
  int (*sleepSeconds)(void* context, int seconds) = nullptr;
  void (*loadSettings)(void* context, EnrollSettings* out) = nullptr;
  // 0 enrolled and stored; 1 to 6 the failure categories of EnrollWithCentral;
  // 100 enrolled but not stored.
  int (*enrollOnce)(void* context, const EnrollSettings& settings, std::string* reason) = nullptr;
  void (*logLine)(void* context, const std::string& line) = nullptr;
};

// 1 enrolled, 0 stopped, -1 a callback missing or the identity not stored.
int RunEnrollDriver(const EnrollCallbacks* callbacks);

std::string EnrollFailureSentence(int category, const EnrollSettings& settings, const std::string& reason);
std::string EnrollHint(const EnrollSettings& settings);
// The reason of a failed data connection (ConnectProbeLink's category).
std::string LinkFailureReason(int category, const std::string& reason);
// The first maximum bytes, control bytes and 127 as spaces.
std::string SanitizeLine(const std::string& text, size_t maximum);
// Local "%Y-%m-%d %H:%M:%S", or "an unknown time".
std::string FormatLocalTime(int64_t unixSeconds);
