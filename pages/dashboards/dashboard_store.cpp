// The dashboard rows in the product database. User texts (names, layouts)
// travel as bound parameters; ids, numbers and hex hashes are written into
// the statements as program text.
#include "pages/dashboards/dashboard_store.h"

#include <ctime>

#include "pages/dashboards/dashboard_layout.h"
#include "platform/host/random_bytes.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "service/text/hex_text.h"

const char kBuiltinDashboardName[] = "Operations overview";
const char kBuiltinDashboardLayout[] =
    "{\"widgets\":[{\"type\":\"kpis\",\"w\":\"xl\",\"slot\":\"strip\"},{\"type\":\"hygiene\",\"w\":\"m\",\"slot\":"
    "\"strip\"},{\"type\":\"heatmap\",\"w\":\"l\",\"slot\":\"strip\"},{\"type\":\"attention\",\"w\":\"m\",\"slot\":"
    "\"left\"},{\"type\":\"events\",\"w\":\"m\",\"slot\":\"left\"},{\"type\":\"alerts\",\"w\":\"l\",\"slot\":"
    "\"rail\"},{\"type\":\"links\",\"w\":\"m\",\"slot\":\"rail\"},{\"type\":\"health\",\"w\":\"m\",\"slot\":"
    "\"rail\"}]}";

namespace {

const char kSelect[] =
    "SELECT dbid, dname, is_builtin, is_home, layout, wall_hash, refresh_s, created_at FROM nrvn_s_dashboard ";

int ReadRow(void* user, void* row, const unsigned long* lengths, int columnCount) {
  if (columnCount < 8) return 0;
  auto* rows = static_cast<std::vector<nv_dashboard_t>*>(user);
  nv_dashboard_t d;
  d.dbid = CDBU::ColumnInt64(row, 0);
  d.dname = CDBU::ColumnText(row, lengths, 1);
  d.is_builtin = CDBU::ColumnInt64(row, 2) != 0 ? 1 : 0;
  d.is_home = CDBU::ColumnInt64(row, 3) != 0 ? 1 : 0;
  d.layout = CDBU::ColumnText(row, lengths, 4);
  d.wall_hash = CDBU::ColumnText(row, lengths, 5);
  const int64_t refresh = CDBU::ColumnInt64(row, 6);
  d.refresh_s = refresh <= 0 || refresh > INT32_MAX ? 30 : static_cast<int32_t>(refresh);
  rows->push_back(std::move(d));
  return 0;
}

void ResetRows(void* user) { static_cast<std::vector<nv_dashboard_t>*>(user)->clear(); }

bool NameTaken(const std::string& name) {
  if (name.empty()) return false;
  return DashboardNameUnits(name) <= kDashboardNameMax;
}

int64_t Now() { return static_cast<int64_t>(time(nullptr)); }

bool FirstRow(CDBU* db, const std::string& where, nv_dashboard_t* row) {
  std::vector<nv_dashboard_t> rows;
  if (ListDashboards(db, where, &rows) <= 0 || rows.empty()) return false;
  *row = rows.front();
  return true;
}

}  // namespace

std::string StarterDashboardLayout() {
  nv_dash_widget_t label;
  label.type = "label";
  label.w = "xl";
  label.slot = "left";
  label.text = "Empty dashboard -- use Edit to add widgets.";
  return WriteDashboardLayout({label});
}

int DashboardNameUnits(const std::string& name) {
  const size_t n = name.size();
  int units = 0;
  size_t i = 0;
  while (i < n) {
    const unsigned char b = static_cast<unsigned char>(name[i]);
    size_t need = 0;
    if (b < 0x80) {
      need = 1;
    } else if ((b & 0xE0) == 0xC0) {
      need = 2;
    } else if ((b & 0xF0) == 0xE0) {
      need = 3;
    } else if ((b & 0xF8) == 0xF0) {
      need = 4;
    }
    bool valid = need > 0 && i + need <= n;
    for (size_t k = 1; valid && k < need; ++k) {
      valid = (static_cast<unsigned char>(name[i + k]) & 0xC0) == 0x80;
    }
    if (!valid) {
      units += 1;
      i += 1;
      continue;
    }
    units += need == 4 ? 2 : 1;
    i += need;
  }
  return units;
}

