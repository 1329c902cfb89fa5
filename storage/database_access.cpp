// The product database settings, read from the configuration and put on a
// database access object.
#include "storage/database_access.h"

#include "service/config/config.h"
#include "storage/dbu/dbu.h"

int32_t DialectOfDbType(uint32_t dbtype) {
  return dbtype == 2 ? CDBU::kMysql : dbtype == 3 ? CDBU::kMssql : CDBU::kSqlite;
}

nv_db_access_t DatabaseAccessFromConfig(const CNVConfig& config) {
  nv_db_access_t a;
  a.dialect = DialectOfDbType(config.dbtype);
  a.port = static_cast<int32_t>(config.dbport);
  a.user = config.dbuser.CStr();
  a.password = config.dbpass.CStr();
  a.name = config.dbname.CStr();
  a.target = a.dialect == CDBU::kSqlite ? config.dbpath.CStr() : config.dbaddr.CStr();
  a.tls = config.dbtls;
  a.tlsCa = config.dbtlsca.CStr();
  a.tlsVerify = config.dbtlsverify;
  a.encrypt = config.dbencrypt;
  return a;
}

int ConfigureDatabaseAccess(CDBU* db, const nv_db_access_t& a) {
  int rc = 0;
  if (a.port != 0 && db->SetPort(a.port) != 0) rc = -1;
  if (!a.user.empty() && db->SetCredentials(a.user.c_str(), a.password.c_str()) != 0) rc = -1;
  if (db->SetDatabaseName(a.name.empty() ? "mydb" : a.name.c_str()) != 0) rc = -1;
  db->SetLoginTimeout(a.loginTimeout);
  db->SetUtf8Mode(1);
  if (db->SetTls(static_cast<int32_t>(a.tls), a.tlsCa.c_str(), static_cast<int32_t>(a.tlsVerify)) != 0) rc = -1;
  db->SetMssqlEncryption(static_cast<int32_t>(a.encrypt));
  return rc;
}
