// The schema stage: the table ladder and the index pass with their one
// retry, the other owners' tables and seeds, the remote-probe records.
#include <cstdio>
#include <string>
#include <vector>

#include "alerts/notify/notification_log.h"
#include "inventory/catalog/sensor_definitions.h"
#include "inventory/inventory_start.h"
#include "mibs/mib_start.h"
#include "pages/console_controllers.h"
#include "probes/central/probe_central.h"
#include "norvand/stages/central_stages.h"
#include "norvand/stages/schema_pass.h"
#include "norvand/startup/service_objects.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_outside_writes.h"
#include "storage/dbu/dbu_statement_bound.h"
#include "storage/schema.h"

void SchemaStage(CServiceObjects& o, std::vector<std::string>* notices) {
  CDBU* db = o.Db();
  // A table change on a large table keeps its server busy for minutes
  // without a byte to the client: that is no silent node.
  CDBUStatementBound bound(kSchemaStatementWaitMs);
  nv_schema_pass_texts_t tables;
  tables.failLine = "CreateAllTablesIfNeeded() reported an error (%d) - continuing with existing tables\n";
  tables.againNotice = "[schema] the table ladder failed once at start and was run again: every table is present now";
  tables.twiceNotice =
      "[schema] WARNING: the table ladder failed at start, twice -- some tables may be missing until the next "
      "start: ";
  tables.twiceQuotesError = true;
  RunSchemaPass(db, CreateAllTablesIfNeeded, tables, notices);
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
  nv_schema_pass_texts_t indexes;
  indexes.failLine = "CreateAllIndexesIfNeeded() reported an error (%d) - continuing without some indexes\n";
  indexes.againNotice = "[schema] the index pass failed once at start and was run again: every index is present now";
  indexes.twiceNotice =
      "[schema] WARNING: the index pass failed at start, twice -- some lookups run without their index until the "
      "next start";
  RunSchemaPass(db, CreateAllIndexesIfNeeded, indexes, notices);
  std::string why;
  if (DbuEnsureOutsideWriteMark(db, &why) < 0)
    notices->push_back("[schema] edits of the inventory by other programs show within " +
                       std::to_string(kDbuOutsideWriteFallbackSeconds) +
                       " s instead of at once: the marker that tells of them could not be made (" + why + ")");
  if (FillLastNoticesOnce(db) < 0)
    notices->push_back(std::string("[schema] the latest notices could not be filled from the notification log at "
                                   "start (the reminder pass tries again): ") +
                       db->LastErrorText());
  SeedDeviceTypes(db);
  SeedCatalog(db);
  StoredSensorCodeNotices(db, notices);
  std::string text;
  NormalizePollIntervalsOnce(&text, db, StageNow());
  if (!text.empty()) notices->push_back(text);
  SeedDefaultEventRules(db);
  EnsureSelfDevice(nullptr, db, StageNow());
  if (o.registry->EnsureLocalProbeRow("This server", StageNow()) != 0)
    notices->push_back(std::string("[db] WARNING: the local probe row could not be made at start: ") +
                       db->LastErrorText());
  if (o.tokens->LoadEnrollTokens(StageNow()) != 0)
    notices->push_back("[db] WARNING: the enrolment tokens could not be read at start -- packages issued before "
                       "this start are refused until the service restarts");
  if (o.registry->LoadProbeRegistry() != 0)
    notices->push_back("[db] WARNING: the remote probe registry could not be read at start");
  SyncProbeHealthDevices(db, StageNow());
}

