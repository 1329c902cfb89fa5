// What a console read whose product-database statement failed answers: one
// code and one sentence for every page and API ("the product database could
// not be read"), so that a page says what failed and keeps what it still
// knows instead of showing an empty list as if nothing were stored, a
// "not found" as if the thing were gone, or a missing feature; and the
// sentence of a console write the database did not take, beside the write's
// own code.
// Not here: which reads a page makes, and what it shows beside the failure.
#pragma once

#include <string>
#include <string_view>

class CDBU;
class CWebRequest;

// The code and the sentence of a failure: "db_busy" "the product database
// is busy" for a transient one (a lock held elsewhere, a lock wait that
// timed out), "db_not_connected" "the product database is not connected"
// without a database, else "db_read_failed" "the product database could not
// be read".
struct nv_db_read_failure_t {
  const char* code;
  const char* reason;
};
// The failure of the statement this thread last ran on db (the markers it
// reads are those of that statement: ask right after it failed).
nv_db_read_failure_t DbReadFailureOf(const CDBU* db);
// The failure of a read that did not give what was there.
inline constexpr nv_db_read_failure_t kDbReadFailed = {"db_read_failed", "the product database could not be read"};
const char* DbReadFailureReason(const CDBU* db);

// The sentence of a write whose statement this thread last ran on db
// failed: "the product database is busy", "... is not connected", else
// "the product database could not be written" (code "db_write_failed").
nv_db_read_failure_t DbWriteFailureOf(const CDBU* db);
// The sentence a page shows for that write: "<notDone>: <the failure>. Try
// again." ("Nothing was saved: the product database could not be written.
// Try again."), or, when the connection was lost under the statement, that
// the change may or may not be stored and the page is to be reloaded first.
std::string DbWriteFailureSentence(const CDBU* db, std::string_view notDone);
// {"ok":false,"error":"<code>","message":"<DbWriteFailureSentence>"}: the
// write's own code, which pages and tools know, with the sentence.
std::string DbWriteFailureJson(const char* code, const CDBU* db, std::string_view notDone);
// The same with a sentence of the caller's (a transaction's failure text);
// the sentence is JSON-escaped here.
std::string WriteFailureJson(const char* code, std::string_view sentence);

// The reads of one answer: the first failure among them, kept as it was
// when it happened, for the answer made after the other reads.
class CDbReadOutcome {
 public:
  // Notes that the statement db just ran failed; the first one is kept.
  void Fail(const CDBU* db);
  bool Failed() const { return failed_; }
  const nv_db_read_failure_t& Failure() const { return failure_; }

 private:
  bool failed_ = false;
  nv_db_read_failure_t failure_ = kDbReadFailed;
};

// "\"ok\":false,\"error\":\"<code>\",\"message\":\"<reason>\"", for an
// answer that carries what is still known beside the failure.
std::string DbReadFailureJsonFields(const nv_db_read_failure_t& failure);
std::string DbReadFailureJsonFields(const CDBU* db);
// {"ok":false,"error":<code>,"message":<reason>}.
std::string DbReadFailureJson(const nv_db_read_failure_t& failure);
std::string DbReadFailureJson(const CDBU* db);
// Answers 503 with DbReadFailureJson; returns what the send returns.
int SendDbReadFailure(CWebRequest* request, const nv_db_read_failure_t& failure);
int SendDbReadFailure(CWebRequest* request, const CDBU* db);

// The page banner of the failure: a div of class "nv-banner nv-db-failed",
// role "alert", data-db-failed the code, holding the reason as a sentence
// in strong, then the consequence (plain text, escaped here), which says
// what the page shows instead ("The devices below are the last known
// state, as of 14:05.").
std::string DbReadFailureBannerHtml(const nv_db_read_failure_t& failure, std::string_view consequence);
std::string DbReadFailureBannerHtml(const CDBU* db, std::string_view consequence);
