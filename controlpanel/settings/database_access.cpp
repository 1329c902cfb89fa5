// The panel's database access object.
#include "controlpanel/settings/database_access.h"

#include "controlpanel/nvgui_state.h"
#include "service/config/config.h"
#include "storage/dbu/dbu.h"

void SetDatabaseAccess(CNVGUI& gui, const nv_db_access_t& access) {
  if (gui.db) gui.db->DisconnectFromDBServer();
  // A new object each time: a setting left empty must not keep the value
  // an earlier call gave the old one.
  gui.db.reset();
  gui.db = std::make_unique<CDBU>(access.dialect);
  ConfigureDatabaseAccess(gui.db.get(), access);
  gui.dbServer = access.target;
}

void ApplyDatabaseSettings(CNVGUI& gui) {
  if (gui.Config() == nullptr) return;
  nv_db_access_t access = DatabaseAccessFromConfig(*gui.Config());
  access.loginTimeout = 29;
  SetDatabaseAccess(gui, access);
}

int ConnectPanelDatabase(CNVGUI& gui) {
  if (!gui.db) return 1;
  gui.db->DisconnectFromDBServer();
  const int32_t dialect = gui.db->Dialect();
  if (dialect != CDBU::kSqlite && dialect != CDBU::kMysql && dialect != CDBU::kMssql) return 1;
  if (gui.db->ConnectToDBServer(gui.dbServer.c_str()) == 0) return 0;
  gui.db->DisconnectFromDBServer();
  return 1;
}
