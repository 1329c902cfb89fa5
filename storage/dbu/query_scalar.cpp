// The first number of a query, with the select retry of the database object.
#include "storage/dbu/query_scalar.h"

#include "storage/dbu/dbu.h"

int64_t QueryScalarInt64(CDBU* db, const std::string& sql) {
  int64_t value = 0;
  if (CDBU::SelectFirstInt64(db, sql, &value) < 0) return -1;
  return value;
}
