// JournalSubscription: the system journal read as an event channel, in
// place of an Event Log subscription. One reader thread per subscription
// hands every entry to a callback in the rendered event XML shape (values
// XML-escaped) together with its formatted message. The channel "System" is
// the whole local journal; another name is the entries of that systemd unit
// (".service" added to a name without a dot). The environment variable
// NORVANE_JOURNAL_DIR names a journal folder to read instead of the
// system's (for tests). Not the event fields (the receiver reads the XML).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>

// The rendered XML of an entry and its MESSAGE field.
using JournalEntryFn = std::function<void(const std::string& xml, const std::string& message)>;

class JournalSubscription {
 public:
  JournalSubscription() = default;
  ~JournalSubscription();
  JournalSubscription(const JournalSubscription&) = delete;
  JournalSubscription& operator=(const JournalSubscription&) = delete;

  // Opens the journal and starts the reader at the oldest entry or after the
  // newest. 0, or the errno value of the failed open (the subscription stays
  // closed). Opening an open subscription answers EALREADY.
  int Open(const std::string& channel, bool fromOldest, JournalEntryFn onEntry);
  // Ends the reader thread (within about a quarter second) and closes.
  void Close();
  bool IsOpen() const { return thread_.joinable(); }

 private:
  void ReadLoop();

  void* journal_ = nullptr;
  JournalEntryFn onEntry_;
  std::string channel_;
  std::atomic<int32_t> running_{0};
  std::thread thread_;
};

// The event level of a journal PRIORITY: 0-2 critical (1), 3 error (2),
// 4 warning (3), 5-6 information (4), 7 verbose (5); none or unreadable 4.
int JournalLevel(const std::string& priority);
// One entry's fields (name to value) and its time in microseconds since
// 1970 as event XML: Provider = SYSLOG_IDENTIFIER, EventID = MESSAGE_ID,
// Level, TimeCreated, Channel, Computer = _HOSTNAME, and the event data
// MESSAGE, _PID and _SYSTEMD_UNIT.
std::string JournalEntryXml(const std::map<std::string, std::string>& fields, uint64_t realtimeUsec,
                            const std::string& channel);
// The five XML entities for & < > " and '.
std::string XmlEscape(const std::string& text);
