// Sizes and marker lists of many-row statements.
#include "storage/dbu/dbu_batch.h"

#include "storage/dbu/dbu.h"

bool DbuWritesInBatches(const CDBU* db) { return db && db->Dialect() != CDBU::kSqlite; }

size_t DbuBatchRows(size_t left, size_t most) {
  for (size_t n : {most, size_t{25}, size_t{5}})
    if (n > 1 && left >= n) return n;
  return 1;
}

std::string DbuMarkers(size_t n) {
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) out += i ? ",?" : "?";
  return out;
}
