// The product database settings of norvand.cnf as one record, and the one
// way both the service and the control panel put them on a database access
// object, so that both open the same database with the same settings: the
// database name "mydb" when none is set, UTF-8 mode, the MySQL TLS settings
// and the MS SQL Server encryption choice.
#pragma once

#include <cstdint>
#include <string>

class CDBU;
class CNVConfig;

struct nv_db_access_t {
  int32_t dialect = 1;       // CDBU::kSqlite, kMysql or kMssql
  int32_t port = 0;          // 0: the client library's default
  std::string user;
  std::string password;      // the opened value; never logged
  std::string name;          // "" gives "mydb"
  std::string target;        // the server address, or the SQLite file
  uint32_t tls = 0;
  std::string tlsCa;
  uint32_t tlsVerify = 1;
  uint32_t encrypt = 0;
  int32_t loginTimeout = 29;
};

// The dialect of a dbtype value: 2 MySQL, 3 MS SQL Server, else SQLite.
int32_t DialectOfDbType(uint32_t dbtype);
// The settings of the loaded configuration (the opened password).
nv_db_access_t DatabaseAccessFromConfig(const CNVConfig& config);
// Puts the settings on db; the target is kept by the caller for
// ConnectToDBServer. 0, or -1 when a value was refused (too long).
int ConfigureDatabaseAccess(CDBU* db, const nv_db_access_t& access);
