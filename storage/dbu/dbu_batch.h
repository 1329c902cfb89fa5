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

// The rows of the next statement when left rows are still to go: 100 at most
// (a row of 11 values keeps MS SQL under its 2,100 values a statement), the
// rest of a list in 25, 5 and 1, so that a connection keeps at most four
// prepared forms of each statement.
size_t DbuBatchRows(size_t left);

// "?,?,...,?": n markers.
std::string DbuMarkers(size_t n);
