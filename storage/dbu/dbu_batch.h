// Writes in statements of many rows on a database server, where every
// statement is a round trip: how many rows the next statement of a list
// takes, and the "?" list of an IN (...) of that many values. SQLite runs in
// the process, where a kept one-row statement a row is the fastest form, so
// its writers go row by row. Not the statements themselves (their owners
// build them).
#pragma once

#include <cstddef>
#include <string>

class CDBU;

// True when db's writes of many rows go in statements of many rows each (a
// server, not SQLite).
bool DbuWritesInBatches(const CDBU* db);

// The rows of the next statement when left rows are still to go: most at
// most (100 by default: a row of 11 values keeps MS SQL under its 2,100
// values a statement), the rest of a list in 25, 5 and 1, so that a
// connection keeps at most four prepared forms of each statement.
size_t DbuBatchRows(size_t left, size_t most = 100);

// The most values of an IN (...) over an index whose rows the statement
// also picks by a second list of k values: together fewer than the 200
// ranges at which MariaDB and MySQL stop sampling the index for each range
// and estimate from its statistics (statistics kept from when the table was
// small can make a scan of the whole table look cheaper).
constexpr size_t DbuRangeListMost(size_t k) { return k > 0 ? 199 / k : 199; }

// "?,?,...,?": n markers.
std::string DbuMarkers(size_t n);
