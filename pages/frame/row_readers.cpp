// The row callbacks.
#include "pages/frame/row_readers.h"

#include "storage/dbu/dbu.h"

int ReadNonEmptyTextRow(void* target, void* row, const unsigned long* lengths, int columns) {
  if (columns < 1) return 0;
  std::string text = CDBU::ColumnText(row, lengths, 0);
  if (!text.empty()) *static_cast<std::string*>(target) = std::move(text);
  return 0;
}

int ReadFirstColumnText(void* target, void* row, const unsigned long* lengths, int columns) {
  if (columns < 1) return 0;
  *static_cast<std::string*>(target) = CDBU::ColumnText(row, lengths, 0);
  return 0;
}

int ColumnTextAssign(void* target, void* row, const unsigned long* lengths, int columns) {
  auto* t = static_cast<nv_column_text_t*>(target);
  if (t->column < 0 || t->column >= columns || !t->text) return 0;
  *t->text = CDBU::ColumnText(row, lengths, t->column);
  return 0;
}

int CollectIdNameRow(void* target, void* row, const unsigned long* lengths, int columns) {
  if (columns < 2) return 0;
  (*static_cast<std::map<int64_t, std::string>*>(target))[CDBU::ColumnInt64(row, 0)] =
      CDBU::ColumnText(row, lengths, 1);
  return 0;
}

int CollectInt64PairRow(void* target, void* row, const unsigned long* lengths, int columns) {
  if (columns < 2) return 0;
  static_cast<std::vector<std::pair<int64_t, int64_t>>*>(target)->emplace_back(CDBU::ColumnInt64(row, 0),
                                                                                 CDBU::ColumnInt64(row, 1));
  return 0;
}

int ReadInt64Column(void* target, void* row, const unsigned long* lengths, int columns) {
  if (columns < 1) return 0;
  *static_cast<int64_t*>(target) = CDBU::ColumnInt64(row, 0);
  return 0;
}

int ReadNonNullTextColumn(void* target, void* row, const unsigned long* lengths, int columns) {
  if (columns < 1 || CDBU::ColumnIsNull(row, 0)) return 0;
  *static_cast<std::string*>(target) = CDBU::ColumnText(row, lengths, 0);
  return 0;
}

int CollectSensorOverrideRow(void* target, void* row, const unsigned long* lengths, int columns) {
  if (columns < 5) return 0;
  SensorOverrideRow r;
  r.dpid = CDBU::ColumnInt64(row, 0);
  r.pid = CDBU::ColumnInt64(row, 1);
  r.code = CDBU::ColumnText(row, lengths, 2);
  r.override_text = CDBU::ColumnText(row, lengths, 3);
  r.display_name = CDBU::ColumnText(row, lengths, 4);
  static_cast<std::vector<SensorOverrideRow>*>(target)->push_back(std::move(r));
  return 0;
}
