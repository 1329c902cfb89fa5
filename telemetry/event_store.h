// CEventStore: the store of received events (syslog, traps, journal) in
// events.db. Until it is built, a stand-in that opens nothing.
#pragma once

class CEventStore {
 public:
  CEventStore() = default;
  CEventStore(const CEventStore&) = delete;
  CEventStore& operator=(const CEventStore&) = delete;

  // < 0 on failure.
  int Open(const char* path);
  bool IsOpen() const { return open_; }
  void Close() { open_ = false; }

 private:
  bool open_ = false;
};
