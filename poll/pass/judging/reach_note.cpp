// Folding poll results into a device's reach note.
#include "poll/pass/judging/reach_note.h"

bool MethodProvesReach(const std::string& method, bool value) {
  static const char* const kSilent[] = {"events", "self", "flow", "expr", "probehealth", "push", "composite", "domain",
                                        "ct"};
  for (const char* m : kSilent)
    if (method == m) return false;
  return value;
}

void ReachNoteFromPoll(ReachNote* note, int rc, const std::string& reason) {
  if (!note || rc == -3) return;
  note->tried = true;
  if (rc >= 0 || rc == -2) {
    note->answered = true;
    return;
  }
  if (note->reason.empty()) note->reason = reason.empty() ? "no answer to polling" : reason;
}

bool ReachNoteIsEvidence(const ReachNote& note) { return note.tried && (note.answered || !note.pending); }
