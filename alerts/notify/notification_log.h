// Writers of the notification log (nrvn_s_notification_log): one row per
// notification and channel from "queued" to "sent" or "failed", and the
// rate-limited warning when a write fails. Not the readers (the passes).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CDBU;

// Rows inserted (1), or -1; *nlid gets the new row's id when asked for and
// the insert succeeded. The one writer of the latest notice per incident and
// channel (nrvn_s_notification_last, for aid above 0): the row and that
// latest notice are written in one transaction, the caller's when the
// connection is in one, else one of its own.
int NotificationLogInsert(CDBU* db, const std::string& status, int64_t aid, int64_t ncid, int64_t sentAt,
                          const std::string& detail, int64_t* nlid = nullptr);
// Fills the latest notices from the log once per database (a database made
// by a build without them): at start, and by the reminder pass when the
// start could not. 1 filled now, 0 filled before, -1 failed (that pass then
// reads the log pair by pair).
int FillLastNoticesOnce(CDBU* db);
// 0 or -1 (also without a database or for an nlid not above 0). A status
// other than "queued" also ends the row's outbox copy, in the same
// transaction (the caller's when it holds one). takeLock holds the
// database's connection lock around it (the sender's writes never
// interleave with the poll cycle's statements).
int NotificationLogUpdate(CDBU* db, const std::string& status, int64_t nlid, const std::string& detail,
                          bool takeLock);
// Sets the status of every row named; 500 ids a statement, several
// statements in one transaction (inside the caller's when it holds one).
// 0 or -1.
int NotificationLogSetStatus(CDBU* db, const std::vector<int64_t>& nlids, const std::string& status, bool takeLock);
// "[db] notification log: <what> (alert A, channel C) could not be written",
// at most once a minute for the whole process.
void WarnNotificationLogWrite(const char* what, int64_t aid, int64_t ncid);

// Test seam: the clock of the warning stamp (Unix seconds); nullptr restores
// the system clock. The stamp itself is reset as well.
using NotifyWarnClockFn = int64_t (*)();
void SetNotificationLogWarnClockForTest(NotifyWarnClockFn clock);
