// The database check job: the flow listener ports in force (saved settings
// over norvand.cnf over the defaults) read on a thread of its own, since a
// connection may take seconds, and polled once per frame by the pages that
// check firewall rules. And the seeding of the flow settings of norvand.cnf
// into a database that holds none yet, after the Quick Start's save.
#pragma once

#include <cstdint>
#include <memory>

#include "controlpanel/nvgui_state.h"
#include "flows/flow_settings.h"
#include "storage/database_access.h"

struct DbCheckJobParams {
  std::shared_ptr<CNVGUI::nvgui_fcjob_t> job;
  nv_db_access_t access;
  FlowSettingsFallback fallback;
};

// Starts a new job (any earlier one is no longer collected).
void StartDbCheckJob(CNVGUI& gui);
// 1 once per job, on the first call after it is done, with the two ports
// copied into gui.netflowPortSeen and gui.sflowPortSeen; 0 otherwise.
int PollDbCheckJob(CNVGUI& gui);
// The job thread's body.
void RunDbCheckJob(DbCheckJobParams params);

// The five settings norvand.cnf gives (ports, talkers, days, export
// target) that have no row in stored, where valid: their bits in the
// returned mask and their values in seed.
int32_t FlowSettingsToSeed(const FlowSettingsFallback& fallback, const FlowSettings& stored, FlowSettings* seed);
// 0 stored or nothing to store, 1 the database not connected or not read,
// -1 the write failed (nothing written then).
int SeedFlowSettings(CNVGUI& gui);
// "the control panel (account '<computer>\<user>'; seeded from norvand.cnf)"
std::string SeedActorText();
