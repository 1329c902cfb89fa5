// Batched write-back of poll results to the sensor rows.
#include "collect/results/sensor_result_write.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_batch.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_transaction.h"

namespace {

// Bytes of the UTF-8 character at p and its units (2 for a four-byte
// sequence); a malformed byte is one byte and one unit.
void CharAt(const std::string& s, size_t p, size_t* bytes, int* units) {
  const auto c = static_cast<unsigned char>(s[p]);
  size_t n = 1;
  if (c >= 0xC2 && c <= 0xDF)
    n = 2;
  else if (c >= 0xE0 && c <= 0xEF)
    n = 3;
  else if (c >= 0xF0 && c <= 0xF4)
    n = 4;
  if (n > 1) {
    if (p + n > s.size()) n = 1;
    for (size_t i = 1; i < n; ++i)
      if ((static_cast<unsigned char>(s[p + i]) & 0xC0) != 0x80) {
        n = 1;
        break;
      }
  }
  *bytes = n;
  *units = n == 4 ? 2 : 1;
}

void AddText(CDBUBindList* binds, const std::string& text) {
  binds->AddText(text.c_str(), static_cast<int32_t>(text.size()));
}

// "UPDATE ... SET col = CASE dpid WHEN ? THEN ? ... ELSE col END, ... WHERE
// dpid IN (?, ...)" for n rows; the text depends only on n and the kind, so
// the connection keeps few prepared forms.
std::string BatchSql(size_t n, bool stateOnly) {
  if (n == 1)  // the plain form, values bound in the same order
    return stateOnly ? "UPDATE nrvn_s_device_parameter SET last_polled_at=?, rate_state=? WHERE dpid=?"
                     : "UPDATE nrvn_s_device_parameter SET last_polled_at=?, last_value=?, last_status=?, rate_state=? "
                       "WHERE dpid=?";
  std::string sql = "UPDATE nrvn_s_device_parameter SET ";
  const auto column = [&](const char* name, bool first) {
    if (!first) sql += ", ";
    sql += name;
    sql += " = CASE dpid";
    for (size_t i = 0; i < n; ++i) sql += " WHEN ? THEN ?";
    sql += " ELSE ";
    sql += name;
    sql += " END";
  };
  column("last_polled_at", true);
  if (!stateOnly) {
    column("last_value", false);
    column("last_status", false);
  }
  column("rate_state", false);
  sql += " WHERE dpid IN (" + DbuMarkers(n) + ")";
  return sql;
}

}  // namespace

std::string CutLastValue(const std::string& text, bool* cut) {
  if (cut) *cut = false;
  size_t p = 0;
  int units = 0;
  while (p < text.size()) {
    size_t bytes = 1;
    int u = 1;
    CharAt(text, p, &bytes, &u);
    if (units + u > 256) {
      if (cut) *cut = true;
      return text.substr(0, p);
    }
    units += u;
    p += bytes;
  }
  return text;
}

namespace {

// The last_value text to store for text: the text itself when it cannot
// exceed the column (256 UTF-16 units need more than 256 bytes), else
// CutLastValue's, made in scratch.
const std::string& StoredLastValue(const std::string& text, std::string* scratch, bool* cut) {
  if (text.size() <= 256) {
    *cut = false;
    return text;
  }
  *scratch = CutLastValue(text, cut);
  return *scratch;
}

// The values of a single-row statement, refilled row by row in the same
// nodes (their text storage kept), so that a long write allocates nothing
// per row.
class CSingleRowBinds {
 public:
  explicit CSingleRowBinds(bool stateOnly) {
    const auto text = [this] {
      CDBUBindValue* v = list_.AddText("", 0);
      v->bytes.Reserve(64);
      return v;
    };
    polled_ = list_.AddInt64(0);
    if (!stateOnly) {
      value_ = text();
      status_ = text();
    }
    state_ = text();
    dpid_ = list_.AddInt64(0);
  }
  CDBUBindList* For(const SensorResultRow& r, int32_t* cuts) {
    polled_->value = r.last_polled_at;
    if (value_) {
      bool cut = false;
      const std::string& v = StoredLastValue(r.last_value, &scratch_, &cut);
      if (cut && cuts) ++*cuts;
      Set(value_, v);
      Set(status_, r.last_status);
    }
    Set(state_, r.rate_state);
    dpid_->value = r.dpid;
    return &list_;
  }

