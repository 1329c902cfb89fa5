// The central stop steps: each a tracker step and its work.
#include "norvand/stages/stop_steps.h"

#include <ctime>

#include "alerts/delivery/email_channel.h"
#include "flows/flow_store.h"
#include "collect/collect_stop.h"
#include "poll/engine/local_probe.h"
#include "service/log/log.h"
#include "norvand/startup/service_objects.h"
#include "service/control/stop_sequence.h"
#include "service/control/stop_step_tracker.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_connection_pool.h"
#include "telemetry/event_store.h"
#include "telemetry/receiver_set.h"
#include "web/access/session_table.h"
#include "web/server/web_log_filter.h"
#include "web/server/web_server.h"

void RunCentralStopSteps(StopStepTracker& tracker, CServiceObjects& o, const nv_stop_facts_t& facts) {
  LogPrintf("%s\n", kStopSequenceLine);
  const nv_stop_step_t* s = kCentralStopSteps;
  tracker.Step(s[0].name, s[0].waitHintMs);  // receivers
  RequestCollectStop();
  if (o.receivers) o.receivers->StopAll();
  // Probe sessions store nothing more once the stores close: their items
  // stay unacknowledged and come again after the restart.
  if (o.gateway) o.gateway->StopStoring();
  tracker.Step(s[1].name, s[1].waitHintMs);  // probe offline watch
  if (o.offlineWatch) {
    o.offlineWatch->RequestStop();
    if (o.offlineWatch->thread.joinable()) o.offlineWatch->thread.join();
  }
  tracker.Step(s[2].name, s[2].waitHintMs);  // event and flow stores
  SetCoverageFlowStore(nullptr);
  if (o.flowStore) o.flowStore->Close();
  if (o.eventStore) o.eventStore->Close();
  tracker.Step(s[3].name, s[3].waitHintMs);  // local probe
  if (o.probe) o.probe->Stop();
  tracker.Step(s[4].name, s[4].waitHintMs);  // probe gateway
  if (o.gateway) o.gateway->Stop();
  if (o.pki) o.pki->Free();
  tracker.Step(s[5].name, s[5].waitHintMs);  // web interface
  if (facts.webStarted && o.web) o.web->Stop();
  CWebLogFilter::Instance().Stop();
  CWebLogFilter::Instance().Flush(static_cast<int64_t>(time(nullptr)));
  tracker.Step(s[6].name, s[6].waitHintMs);  // database
  if (o.accessReaders) o.accessReaders->Close();
  if (facts.databaseConnected && o.sessions) o.sessions->Flush();  // the last uses since their last write
  if (facts.databaseConnected && o.Db()) o.Db()->DisconnectFromDBServer();
  tracker.Step(s[7].name, s[7].waitHintMs);  // abandoned e-mail deliveries
  WaitSmtpThreadsDone();
  tracker.Step(s[8].name, s[8].waitHintMs);  // releasing the service objects
  o.Release();
  tracker.Done();
}
