// A damaged events file as an open of the event store finds it: arbitrary
// bytes (the fuzzer's changes to a small whole file) read back, by event id
// or by time and id, and past what does not read, into a new file of the
// store. The promises:
// nothing crashes or hangs (every skip moves forward), the count given is
// what the new file holds, and nothing is written to the damaged file.
#include <sqlite3.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "telemetry/event_store_part.h"

namespace {

std::string Scratch() {
  static std::string dir = [] {
    char name[] = "/tmp/nv-fuzz-salvage-XXXXXX";
    const char* made = mkdtemp(name);
    if (!made) abort();
    return std::string(made);
  }();
  return dir;
}

void Remove(const std::string& file) {
  for (const char* end : {"", "-wal", "-shm", "-journal"}) unlink((file + end).c_str());
}

std::string ReadAll(const std::string& file) {
  std::string bytes;
  if (FILE* f = fopen(file.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    fclose(f);
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string damaged = Scratch() + "/events-1.db.damaged";
  const std::string fresh = Scratch() + "/events-1.db";
  Remove(damaged);
  Remove(fresh);
  if (FILE* f = fopen(damaged.c_str(), "wb")) {
    if (size > 0 && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
  }
  CEventStorePart part;
  if (part.Open(fresh, 256) != 0 || !part.TakesWrites()) abort();
  int64_t copied = 0;
  {
    std::lock_guard<std::mutex> lock(part.Lock());
    std::string reason;
    copied = part.TakeBackRows(damaged, &reason);
    if (copied < 0 && reason.empty()) abort();
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(part.Db(), "SELECT COUNT(*) FROM nv_event", -1, &st, nullptr) != SQLITE_OK) abort();
    if (sqlite3_step(st) != SQLITE_ROW) abort();
    const int64_t held = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    if (held != (copied < 0 ? 0 : copied)) abort();
  }
  part.Close();
  if (ReadAll(damaged) != std::string(reinterpret_cast<const char*>(data), size)) abort();
  return 0;
}
