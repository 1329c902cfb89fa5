// Column readers of the MS SQL Server dialect: the row handle is the
// db-library connection positioned on the row; index is 0-based. A column
// without data or of length 0 reads as NULL.
#include <sybfront.h>
#include <sybdb.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "storage/dbu/dbu.h"
#include "storage/dialects/dbu_mssql.h"
#include "storage/dialects/dbu_mssql_capture.h"

namespace {

// The column converted by db-library to text of at most cap bytes; false
// when the conversion failed.
bool ConvertToText(DBPROCESS* conn, int column, BYTE* data, DBINT len, char* out, DBINT cap) {
  const DBINT n = dbconvert(conn, dbcoltype(conn, column), data, len, SYBCHAR, reinterpret_cast<BYTE*>(out), cap);
  if (n < 0) return false;
  DBINT end = n < cap ? n : cap;
  while (end > 0 && out[end - 1] == ' ') --end;  // converted values come blank-padded
  out[end] = 0;
  return true;
}

// Encoded UTF-16 surrogates (ED A0-BF 80-BF) become U+FFFD.
void ReplaceSurrogates(std::string* s) {
  for (size_t i = 0; i + 2 < s->size(); ++i) {
    const unsigned char a = static_cast<unsigned char>((*s)[i]);
    const unsigned char b = static_cast<unsigned char>((*s)[i + 1]);
    const unsigned char c = static_cast<unsigned char>((*s)[i + 2]);
    if (a == 0xED && b >= 0xA0 && b <= 0xBF && c >= 0x80 && c <= 0xBF) {
      (*s)[i] = static_cast<char>(0xEF);
      (*s)[i + 1] = static_cast<char>(0xBF);
      (*s)[i + 2] = static_cast<char>(0xBD);
      i += 2;
    }
  }
}

}  // namespace

int64_t CDBU::MssqlColumnInt64(void* row, int index) {
  auto* conn = static_cast<DBPROCESS*>(row);
  const int column = index + 1;
  BYTE* data = dbdata(conn, column);
  const DBINT len = dbdatlen(conn, column);
  if (!data || len <= 0) return 0;
  const int type = dbcoltype(conn, column);
  if (type == SYBINT8 && len == 8) {
    int64_t v;
    memcpy(&v, data, 8);
    return v;
  }
  if (type == SYBINT4 && len == 4) {
    int32_t v;
    memcpy(&v, data, 4);
    return v;
  }
  if (type == SYBINT2 && len == 2) {
    int16_t v;
    memcpy(&v, data, 2);
    return v;
  }
  if (type == SYBINT1 && len == 1) return static_cast<uint8_t>(data[0]);
  char text[64];
  if (!ConvertToText(conn, column, data, len, text, 63)) return 0;
  return strtoll(text, nullptr, 10);
}

std::string CDBU::MssqlColumnText(void* row, int index) {
  auto* conn = static_cast<DBPROCESS*>(row);
  const int column = index + 1;
  BYTE* data = dbdata(conn, column);
  const DBINT len = dbdatlen(conn, column);
  if (!data || len <= 0) return std::string();
  const int type = dbcoltype(conn, column);
  if (type == SYBCHAR || type == SYBVARCHAR || type == SYBTEXT) {
    std::string s(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
    if (MssqlMarker(conn) == nv_mssql_marker_t::kUtf8) ReplaceSurrogates(&s);
    return s;
  }
  char text[128];
  if (!ConvertToText(conn, column, data, len, text, 127)) return std::string();
  return text;
}

int CDBU::mssql_column_is_null(void* row, int index) {
  auto* conn = static_cast<DBPROCESS*>(row);
  return !dbdata(conn, index + 1) && dbdatlen(conn, index + 1) == 0 ? 1 : 0;
}

double mssql_column_float(void* row) {
  auto* conn = static_cast<DBPROCESS*>(row);
  BYTE* data = dbdata(conn, 1);
  const DBINT len = dbdatlen(conn, 1);
  if (!data || len <= 0) return 0;
  if (dbcoltype(conn, 1) == SYBFLT8 && len == 8) {
    double v;
    memcpy(&v, data, 8);
    return v;
  }
  char text[64];
  if (!ConvertToText(conn, 1, data, len, text, 63)) return 0;
  return strtod(text, nullptr);
}
