// The collection deadline of a WMI question asked from a console thread
// (the credential test, the capability queries): 8000 ms from now, so a
// host that accepts TCP/135 and then keeps silent answers "Not asked" or
// "No answer" instead of holding a web worker for the handshake's two
// minutes. Opens a collection when the thread has none; an active one keeps
// the earlier of its deadline and this one, and gets its own back after.
#pragma once

#include <cstdint>

constexpr int64_t kWmiConsoleDeadlineMs = 8000;

class CWmiConsoleDeadline {
 public:
  CWmiConsoleDeadline();
  ~CWmiConsoleDeadline();
  CWmiConsoleDeadline(const CWmiConsoleDeadline&) = delete;
  CWmiConsoleDeadline& operator=(const CWmiConsoleDeadline&) = delete;

 private:
  bool opened_ = false;
  int64_t oldDeadline_ = 0;
  int64_t oldRemaining_ = -1;
};
