// Rows of the sensor view's statements, read as texts in every dialect.
#include "pages/sensors/view/sensor_view_rows.h"

#include <cstdlib>

#include "storage/dbu/dbu.h"

namespace sensorview {
namespace {

int CollectRow(void* user, void* row, const unsigned long* lengths, int columns) {
  std::vector<std::string> line;
  line.reserve(static_cast<size_t>(columns));
  for (int i = 0; i < columns; ++i) line.push_back(CDBU::ColumnText(row, lengths, i));
  static_cast<TextRows*>(user)->push_back(std::move(line));
  return 0;
}

void ResetRows(void* user) { static_cast<TextRows*>(user)->clear(); }

}  // namespace

int ReadRows(CDBU* db, const std::string& sql, TextRows* rows, bool retry) {
  rows->clear();
  const int32_t len = static_cast<int32_t>(sql.size());
  const int rc = retry ? CDBU::SelectWithRetry(db, sql.c_str(), len, CollectRow, rows, ResetRows)
                       : db->Select(sql.c_str(), len, CollectRow, rows);
  if (rc < 0) rows->clear();
  return rc < 0 ? rc : 0;
}

int64_t Int(const std::string& text) { return strtoll(text.c_str(), nullptr, 10); }

}  // namespace sensorview
