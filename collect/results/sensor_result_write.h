// The write-back of poll results to the sensor rows: poll time, last value
// (cut to 256 units), status and state text, in bound statements of up to
// 100 rows each on a database server (one CASE per column), one row each on
// SQLite; inside a caller's transaction, or row by row with each statement's
// one retry. Not the judging and not the state text grammar.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CDBU;
class CDBUTransaction;

struct SensorResultRow {
  int64_t dpid = 0;
  int64_t last_polled_at = 0;
  std::string last_value;
  std::string last_status;
  std::string rate_state;
  int32_t state_only = 0;  // non-zero: only the poll time and the state text
};

// The number of rows whose update failed (all of them without a database;
// a refused statement fails all the rows of its dpids); cuts counts the cut values, error
// gets the first failure's text, statements the statements sent. A dpid
// given twice is written once, with its last row.
int32_t WriteSensorResult(const std::vector<SensorResultRow>& rows, CDBU* db, int32_t* cuts, std::string* error,
                          int32_t* statements = nullptr);
// The rows inside tx, an open transaction on db: each statement's result is
// noted on tx, and the first failure ends the write (the guard has rolled
// the transaction back). 0 when every statement succeeded, else -1.
int WriteSensorResultInTransaction(const std::vector<SensorResultRow>& rows, CDBU* db, CDBUTransaction* tx,
                                   int32_t* cuts, int32_t* statements = nullptr);
// Each row in a statement of its own, outside a transaction, retried once
// after a lost connection or a lock conflict (CDBU::RetryKind): the rows not
// stored, as WriteSensorResult.
int32_t WriteSensorResultRowByRow(const std::vector<SensorResultRow>& rows, CDBU* db, int32_t* cuts,
                                  std::string* error, int32_t* statements = nullptr);
// last_value cut to 256 units (a four-byte character counts two); sets *cut.
std::string CutLastValue(const std::string& text, bool* cut);
