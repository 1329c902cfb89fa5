// Row callbacks of CDBU::Select that collect simple query results into the
// caller's target: one text or number, an id-to-name map, pairs of numbers,
// the interface sensors the interfaces apply reads. Each returns 0 so that
// the query goes on; a row with fewer columns than a callback reads is
// passed over. Not the queries themselves.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// target: std::string. Column 0 replaces it only when not empty, so a
// preset default ("operator") survives an empty name.
int ReadNonEmptyTextRow(void* target, void* row, const unsigned long* lengths, int columns);
// target: std::string. Column 0 replaces it; the last row wins.
int ReadFirstColumnText(void* target, void* row, const unsigned long* lengths, int columns);

// The text of one column of the row.
struct nv_column_text_t {
  int column = 0;
  std::string* text = nullptr;
};
// target: nv_column_text_t.
int ColumnTextAssign(void* target, void* row, const unsigned long* lengths, int columns);

// target: std::map<int64_t, std::string>. Column 0 the id, column 1 the
// name; a later row replaces an earlier one of the same id.
int CollectIdNameRow(void* target, void* row, const unsigned long* lengths, int columns);
// target: std::vector<std::pair<int64_t, int64_t>>. Columns 0 and 1.
int CollectInt64PairRow(void* target, void* row, const unsigned long* lengths, int columns);
// target: int64_t. Column 0 (NULL reads 0); the last row wins and no row
// leaves the caller's preset value.
int ReadInt64Column(void* target, void* row, const unsigned long* lengths, int columns);
// target: std::string. Column 0 of each row where it is not NULL.
int ReadNonNullTextColumn(void* target, void* row, const unsigned long* lengths, int columns);

// One interface sensor with its per-device override.
struct SensorOverrideRow {
  int64_t dpid = 0;
  int64_t pid = 0;
  std::string code;
  std::string override_text;
  std::string display_name;
};
// target: std::vector<SensorOverrideRow>. Columns dpid, pid, code,
// override, display name.
int CollectSensorOverrideRow(void* target, void* row, const unsigned long* lengths, int columns);
