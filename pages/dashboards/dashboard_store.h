// The dashboard store: the rows of nrvn_s_dashboard (name, layout, home and
// builtin marks, wallboard refresh period, hash of the wallboard token), the
// table's creation with the one builtin dashboard, and every read and write
// of the dashboard pages. Free functions over the shared CDBU; results only,
// no log lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CDBU;

struct nv_dashboard_t {
  int64_t dbid = 0;
  std::string dname;
  std::string layout;
  std::string wall_hash;
  int32_t is_builtin = 0;
  int32_t is_home = 0;
  int32_t refresh_s = 30;
};

// The shipped layout of the builtin dashboard and the starter layout of a
// new one.
extern const char kBuiltinDashboardLayout[];
extern const char kBuiltinDashboardName[];
std::string StarterDashboardLayout();

// A name's length in UTF-16 code units of its UTF-8 bytes (a byte that
// starts no valid sequence counts one); names of 1..190 units are taken.
int DashboardNameUnits(const std::string& name);
constexpr int kDashboardNameMax = 190;

// The dialect's CREATE TABLE and existence query (false for an unknown
// dialect).
bool DashboardTableSql(int32_t dialect, std::string* createSql, std::string* existsSql);

// 0, or -1 when the table could not be made or the builtin row not seeded.
int EnsureDashboardTable(CDBU* db);
// The where clause is program text only. Appends rows; the row count or a
// negative value.
int ListDashboards(CDBU* db, const std::string& whereClause, std::vector<nv_dashboard_t>* rows);
int ListAllDashboards(CDBU* db, std::vector<nv_dashboard_t>* rows);
bool GetDashboard(CDBU* db, nv_dashboard_t* row, int64_t dbid);
bool GetHomeDashboard(CDBU* db, nv_dashboard_t* row);
// The new id, or 0 when refused or failed.
int64_t CreateDashboard(CDBU* db, const std::string& name);
int SaveDashboardLayout(CDBU* db, int64_t dbid, const std::string& layout);
// refresh_s is clamped to 5..3600.
int UpdateDashboardSettings(CDBU* db, int64_t dbid, const std::string& name, int refresh_s);
int SetHomeDashboard(CDBU* db, int64_t dbid);
// The builtin dashboard is never deleted; deleting the home one makes the
// builtin the home.
int DeleteDashboard(CDBU* db, int64_t dbid);
int ResetBuiltinDashboardLayout(CDBU* db);
// A fresh token of 32 random bytes as 64 hex digits; only its hash is
// stored. True only when the dashboard's row took the new hash.
bool CreateWallToken(CDBU* db, int64_t dbid, std::string* token);
// Compares the token's hash with every stored hash in constant time per row.
bool FindDashboardByWallToken(CDBU* db, const std::string& token, nv_dashboard_t* row);
// Withdraws the dashboard's wallboard token: 0, or -1 when the statement fails.
int RevokeWallToken(CDBU* db, int64_t dbid);