 private:
  static void Set(CDBUBindValue* v, const std::string& text) {
    v->bytes.Assign(text.data(), static_cast<int32_t>(text.size()));
  }
  CDBUBindList list_;
  CDBUBindValue* polled_ = nullptr;
  CDBUBindValue* value_ = nullptr;
  CDBUBindValue* status_ = nullptr;
  CDBUBindValue* state_ = nullptr;
  CDBUBindValue* dpid_ = nullptr;
  std::string scratch_;
};

// Sends one statement of the write: its text and values; the statement's
// result (below 0: failed).
using SendRowsFn = std::function<int(const std::string& sql, CDBUBindList* binds)>;

// The last row of each dpid, in first-seen order, split by kind, the rows
// given for each dpid (a refused write fails every one of them), and then
// each list in statements of rowsPer(left) rows through send. stop: the
// first failure ends the write. Returns the rows whose statement failed.
int32_t WriteRows(const std::vector<SensorResultRow>& rows, bool batched, bool stop, const SendRowsFn& send,
                  int32_t* cuts, int32_t* statements) {
  if (cuts) *cuts = 0;
  if (statements) *statements = 0;
  // Rows in ascending dpid order (a pass's, as a rule) name each dpid once.
  bool ascending = true;
  for (size_t i = 1; i < rows.size() && ascending; ++i) ascending = rows[i - 1].dpid < rows[i].dpid;
  std::map<int64_t, size_t> last;
  std::map<int64_t, int32_t> given;
  if (!ascending) {
    for (size_t i = 0; i < rows.size(); ++i) {
      last[rows[i].dpid] = i;
      ++given[rows[i].dpid];
    }
  }
  const auto rowsOf = [&](int64_t dpid) { return ascending ? 1 : given[dpid]; };
  std::vector<const SensorResultRow*> full, stateOnly;
  full.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i)
    if (ascending || last[rows[i].dpid] == i) (rows[i].state_only ? stateOnly : full).push_back(&rows[i]);
  int32_t failed = 0;
  bool stopped = false;
  static const std::string kSingle[2] = {BatchSql(1, false), BatchSql(1, true)};
  const auto run = [&](const std::vector<const SensorResultRow*>& list, bool onlyState) {
    std::unique_ptr<CSingleRowBinds> single;
    for (size_t at = 0, n = 0; at < list.size(); at += n) {
      n = batched ? DbuBatchRows(list.size() - at) : 1;
      if (stopped) {
        for (size_t i = at; i < at + n; ++i) failed += rowsOf(list[i]->dpid);
        continue;
      }
      if (n == 1) {
        if (!single) single = std::make_unique<CSingleRowBinds>(onlyState);
        if (statements) ++*statements;
        if (send(kSingle[onlyState ? 1 : 0], single->For(*list[at], cuts)) < 0) {
          failed += rowsOf(list[at]->dpid);
          stopped = stop;
        }
        continue;
      }
      const std::string built = n > 1 ? BatchSql(n, onlyState) : std::string();
      const std::string& sql = n > 1 ? built : kSingle[onlyState ? 1 : 0];
      CDBUBindList binds;
      const auto column = [&](auto&& value) {
        for (size_t i = at; i < at + n; ++i) {
          if (n > 1) binds.AddInt64(list[i]->dpid);  // the WHEN of the CASE form
          value(*list[i]);
        }
      };
      column([&](const SensorResultRow& r) { binds.AddInt64(r.last_polled_at); });
      if (!onlyState) {
        column([&](const SensorResultRow& r) {
          bool cut = false;
          std::string scratch;
          AddText(&binds, StoredLastValue(r.last_value, &scratch, &cut));
          if (cut && cuts) ++*cuts;
        });
        column([&](const SensorResultRow& r) { AddText(&binds, r.last_status); });
      }
      column([&](const SensorResultRow& r) { AddText(&binds, r.rate_state); });
      for (size_t i = at; i < at + n; ++i) binds.AddInt64(list[i]->dpid);
      if (statements) ++*statements;
      if (send(sql, &binds) < 0) {
        for (size_t i = at; i < at + n; ++i) failed += rowsOf(list[i]->dpid);
        stopped = stop;
      }
    }
  };
  run(full, false);
  run(stateOnly, true);
  return failed;
}

void KeepFirstError(CDBU* db, int32_t failedBefore, std::string* error) {
  if (failedBefore != 0 || !error) return;
  const char* text = db->LastErrorText();
  *error = text && *text ? text : "(no error text)";
}

}  // namespace

int32_t WriteSensorResult(const std::vector<SensorResultRow>& rows, CDBU* db, int32_t* cuts, std::string* error,
                          int32_t* statements) {
  if (!db) {
    if (cuts) *cuts = 0;
    if (statements) *statements = 0;
    return static_cast<int32_t>(rows.size());
  }
  int32_t failures = 0;
  const auto send = [&](const std::string& sql, CDBUBindList* binds) {
    const int rc = db->UpdatePrepared(sql.c_str(), static_cast<int32_t>(sql.size()), binds);
    if (rc < 0) KeepFirstError(db, failures++, error);
    return rc;
  };
  return WriteRows(rows, DbuWritesInBatches(db), false, send, cuts, statements);
}

int WriteSensorResultInTransaction(const std::vector<SensorResultRow>& rows, CDBU* db, CDBUTransaction* tx,
                                   int32_t* cuts, int32_t* statements) {
  if (cuts) *cuts = 0;
  if (statements) *statements = 0;
  if (!db || !tx) return -1;
  const auto send = [&](const std::string& sql, CDBUBindList* binds) {
    return tx->UpdatePrepared(sql, binds, "writing the sensors' poll results");
  };
  return WriteRows(rows, DbuWritesInBatches(db), true, send, cuts, statements) == 0 ? 0 : -1;
}

int32_t WriteSensorResultRowByRow(const std::vector<SensorResultRow>& rows, CDBU* db, int32_t* cuts,
                                  std::string* error, int32_t* statements) {
  if (!db) {
    if (cuts) *cuts = 0;
    if (statements) *statements = 0;
    return static_cast<int32_t>(rows.size());
  }
  int32_t failures = 0;
  int32_t retries = 0;
  const auto send = [&](const std::string& sql, CDBUBindList* binds) {
    int rc = db->UpdatePrepared(sql.c_str(), static_cast<int32_t>(sql.size()), binds);
    if (rc < 0) {
      const int kind = CDBU::RetryKind(db);
      if (kind != 0) {
        if (kind == 2) CDBU::RetryBackoff(db);
        ++retries;
        rc = db->UpdatePrepared(sql.c_str(), static_cast<int32_t>(sql.size()), binds);
      }
    }
    if (rc < 0) KeepFirstError(db, failures++, error);
    return rc;
  };
  const int32_t failed = WriteRows(rows, false, false, send, cuts, statements);
  if (statements) *statements += retries;
  return failed;
}
