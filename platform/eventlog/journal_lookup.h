// Looking up one entry of the system journal by exact field values, waiting
// a bounded time for it to be written: the record a system service leaves
// about an event (systemd-coredump's entry for a crashed process). The
// environment variable NORVANE_JOURNAL_DIR names a journal folder to read
// instead of the system's (for tests). Not a subscription: the reader of
// entries as they come is journal_subscription.h.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

// The fields of one entry by name; the entry's own time (microseconds of the
// realtime clock) is given as "__REALTIME_TIMESTAMP".
using JournalFields = std::map<std::string, std::string>;

// Looks, from the journal's head, at the entries that hold every one of
// matches ("FIELD=value") and hands each entry's named fields (values longer
// than maxValue bytes are cut there) to accept, until accept answers true;
// waits for new entries at most waitMs milliseconds after the last one read.
// 1 when accepted, 0 when none was within the wait, -1 with a reason when the
// journal cannot be opened or read.
int FindJournalEntry(const std::vector<std::string>& matches, const std::vector<std::string>& fieldNames,
                     size_t maxValue, int waitMs, const std::function<bool(const JournalFields&)>& accept,
                     std::string* reason);
