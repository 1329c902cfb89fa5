// The column records of a two-phase MySQL row (MariaDB Connector/C result
// binds) as the row callback of CDBU::SelectPrepared sees them.
#include "storage/dbu/dbu_prepared_row.h"

#include <mysql.h>

unsigned long PreparedRowLength(void* row, int index) {
  const MYSQL_BIND& b = static_cast<MYSQL_BIND*>(row)[index];
  return *b.is_null ? 0 : *b.length;
}

int PreparedRowIsNull(void* row, int index) { return *static_cast<MYSQL_BIND*>(row)[index].is_null ? 1 : 0; }

void PreparedRowInt64(void* row, int index, int64_t* out) {
  MYSQL_BIND& b = static_cast<MYSQL_BIND*>(row)[index];
  b.buffer_type = MYSQL_TYPE_LONGLONG;
  b.buffer = out;
  b.buffer_length = sizeof *out;
  b.is_unsigned = 0;
}

void PreparedRowText(void* row, int index, char* buffer, unsigned long size) {
  MYSQL_BIND& b = static_cast<MYSQL_BIND*>(row)[index];
  b.buffer_type = MYSQL_TYPE_STRING;
  b.buffer = buffer;
  b.buffer_length = size;
}
