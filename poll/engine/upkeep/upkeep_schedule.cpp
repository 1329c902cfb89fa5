// The upkeep and purge loops' timing rules.
#include "poll/engine/upkeep/upkeep_schedule.h"

bool UpkeepSchedule::SweepDue(int64_t now, int64_t interval) {
  if (nextSweep > now + interval) nextSweep = now;
  return now >= nextSweep;
}

bool UpkeepSchedule::EverySixtySeconds(int64_t* last, int64_t now) {
  if (*last > now) *last = now - 60;
  if (now - *last < 60) return false;
  *last = now;
  return true;
}

bool PurgeDue(int64_t lastPurge, int64_t now) { return lastPurge <= 0 || now < lastPurge || now - lastPurge >= 3600; }
