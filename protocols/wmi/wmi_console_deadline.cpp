// The 8000 ms deadline of console-thread WMI questions.
#include "protocols/wmi/wmi_console_deadline.h"

#include "collect/collect_context.h"

CWmiConsoleDeadline::CWmiConsoleDeadline() {
  const int64_t until = CollectNowMs() + kWmiConsoleDeadlineMs;
  if (CollectSerial() == 0) {
    BeginCollectContext(nullptr, until, kWmiConsoleDeadlineMs);
    opened_ = true;
    return;
  }
  oldDeadline_ = CollectDeadlineMs();
  oldRemaining_ = CollectRemainingAtStart();
  if (oldDeadline_ <= 0 || until < oldDeadline_) SetCollectDeadline(until, kWmiConsoleDeadlineMs);
}

CWmiConsoleDeadline::~CWmiConsoleDeadline() {
  if (opened_)
    EndCollectContext();
  else
    SetCollectDeadline(oldDeadline_, oldRemaining_);
}
