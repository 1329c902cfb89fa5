// The answer of a console read whose database statement failed: status 503
// with a reason the operator can act on ("the database is busy"), so that a
// page says what failed and offers a retry instead of showing an empty list
// as if nothing were stored, or a missing feature.
#pragma once

class CDBU;
class CWebRequest;

// "the database is busy" when this thread's last failed statement on db was
// a transient one (a lock held elsewhere, a lock wait that timed out), "the
// database is not connected" without a database, else "the database could
// not be read".
const char* DbReadFailureReason(const CDBU* db);

// Answers 503 {"ok":false,"error":"db_busy"|"db_not_connected"|"db_read_failed",
// "message":<the reason>}; returns what the send returns.
int SendDbReadFailure(CWebRequest* request, const CDBU* db);
