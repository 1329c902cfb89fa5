// The database check job and the flow settings seeding.
#include "controlpanel/jobs/db_check_job.h"

#include <ctime>
#include <string>
#include <thread>
#include <utility>

#include "controlpanel/platform/file_browser.h"
#include "controlpanel/platform/name_lookup.h"
#include "controlpanel/settings/database_access.h"
#include "service/config/config.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "web/server/tls_init.h"

void StartDbCheckJob(CNVGUI& gui) {
  gui.fcJobStarted = true;
  gui.fcJob.reset();
  if (gui.Config() == nullptr) return;
  DbCheckJobParams params;
  params.access = DatabaseAccessFromConfig(*gui.Config());
  params.access.loginTimeout = 29;
  params.fallback = FlowFallbackFromConfig(gui);
  params.job = std::make_shared<CNVGUI::nvgui_fcjob_t>();
  gui.fcJob = params.job;
  DbClientLibrariesInitOnce();
  try {
    std::thread(RunDbCheckJob, std::move(params)).detach();
  } catch (const std::system_error&) {
    gui.fcJob.reset();
  }
}

int PollDbCheckJob(CNVGUI& gui) {
  if (!gui.fcJob) return 0;
  std::shared_ptr<CNVGUI::nvgui_fcjob_t> job = gui.fcJob;
  std::lock_guard<std::mutex> lock(job->mutex);
  if (job->done != 1) return 0;
  gui.netflowPortSeen = job->netflowPort;
  gui.sflowPortSeen = job->sflowPort;
  gui.fcJob.reset();
  return 1;
}

void RunDbCheckJob(DbCheckJobParams params) {
  int32_t netflow = -1, sflow = -1;
  {
    CDBU db(params.access.dialect);
    if (ConfigureDatabaseAccess(&db, params.access) == 0 && db.ConnectToDBServer(params.access.target.c_str()) == 0) {
      FlowSettings inForce;
      std::string error;
      if (LoadFlowSettings(&db, params.fallback, &inForce, nullptr, &error) >= 0) {
        netflow = static_cast<int32_t>(inForce.nf_port);
        sflow = static_cast<int32_t>(inForce.sf_port);
      }
    }
    db.DisconnectFromDBServer();
  }
  std::lock_guard<std::mutex> lock(params.job->mutex);
  params.job->netflowPort = netflow;
  params.job->sflowPort = sflow;
  params.job->done = 1;
}

int32_t FlowSettingsToSeed(const FlowSettingsFallback& fallback, const FlowSettings& stored, FlowSettings* seed) {
  *seed = stored;
  int32_t mask = 0;
  const struct {
    int index;
    std::string text;
  } candidates[] = {
      {0, std::to_string(fallback.nf_port)}, {1, std::to_string(fallback.sf_port)},
      {3, std::to_string(fallback.topn)},    {4, std::to_string(fallback.retention_days)},
      {5, fallback.advertise},
  };
  for (const auto& c : candidates) {
    if ((stored.present_mask & (1 << c.index)) != 0) continue;
    if (ValidateFlowSetting(c.index, c.text, nullptr) != 0) continue;
    ApplyFlowSetting(seed, c.index, c.text);
    mask |= 1 << c.index;
  }
  return mask;
}

std::string SeedActorText() {
  return "the control panel (account '" + PanelAccountText() + "'; seeded from norvand.cnf)";
}

int SeedFlowSettings(CNVGUI& gui) {
  gui.fcJobStarted = false;
  if (gui.Config() == nullptr || ConnectPanelDatabase(gui) != 0) return 1;
  CDBU* db = gui.db.get();
  int rc = 0;
  FlowSettings stored;
  std::string error;
  if (CreateAllTablesIfNeeded(db) != 0) {
    rc = 1;
  } else {
    CreateAllIndexesIfNeeded(db);
    if (ReadFlowSettingsFromDb(db, &stored, &error) < 0) rc = 1;
  }
  if (rc == 0) {
    FlowSettings seed;
    const int32_t mask = FlowSettingsToSeed(FlowFallbackFromConfig(gui), stored, &seed);
    if (mask != 0)
      rc = SaveFlowSettings(db, stored, seed, mask, SeedActorText(), static_cast<int64_t>(time(nullptr)), &error) == 0
               ? 0
               : -1;
  }
  db->DisconnectFromDBServer();
  return rc;
}
