// One number from the database: the first column of the first row of a
// query, for existence checks and counts. Not for texts or several rows.
#pragma once

#include <cstdint>
#include <string>

class CDBU;

// Runs sql through CDBU::SelectWithRetry: the first column of the first row,
// 0 when there is no row (a NULL also reads 0), -1 when the query fails.
int64_t QueryScalarInt64(CDBU* db, const std::string& sql);
