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
  // Called on the reader thread when it begins and before it ends (the
  // service registers its threads with the crash reporter). Set before Open.
  void SetThreadHooks(std::function<void()> begin, std::function<void()> end) {
    threadBegin_ = std::move(begin);
    threadEnd_ = std::move(end);
  }
  // Ends the reader thread (within about a quarter second) and closes.
  void Close();
  bool IsOpen() const { return thread_.joinable(); }

 private:
  void ReadLoop();

  void* journal_ = nullptr;
  JournalEntryFn onEntry_;
  std::function<void()> threadBegin_;
  std::function<void()> threadEnd_;
  std::string channel_;
  std::atomic<int32_t> running_{0};
  std::thread thread_;
};
