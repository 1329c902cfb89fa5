// Bounded look-up of a journal entry over sd_journal.
#include "platform/eventlog/journal_lookup.h"

#include <systemd/sd-journal.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Owner of an open journal.
class CJournal {
 public:
  CJournal() = default;
  ~CJournal() {
    if (j_ != nullptr) sd_journal_close(j_);
  }
  CJournal(const CJournal&) = delete;
  CJournal& operator=(const CJournal&) = delete;
  sd_journal** Out() { return &j_; }
  sd_journal* Get() const { return j_; }

 private:
  sd_journal* j_ = nullptr;
};

int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

int FindJournalEntry(const std::vector<std::string>& matches, const std::vector<std::string>& fieldNames,
                     size_t maxValue, int waitMs, const std::function<bool(const JournalFields&)>& accept,
                     std::string* reason) {
  CJournal journal;
  const char* dir = getenv("NORVANE_JOURNAL_DIR");
  int rc = (dir != nullptr && *dir != '\0') ? sd_journal_open_directory(journal.Out(), dir, 0)
                                            : sd_journal_open(journal.Out(), SD_JOURNAL_LOCAL_ONLY);
  sd_journal* j = journal.Get();
  for (size_t i = 0; rc >= 0 && i < matches.size(); ++i) {
    rc = sd_journal_add_match(j, matches[i].data(), matches[i].size());
  }
  // Values above the threshold are not read past it: a cut, not a failure.
  if (rc >= 0) rc = sd_journal_set_data_threshold(j, maxValue + 64);
  if (rc >= 0) rc = sd_journal_seek_head(j);
  if (rc < 0) {
    if (reason) *reason = std::string("the journal could not be opened: ") + strerror(-rc);
    return -1;
  }
  const int64_t deadline = NowMs() + (waitMs > 0 ? waitMs : 0);
  for (;;) {
    const int r = sd_journal_next(j);
    if (r < 0) {
      if (reason) *reason = std::string("the journal could not be read: ") + strerror(-r);
      return -1;
    }
    if (r == 0) {
      const int64_t left = deadline - NowMs();
      if (left <= 0) return 0;
      // A wait that fails at once still lets the time run out in slices.
      if (sd_journal_wait(j, static_cast<uint64_t>(left) * 1000) < 0) {
        const timespec slice = {0, 100 * 1000000L};
        nanosleep(&slice, nullptr);
      }
      continue;
    }
    JournalFields fields;
    for (const std::string& name : fieldNames) {
      const void* data = nullptr;
      size_t length = 0;
      if (sd_journal_get_data(j, name.c_str(), &data, &length) < 0) continue;
      const size_t prefix = name.size() + 1;
      if (length < prefix) continue;
      size_t n = length - prefix;
      if (n > maxValue) n = maxValue;
      fields[name].assign(static_cast<const char*>(data) + prefix, n);
    }
    uint64_t usec = 0;
    if (sd_journal_get_realtime_usec(j, &usec) >= 0) fields["__REALTIME_TIMESTAMP"] = std::to_string(usec);
    if (accept(fields)) return 1;
  }
}
