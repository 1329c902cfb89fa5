// What one cycle's polls tell about each device's reachability: the note the
// pass keeps per device while it judges, which methods count, and whether a
// note may be written as a reach row. Not the reach rows themselves.
#pragma once

#include <string>

struct ReachNote {
  bool answered = false;
  bool tried = false;
  bool pending = false;  // a counted sensor was left without a result
  std::string reason;    // the first failure's reason
};

// false for methods that say nothing about reaching the device, else value.
bool MethodProvesReach(const std::string& method, bool value);
// Folds one counted sensor's result into the note (-3 changes nothing).
void ReachNoteFromPoll(ReachNote* note, int rc, const std::string& reason);
// tried and (answered or not pending).
bool ReachNoteIsEvidence(const ReachNote& note);
