// Entry points of the pass into subsystems this program does not contain yet:
// maintenance windows, incident transitions from verdicts and the history
// pause of the disk guard. Each says so once and answers as if nothing applied.
#pragma once

#include <cstdint>
#include <set>

class CDBU;

// The devices inside an open maintenance window; *global when a window
// without a device is open. 0, or -1 when the windows cannot be read.
int DevicesInMaintenance(CDBU* db, int64_t now, std::set<int64_t>* dids, bool* global);
// True while history writes are paused; the pass then writes no series.
bool HistoryWritesPaused();
