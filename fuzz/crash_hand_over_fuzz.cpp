// Fuzz target: what the crash hand-over reads from outside, from arbitrary
// bytes. The first byte picks the reader: a crash registration record (one
// that decodes encodes back to the same bytes), a /proc stat text, or
// journal fields "NAME=value" one a line judged as systemd-coredump's entry
// (one that matches names the record's pid and program) and turned into
// backtrace text (never a control byte but tab and line feed), and the
// three exit texts of the service manager (a crash always has a crash
// signal).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "service/crash/crash_registration.h"
#include "werhelper/coredump_entry.h"
#include "werhelper/exit_facts.h"

namespace {

CoredumpFields Fields(const std::string& text) {
  CoredumpFields f;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    const size_t eq = line.find('=');
    if (eq != std::string::npos) f[line.substr(0, eq)] = line.substr(eq + 1);
    at = end + 1;
  }
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      CrashWerRegistration r;
      std::string why;
      if (DecodeCrashRegistration(text, &r, &why) == 0 && EncodeCrashRegistration(r) != text) abort();
      break;
    }
    case 1: {
      uint64_t t = 0;
      ParseStatStartTime(text, &t);
      break;
    }
    case 2: {
      CrashWerRegistration r;
      r.pid = 4242;
      r.programPath = "/opt/nv/norvand";
      const CoredumpFields f = Fields(text);
      if (CoredumpEntryMatches(f, r, 999, 0, nullptr) &&
          (f.at("COREDUMP_PID") != "4242" || f.at("COREDUMP_EXE") != r.programPath)) {
        abort();
      }
      CoredumpCrashTime(f);
      const std::string trace = CoredumpBacktraceText(&f, CoredumpSignal(f));
      for (unsigned char c : trace) {
        if ((c < 32 && c != '\t' && c != '\n') || c == 127) abort();
      }
      break;
    }
    default: {
      const size_t a = text.find('\n');
      const size_t b = a == std::string::npos ? a : text.find('\n', a + 1);
      const std::string code = a == std::string::npos ? "" : text.substr(a + 1, b - a - 1);
      const std::string status = b == std::string::npos ? "" : text.substr(b + 1);
      const nv_service_exit_t e = JudgeServiceExit(text.substr(0, a), code, status);
      if (e.crash && !IsCrashSignal(e.signal)) abort();
      for (unsigned char c : e.summary) {
        if (c < 32 || c == 127) abort();
      }
    }
  }
  return 0;
}
