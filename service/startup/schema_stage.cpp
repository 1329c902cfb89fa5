// The schema stage: the table ladder and the index pass with their one
// retry, the other owners' tables and seeds, the remote-probe records.
#include <cstdio>
#include <string>
#include <vector>

#include "inventory/inventory_start.h"
#include "mibs/mib_start.h"
#include "pages/console_controllers.h"
#include "probes/central/probe_central.h"
#include "service/startup/central_stages.h"
#include "service/startup/service_objects.h"
#include "storage/dbu.h"
#include "storage/schema.h"

namespace {

int KeepNothing(void*, void*, const unsigned long*, int) { return 0; }

// Wakes a connection that went idle before a schema pass or its retry.
void DatabasePing(CDBU* db) {
  static const char kSql[] = "SELECT 1";
  CDBU::SelectWithRetry(db, kSql, static_cast<int32_t>(sizeof kSql - 1), KeepNothing, nullptr, nullptr);
}

std::string LastErrorOr(CDBU* db) {
  const char* t = db->LastErrorText();
  return t && *t ? t : "(no error text)";
}

// The table ladder or the index pass, run a second time after a failure.
void SchemaPass(CDBU* db, int (*pass)(CDBU*), const char* failLine, const char* againNotice,
                const std::string& twiceNotice, std::vector<std::string>* notices) {
  DatabasePing(db);
  const int rc = pass(db);
  if (rc == 0) return;
  printf(failLine, rc);
  CDBU::PrintMessages();
  DatabasePing(db);
  if (pass(db) == 0) {
    notices->push_back(againNotice);
    return;
  }
  notices->push_back(twiceNotice);
  CDBU::PrintMessages();
}

}  // namespace

void SchemaStage(CServiceObjects& o, std::vector<std::string>* notices) {
  CDBU* db = o.Db();
  SchemaPass(db, CreateAllTablesIfNeeded,
             "CreateAllTablesIfNeeded() reported an error (%d) - continuing with existing tables\n",
             "[schema] the table ladder failed once at start and was run again: every table is present now",
             std::string("[schema] WARNING: the table ladder failed at start, twice -- some tables may be missing "
                         "until the next start: ") +
                 LastErrorOr(db),
             notices);
  if (EnsureDashboardTable(db) != 0)
    notices->push_back(std::string("[schema] the dashboards table could not be created or seeded at start: ") +
                       db->LastErrorText());
  {
    CIngestStoreCDBU ingest(db);
    if (ingest.EnsureMapPositionTable() != 0)
      notices->push_back(std::string("[schema] the map positions table could not be created at start: ") +
                         db->LastErrorText());
  }
  if (MibServerTables(db) != 0)
    notices->push_back(std::string("[schema] the MIB tables could not be created at start: ") + db->LastErrorText());
  UpgradeExistingTables(db);
  SchemaPass(db, CreateAllIndexesIfNeeded,
             "CreateAllIndexesIfNeeded() reported an error (%d) - continuing without some indexes\n",
             "[schema] the index pass failed once at start and was run again: every index is present now",
             "[schema] WARNING: the index pass failed at start, twice -- some lookups run without their index until "
             "the next start",
             notices);
  SeedDeviceTypes(db);
  SeedCatalog(db);
  std::string text;
  NormalizePollIntervalsOnce(&text, db, StageNow());
  if (!text.empty()) notices->push_back(text);
  SeedDefaultEventRules(db);
  EnsureSelfDevice(nullptr, db, StageNow());
  EnsureLocalProbeRow(o.registry.get(), "This server");
  if (LoadEnrollTokens(o.tokens.get(), StageNow()) != 0)
    notices->push_back("[db] WARNING: the enrolment tokens could not be read at start -- packages issued before "
                       "this start are refused until the service restarts");
  if (LoadProbeRegistry(o.registry.get()) != 0)
    notices->push_back("[db] WARNING: the remote probe registry could not be read at start");
  SyncProbeHealthDevices(db, StageNow());
}

