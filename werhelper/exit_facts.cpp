// The service manager's exit facts and the crash signals.
#include "werhelper/exit_facts.h"

#include <csignal>
#include <cstdlib>

namespace {

struct nv_signal_name_t {
  int sig;
  const char* name;
};

const nv_signal_name_t kCrashSignals[] = {{SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"},   {SIGILL, "SIGILL"},
                                          {SIGFPE, "SIGFPE"},   {SIGABRT, "SIGABRT"}, {SIGTRAP, "SIGTRAP"},
                                          {SIGSYS, "SIGSYS"}};

}  // namespace

bool IsCrashSignal(int sig) {
  for (const nv_signal_name_t& s : kCrashSignals) {
    if (s.sig == sig) return true;
  }
  return false;
}

std::string CrashSignalName(int sig) {
  for (const nv_signal_name_t& s : kCrashSignals) {
    if (s.sig == sig) return s.name;
  }
  return "signal " + std::to_string(sig);
}

int CrashSignalFromText(const std::string& text) {
  if (text.empty() || text.size() > 10) return 0;
  if (text.find_first_not_of("0123456789") == std::string::npos) {
    // ten digits can pass an int: read as a wider number, no exception
    const long long n = std::strtoll(text.c_str(), nullptr, 10);
    return n <= 64 && IsCrashSignal(static_cast<int>(n)) ? static_cast<int>(n) : 0;
  }
  for (const nv_signal_name_t& s : kCrashSignals) {
    if (text == s.name || text == s.name + 3) return s.sig;
  }
  return 0;
}

std::string PrintableText(const std::string& text, size_t maxBytes) {
  std::string out;
  for (unsigned char c : text) {
    if (out.size() >= maxBytes) break;
    out += (c < 32 || c == 127) ? '?' : static_cast<char>(c);
  }
  return out;
}

nv_service_exit_t JudgeServiceExit(const std::string& serviceResult, const std::string& exitCode,
                                   const std::string& exitStatus) {
  nv_service_exit_t e;
  e.summary = "SERVICE_RESULT=" + PrintableText(serviceResult, 32) + ", EXIT_CODE=" + PrintableText(exitCode, 32) +
              ", EXIT_STATUS=" + PrintableText(exitStatus, 32);
  const bool byResult = serviceResult == "core-dump" || serviceResult == "signal";
  const bool byCode = exitCode == "dumped" || exitCode == "killed";
  const int sig = CrashSignalFromText(exitStatus);
  if (byResult && byCode && sig != 0) {
    e.crash = true;
    e.signal = sig;
  }
  return e;
}