bool DashboardTableSql(int32_t dialect, std::string* createSql, std::string* existsSql) {
  switch (dialect) {
    case CDBU::kSqlite:
      *createSql =
          "CREATE TABLE nrvn_s_dashboard (dbid INTEGER PRIMARY KEY AUTOINCREMENT, dname TEXT NOT NULL, "
          "is_builtin INTEGER NOT NULL DEFAULT 0, is_home INTEGER NOT NULL DEFAULT 0, layout TEXT, "
          "wall_hash TEXT NOT NULL DEFAULT '', refresh_s INTEGER NOT NULL DEFAULT 30, "
          "created_at INTEGER NOT NULL DEFAULT 0)";
      *existsSql = "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'nrvn_s_dashboard'";
      return true;
    case CDBU::kMysql:
      *createSql =
          "CREATE TABLE nrvn_s_dashboard (dbid BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY, "
          "dname VARCHAR(190) NOT NULL, is_builtin INT NOT NULL DEFAULT 0, is_home INT NOT NULL DEFAULT 0, "
          "layout MEDIUMTEXT, wall_hash VARCHAR(64) NOT NULL DEFAULT '', refresh_s INT NOT NULL DEFAULT 30, "
          "created_at BIGINT NOT NULL DEFAULT 0) DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci";
      *existsSql =
          "SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = "
          "'nrvn_s_dashboard'";
      return true;
    case CDBU::kMssql:
      *createSql =
          "CREATE TABLE nrvn_s_dashboard (dbid BIGINT NOT NULL IDENTITY PRIMARY KEY, "
          "dname NVARCHAR(190) NOT NULL, is_builtin INT NOT NULL DEFAULT 0, is_home INT NOT NULL DEFAULT 0, "
          "layout NVARCHAR(MAX) NULL, wall_hash NVARCHAR(64) NOT NULL DEFAULT '', "
          "refresh_s INT NOT NULL DEFAULT 30, created_at BIGINT NOT NULL DEFAULT 0)";
      *existsSql = "SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_dashboard'";
      return true;
    default:
      return false;
  }
}

int EnsureDashboardTable(CDBU* db) {
  if (!db) return -1;
  std::string create, exists;
  if (!DashboardTableSql(db->Dialect(), &create, &exists)) return -1;
  if (db->CreateTable(create.c_str(), static_cast<int32_t>(create.size()), exists.c_str(),
                      static_cast<int32_t>(exists.size())) == 1) {
    return -1;
  }
  std::vector<nv_dashboard_t> rows;
  const int n = ListDashboards(db, "WHERE is_builtin=1", &rows);
  if (n < 0) return -1;
  if (n > 0) return 0;
  static const char kInsert[] =
      "INSERT INTO nrvn_s_dashboard (dname, is_builtin, is_home, layout, refresh_s, created_at) "
      "VALUES (?, 1, 1, ?, 30, ?)";
  CDBUBindList values;
  values.AddText(kBuiltinDashboardName);
  values.AddText(kBuiltinDashboardLayout);
  values.AddInt64(Now());
  return db->InsertPrepared(kInsert, sizeof kInsert - 1, &values, nullptr) < 0 ? -1 : 0;
}

int ListDashboards(CDBU* db, const std::string& whereClause, std::vector<nv_dashboard_t>* rows) {
  if (!db || !rows) return -1;
  const std::string sql = std::string(kSelect) + whereClause + " ORDER BY is_builtin DESC, dbid ASC";
  std::vector<nv_dashboard_t> got;
  const int r = CDBU::SelectWithRetry(db, sql.c_str(), static_cast<int32_t>(sql.size()), ReadRow, &got, ResetRows);
  if (r < 0) return -1;
  const int count = static_cast<int>(got.size());
  for (nv_dashboard_t& d : got) rows->push_back(std::move(d));
  return count;
}

int ListAllDashboards(CDBU* db, std::vector<nv_dashboard_t>* rows) {
  if (!rows) return -1;
  rows->clear();
  return ListDashboards(db, "", rows) < 0 ? -1 : 0;
}

bool GetDashboard(CDBU* db, nv_dashboard_t* row, int64_t dbid) {
  if (!row) return false;
  return FirstRow(db, "WHERE dbid=" + std::to_string(dbid), row);
}

bool GetHomeDashboard(CDBU* db, nv_dashboard_t* row) {
  if (!row) return false;
  if (FirstRow(db, "WHERE is_home=1", row)) return true;
  return FirstRow(db, "WHERE is_builtin=1", row);
}

int64_t CreateDashboard(CDBU* db, const std::string& name) {
  if (!db || !NameTaken(name)) return 0;
  const std::string layout = StarterDashboardLayout();
  static const char kInsert[] =
      "INSERT INTO nrvn_s_dashboard (dname, is_builtin, is_home, layout, refresh_s, created_at) "
      "VALUES (?, 0, 0, ?, 30, ?)";
  CDBUBindList values;
  values.AddText(name.data(), static_cast<int32_t>(name.size()));
  values.AddText(layout.data(), static_cast<int32_t>(layout.size()));
  values.AddInt64(Now());
  int64_t id = 0;
  if (db->InsertPrepared(kInsert, sizeof kInsert - 1, &values, &id) < 1 || id == 0) return 0;
  return id;
}

