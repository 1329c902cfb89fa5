// The outside-write marker: its table, row and triggers on MariaDB and
// MySQL, which databases this process trusts it for, and the version read.
#include "storage/dbu/dbu_outside_writes.h"

#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <set>

#include "storage/dbu/dbu.h"

const char* const kDbuOutsideWriteTables[] = {"nrvn_s_device",
                                              "nrvn_s_device_parameter",
                                              "nrvn_s_parameter_def",
                                              "nrvn_s_collection_method",
                                              "nrvn_s_dependency",
                                              "nrvn_s_group_rule",
                                              "nrvn_s_device_type",
                                              "nrvn_s_probe",
                                              "nrvn_s_discovered_endpoint",
                                              "nrvn_s_device_address"};
const int kDbuOutsideWriteTableCount = static_cast<int>(sizeof kDbuOutsideWriteTables / sizeof *kDbuOutsideWriteTables);

namespace dbu_outside {

constexpr char kMarkTable[] = "nrvn_s_outside_writes";
constexpr int64_t kMarkReadEveryMs = 1000;

struct OutsideMarkRead {
  int64_t value = -1;
  int64_t readAtMs = 0;
};

struct OutsideMarks {
  std::mutex mu;               // never held across a statement
  std::set<uint64_t> trusted;  // database serials
  std::map<uint64_t, OutsideMarkRead> reads;
};

OutsideMarks& Marks() {
  static OutsideMarks* marks = new OutsideMarks();
  return *marks;
}

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

const char* EventWord(char event) { return event == 'i' ? "INSERT" : event == 'u' ? "UPDATE" : "DELETE"; }

std::string TriggerName(const char* table, char event) {
  std::string name = table;
  if (name.rfind("nrvn_s_", 0) == 0) name = name.substr(7);
  return std::string("nrvn_s_outside_") + name + "_a" + event;
}

int CollectOutsideTriggerNames(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns >= 1) static_cast<std::set<std::string>*>(user)->insert(CDBU::ColumnText(row, lengths, 0));
  return 0;
}

}  // namespace dbu_outside

std::string DbuOutsideWriteTriggerSql(const char* table, char event) {
  return "CREATE TRIGGER " + dbu_outside::TriggerName(table, event) + " AFTER " + dbu_outside::EventWord(event) +
         " ON " + table + " FOR EACH ROW IF @nrvn_s_counted_writer IS NULL THEN UPDATE " + dbu_outside::kMarkTable +
         " SET writes = writes + 1 WHERE mark_id = 1; END IF";
}

int DbuEnsureOutsideWriteMark(CDBU* db, std::string* why) {
  if (why) why->clear();
  if (!db) return -1;
  if (db->Dialect() == CDBU::kSqlite) return 0;
  if (db->Dialect() != CDBU::kMysql) {
    if (why) *why = "no marker on this database kind";
    return 1;
  }
  const auto fail = [&](const std::string& what) {
    if (why) *why = what + ": " + db->LastErrorText();
    return -1;
  };
  const std::string create = std::string("CREATE TABLE IF NOT EXISTS ") + dbu_outside::kMarkTable +
                             " (mark_id INT NOT NULL PRIMARY KEY, writes BIGINT NOT NULL) ENGINE=InnoDB";
  if (db->Update(create.c_str(), -1) < 0) return fail("the marker table could not be made");
  const std::string row =
      std::string("INSERT IGNORE INTO ") + dbu_outside::kMarkTable + " (mark_id, writes) VALUES (1, 0)";
  if (db->Update(row.c_str(), -1) < 0) return fail("the marker row could not be made");
  std::set<std::string> have;
  static const char kList[] =
      "SELECT TRIGGER_NAME FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = DATABASE() AND TRIGGER_NAME "
      "LIKE 'nrvn\\_s\\_outside\\_%'";
  if (db->Select(kList, -1, dbu_outside::CollectOutsideTriggerNames, &have) < 0)
    return fail("the triggers could not be listed");
  for (int t = 0; t < kDbuOutsideWriteTableCount; ++t) {
    for (char event : {'i', 'u', 'd'}) {
      const char* table = kDbuOutsideWriteTables[t];
      if (have.count(dbu_outside::TriggerName(table, event))) continue;
      if (db->Update(DbuOutsideWriteTriggerSql(table, event).c_str(), -1) < 0)
        return fail(std::string("the trigger on ") + table + " could not be made");
    }
  }
  dbu_outside::OutsideMarks& marks = dbu_outside::Marks();
  std::lock_guard<std::mutex> lock(marks.mu);
  marks.trusted.insert(db->DatabaseSerial());
  marks.reads.erase(db->DatabaseSerial());
  return 0;
}

int64_t DbuOutsideWriteVersion(CDBU* db) {
  if (!db) return -1;
  if (db->Dialect() == CDBU::kSqlite) {
    int64_t v = 0;
    return CDBU::SelectFirstInt64(db, "PRAGMA data_version", &v) == 1 ? v : -1;
  }
  const uint64_t database = db->DatabaseSerial();
  dbu_outside::OutsideMarks& marks = dbu_outside::Marks();
  const int64_t nowMs = dbu_outside::SteadyMs();
  {
    std::lock_guard<std::mutex> lock(marks.mu);
    if (db->Dialect() != CDBU::kMysql || !marks.trusted.count(database))
      return static_cast<int64_t>(time(nullptr)) / kDbuOutsideWriteFallbackSeconds;
    const auto it = marks.reads.find(database);
    if (it != marks.reads.end() && it->second.value >= 0 &&
        nowMs - it->second.readAtMs < dbu_outside::kMarkReadEveryMs && nowMs >= it->second.readAtMs)
      return it->second.value;
  }
  int64_t v = 0;
  const std::string read = std::string("SELECT writes FROM ") + dbu_outside::kMarkTable + " WHERE mark_id = 1";
  if (CDBU::SelectFirstInt64(db, read, &v) != 1 || v < 0) return -1;
  std::lock_guard<std::mutex> lock(marks.mu);
  marks.reads[database] = dbu_outside::OutsideMarkRead{v, nowMs};
  return v;
}

void DbuForgetOutsideWriteMarks() {
  dbu_outside::OutsideMarks& marks = dbu_outside::Marks();
  std::lock_guard<std::mutex> lock(marks.mu);
  marks.trusted.clear();
  marks.reads.clear();
}
