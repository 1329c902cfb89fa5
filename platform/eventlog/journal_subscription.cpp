// The journal reader over sd_journal.
#include "platform/eventlog/journal_subscription.h"

#include <systemd/sd-journal.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/eventlog/journal_entry_xml.h"

namespace {

sd_journal* J(void* p) { return static_cast<sd_journal*>(p); }

const char* const kKeptFields[] = {"MESSAGE", "PRIORITY", "SYSLOG_IDENTIFIER", "MESSAGE_ID", "_HOSTNAME", "_PID",
                                   "_SYSTEMD_UNIT"};

}  // namespace

JournalSubscription::~JournalSubscription() { Close(); }

int JournalSubscription::Open(const std::string& channel, bool fromOldest, JournalEntryFn onEntry) {
  if (journal_ != nullptr) return EALREADY;
  sd_journal* j = nullptr;
  const char* dir = getenv("NORVANE_JOURNAL_DIR");
  int rc = (dir != nullptr && *dir != '\0') ? sd_journal_open_directory(&j, dir, 0)
                                            : sd_journal_open(&j, SD_JOURNAL_LOCAL_ONLY);
  if (rc >= 0 && channel != "System") {
    std::string unit = channel;
    if (unit.find('.') == std::string::npos) unit += ".service";
    const std::string match = "_SYSTEMD_UNIT=" + unit;
    rc = sd_journal_add_match(j, match.data(), match.size());
  }
  if (rc >= 0) rc = fromOldest ? sd_journal_seek_head(j) : sd_journal_seek_tail(j);
  // After the tail, one step back: the next entry read is the first new one.
  if (rc >= 0 && !fromOldest) rc = sd_journal_previous(j) < 0 ? -EIO : 0;
  // A folder with nothing readable in it opens "successfully" empty; a
  // journal that cannot be waited on cannot deliver new entries either.
  if (rc >= 0) rc = sd_journal_get_fd(j);
  if (rc < 0) {
    if (j != nullptr) sd_journal_close(j);
    return -rc;
  }
  journal_ = j;
  channel_ = channel;
  onEntry_ = std::move(onEntry);
  running_.store(1);
  thread_ = std::thread([this] { ReadLoop(); });
  return 0;
}

void JournalSubscription::Close() {
  running_.store(0);
  if (thread_.joinable()) thread_.join();
  if (journal_ != nullptr) sd_journal_close(J(journal_));
  journal_ = nullptr;
}

void JournalSubscription::ReadLoop() {
  if (threadBegin_) threadBegin_();
  sd_journal* j = J(journal_);
  while (running_.load()) {
    const int r = sd_journal_next(j);
    if (r <= 0) {
      // Nothing new (or a file being rotated): wait a slice for more; a
      // wait that fails at once still takes its slice.
      if (sd_journal_wait(j, 250000) < 0) std::this_thread::sleep_for(std::chrono::milliseconds(250));
      continue;
    }
    std::map<std::string, std::string> fields;
    for (const char* name : kKeptFields) {
      const void* data = nullptr;
      size_t length = 0;
      if (sd_journal_get_data(j, name, &data, &length) < 0) continue;
      const size_t prefix = strlen(name) + 1;
      if (length < prefix) continue;
      fields[name].assign(static_cast<const char*>(data) + prefix, length - prefix);
    }
    uint64_t usec = 0;
    sd_journal_get_realtime_usec(j, &usec);
    const std::string xml = JournalEntryXml(fields, usec, channel_);
    auto it = fields.find("MESSAGE");
    onEntry_(xml, it == fields.end() ? std::string() : it->second);
  }
  if (threadEnd_) threadEnd_();
}
