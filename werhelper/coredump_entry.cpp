// Trust and use of systemd-coredump's journal entry.
#include "werhelper/coredump_entry.h"

#include "service/crash/crash_registration.h"
#include "werhelper/exit_facts.h"

namespace {

const std::string* Field(const CoredumpFields& fields, const char* name) {
  auto it = fields.find(name);
  return it == fields.end() ? nullptr : &it->second;
}

// A decimal number of at most 19 digits; -1 for anything else.
int64_t Decimal(const std::string* text) {
  if (text == nullptr || text->empty() || text->size() > 19) return -1;
  int64_t v = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

bool CoredumpEntryMatches(const CoredumpFields& fields, const CrashWerRegistration& record, int64_t coredumpUid,
                          int expectedSignal, std::string* why) {
  auto no = [&](const char* text) {
    if (why) *why = text;
    return false;
  };
  const std::string* id = Field(fields, "MESSAGE_ID");
  if (id == nullptr || *id != kCoredumpMessageId) return no("it is not a core dump entry");
  const std::string* unit = Field(fields, "_SYSTEMD_UNIT");
  if (unit == nullptr || !StartsWith(*unit, "systemd-coredump@") || !EndsWith(*unit, ".service") ||
      unit->size() <= 25) {
    return no("it was not written by systemd-coredump's own unit");
  }
  const int64_t uid = Decimal(Field(fields, "_UID"));
  if (uid < 0 || (uid != 0 && uid != coredumpUid)) return no("it was not written by root or systemd-coredump");
  if (Decimal(Field(fields, "COREDUMP_PID")) != static_cast<int64_t>(record.pid)) {
    return no("it is about another process");
  }
  const std::string* exe = Field(fields, "COREDUMP_EXE");
  if (exe == nullptr || *exe != record.programPath) return no("it is about another program");
  if (expectedSignal != 0 && CoredumpSignal(fields) != expectedSignal) return no("it names another signal");
  return true;
}

int CoredumpSignal(const CoredumpFields& fields) {
  const int64_t sig = Decimal(Field(fields, "COREDUMP_SIGNAL"));
  return (sig > 0 && sig < 128 && IsCrashSignal(static_cast<int>(sig))) ? static_cast<int>(sig) : 0;
}

int64_t CoredumpCrashTime(const CoredumpFields& fields) {
  for (const char* name : {"COREDUMP_TIMESTAMP", "__REALTIME_TIMESTAMP"}) {
    const int64_t usec = Decimal(Field(fields, name));
    if (usec > 0) return usec / 1000000;
  }
  return 0;
}

std::string CoredumpBacktraceText(const CoredumpFields* fields, int sig) {
  std::string out = CrashSignalName(sig) + " (" + std::to_string(sig) + "), from the system's core handler\n";
  const std::string* message = fields ? Field(*fields, "MESSAGE") : nullptr;
  if (message == nullptr || message->find_first_not_of(" \t\r\n") == std::string::npos) {
    return out + "no stack trace: the system's core handler recorded none\n";
  }
  for (size_t i = 0; i < message->size() && i < kCoredumpMaxField; ++i) {
    const unsigned char c = static_cast<unsigned char>((*message)[i]);
    out += (c < 32 && c != '\t' && c != '\n') || c == 127 ? ' ' : static_cast<char>(c);
  }
  if (out.back() != '\n') out += '\n';
  return out;
}
