// The outcome note of one collection: a code, a reason sentence for operators
// and the parallel lists of missing instances, published on the collecting
// thread beside the readings. Not the readings and not the stored state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "collect/nv_reading.h"

struct CollectNote {
  static constexpr int32_t kFailed = 3;      // failed or not answered
  static constexpr int32_t kNotJudged = 4;   // inputs unreadable: the previous state stays
  static constexpr int32_t kIntervalEnd = 5; // stopped at the poll-interval deadline

  int32_t code = 0;
  std::string reason;
  int32_t reconnected = 0;               // WMI: the one reconnect of the run was made (0/1)
  int32_t answered_after_reconnect = 0;  // WMI: the run answered after that reconnect (0/1)
  int32_t first_answer_ms = -1;          // WMI: ms to the first answer of Next, -1 when never reached
  int32_t wmi_wait_ms = 0;               // WMI: the wait granted to the query, 0 when none was issued
  int64_t reported_ms = -1;
  int32_t remote = 0;
  // A remote probe's outcome: the time it took the readings (0: this pass's
  // own), the readings it took before them (to be written at their times)
  // and whether any came back from the journal after a restart.
  int32_t restored = 0;
  int64_t sample_time = 0;
  std::vector<nv_timed_readings_t> earlier;
  std::vector<std::string> missing_instances;
  std::vector<std::string> missing_labels;
  std::vector<std::string> missing_reasons;

  // Copies this note into the thread's published note, the reason clipped to
  // 240 bytes. A second call replaces the first.
  void Publish() const;
  // Makes this an empty note; copies nothing when it is one already.
  void Reset();
};

// Publishes a note that carries only a remote outcome's duration and time
// (reported_ms, remote 1, sample_time), as Publish of such a note does,
// without copying a whole note: the fresh path of every remote sensor
// publishes one.
void PublishRemoteDuration(int64_t reportedMs, int64_t sampleTime = 0);
// Copies the published note into out (when given) and resets it.
void TakeCollectNote(CollectNote* out);
// Resets the published note; call before a collector so that one that
// publishes nothing leaves an empty note.
void ClearCollectNote();
// Publishes a code-3 note with the reason.
void CollectNoteFromText(const std::string& reason);
// Publishes a code-3 note with the reason and gives the collectors' failure
// result, -1: `return CollectFailed("...");`.
int CollectFailed(const std::string& reason);
// The thread's published note, read only.
const CollectNote& PublishedCollectNote();

// At most 240 bytes, never splitting a UTF-8 character: a longer text keeps
// its first bytes and gets "...".
std::string ClipUtf8Text(const std::string& text);