int SaveDashboardLayout(CDBU* db, int64_t dbid, const std::string& layout) {
  if (!db) return -1;
  const std::string sql = "UPDATE nrvn_s_dashboard SET layout=? WHERE dbid=" + std::to_string(dbid);
  CDBUBindList values;
  values.AddText(layout.data(), static_cast<int32_t>(layout.size()));
  return db->UpdatePrepared(sql.c_str(), static_cast<int32_t>(sql.size()), &values) < 0 ? -1 : 0;
}

int UpdateDashboardSettings(CDBU* db, int64_t dbid, const std::string& name, int refresh_s) {
  if (!db || !NameTaken(name)) return -1;
  const int refresh = refresh_s < 5 ? 5 : (refresh_s > 3600 ? 3600 : refresh_s);
  const std::string sql =
      "UPDATE nrvn_s_dashboard SET dname=?, refresh_s=" + std::to_string(refresh) + " WHERE dbid=" + std::to_string(dbid);
  CDBUBindList values;
  values.AddText(name.data(), static_cast<int32_t>(name.size()));
  return db->UpdatePrepared(sql.c_str(), static_cast<int32_t>(sql.size()), &values) < 0 ? -1 : 0;
}

int SetHomeDashboard(CDBU* db, int64_t dbid) {
  if (!db) return -1;
  static const char kClear[] = "UPDATE nrvn_s_dashboard SET is_home=0";
  db->Update(kClear, sizeof kClear - 1);
  const std::string sql = "UPDATE nrvn_s_dashboard SET is_home=1 WHERE dbid=" + std::to_string(dbid);
  return db->Update(sql.c_str(), static_cast<int32_t>(sql.size())) < 0 ? -1 : 0;
}

int DeleteDashboard(CDBU* db, int64_t dbid) {
  if (!db) return -1;
  nv_dashboard_t row;
  if (!GetDashboard(db, &row, dbid) || row.is_builtin != 0) return -1;
  const std::string sql = "DELETE FROM nrvn_s_dashboard WHERE dbid=" + std::to_string(dbid);
  if (db->Delete(sql.c_str(), static_cast<int32_t>(sql.size())) < 0) return -1;
  if (row.is_home != 0) {
    std::vector<nv_dashboard_t> builtin;
    if (ListDashboards(db, "WHERE is_builtin=1", &builtin) > 0) SetHomeDashboard(db, builtin.front().dbid);
  }
  return 0;
}

int ResetBuiltinDashboardLayout(CDBU* db) {
  if (!db) return -1;
  static const char kSql[] = "UPDATE nrvn_s_dashboard SET layout=? WHERE is_builtin=1";
  CDBUBindList values;
  values.AddText(kBuiltinDashboardLayout);
  return db->UpdatePrepared(kSql, sizeof kSql - 1, &values) < 0 ? -1 : 0;
}

bool CreateWallToken(CDBU* db, int64_t dbid, std::string* token) {
  if (!db || !token) return false;
  unsigned char bytes[32];
  if (RandomBytes(bytes, sizeof bytes) != 0) return false;
  static const char kHex[] = "0123456789abcdef";
  std::string fresh;
  fresh.reserve(64);
  for (const unsigned char b : bytes) {
    fresh.push_back(kHex[b >> 4]);
    fresh.push_back(kHex[b & 0x0F]);
  }
  const std::string sql =
      "UPDATE nrvn_s_dashboard SET wall_hash='" + Sha256Hex(fresh) + "' WHERE dbid=" + std::to_string(dbid);
  // Only a row that took the hash makes the token work.
  if (db->Update(sql.c_str(), static_cast<int32_t>(sql.size())) < 1) return false;
  *token = fresh;
  return true;
}

bool FindDashboardByWallToken(CDBU* db, const std::string& token, nv_dashboard_t* row) {
  if (!db || !row || token.size() < 32) return false;
  const std::string h = Sha256Hex(token);
  std::vector<nv_dashboard_t> rows;
  if (ListDashboards(db, "WHERE wall_hash<>''", &rows) < 0) return false;
  for (const nv_dashboard_t& d : rows) {
    if (d.wall_hash.size() != h.size()) continue;
    unsigned char diff = 0;
    for (size_t i = 0; i < h.size(); ++i) {
      diff |= static_cast<unsigned char>(d.wall_hash[i] ^ h[i]);
    }
    if (diff == 0) {
      *row = d;
      return true;
    }
  }
  return false;
}

int RevokeWallToken(CDBU* db, int64_t dbid) {
  if (!db) return -1;
  const std::string sql = "UPDATE nrvn_s_dashboard SET wall_hash='' WHERE dbid=" + std::to_string(dbid);
  return db->Update(sql.c_str(), static_cast<int32_t>(sql.size())) < 0 ? -1 : 0;
}
