// The SNMP notification communities an operator saved on the settings page
// (the application state row "trap_communities", sealed under the process
// credential key), accepted by the listener besides norvand.cnf's
// trapcommunities and the stored SNMP credentials; and the norvand.cnf list
// the start-up read, kept for that page to show. Not the listener
// (telemetry/listeners/trap_receiver.h).
#pragma once

#include <string>
#include <vector>

class CDBU;

constexpr char kTrapCommunitiesKey[] = "trap_communities";

// The comma list's items, blanks around them dropped, empty items skipped.
std::vector<std::string> SplitTrapCommunities(const std::string& list);
// The saved list as text, opened; empty when none is saved, on a failed read
// or when the sealed row does not open with the process key. A row stored in
// clear by an earlier version reads as it stands (and is sealed at the next
// save). Either case is logged once a run, never the value. The caller wipes
// the result (WipeString).
// unread, when given, is set when the setting could not be read (the list
// is then empty).
std::string LoadSavedTrapCommunities(CDBU* db, bool* unread = nullptr);
// Saves the list as its items joined by ", " (*saved, may be null), sealed.
// 0 saved (an empty list clears); -1 refused with the reason sentence: a
// control character, more than 32 communities, one longer than 64 bytes, more
// than 1500 bytes together; -2 when the database refused; -3 when the list
// could not be sealed (no key): nothing is stored, never the list in clear.
int SaveTrapCommunities(CDBU* db, const std::string& list, std::string* saved, std::string* reason);

// The norvand.cnf list as the start-up read it (process-wide).
void SetConfiguredTrapCommunities(const std::string& list);
std::string ConfiguredTrapCommunities();
