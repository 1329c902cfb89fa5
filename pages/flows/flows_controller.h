// CWGUIModelViewControllerNV_Flows: the console controller of flow data. It
// answers the flows page and its script, the figure APIs the page script
// calls, the heat maps, and the write actions on flow sources, exporters,
// application rules and the flow collection settings. Every request is
// checked for a sign-in and, for the writes and the settings, for the tier
// (flows_routes.h); the URI is compared exactly and the request's time is
// logged. The controller keeps what the running listeners use, under its
// own mutex, for the page and the settings handlers.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "flows/flow_settings.h"
#include "web/server/controller.h"

class CDBU;
class CDBUHolder;
class CWebRequest;
class FlowStore;

// Every {{USER}} of page replaced by the name with the five entities, every
// {{TIER}} by the tier when it is "junior", "mid" or "senior" (else by
// nothing); no inserted text is searched again.
void FillUserAndTier(std::string* page, const std::string& userName, const std::string& tier);

class CWGUIModelViewControllerNV_Flows : public CWGUIModelViewController {
 public:
  using DatabaseFn = CDBU* (*)(void* context);
  using ClockFn = int64_t (*)();

  explicit CWGUIModelViewControllerNV_Flows(CDBUHolder* holder);
  ~CWGUIModelViewControllerNV_Flows() override;
  CWGUIModelViewControllerNV_Flows(const CWGUIModelViewControllerNV_Flows&) = delete;
  CWGUIModelViewControllerNV_Flows& operator=(const CWGUIModelViewControllerNV_Flows&) = delete;

  // The product database as it is now (null while not connected); without
  // it, the holder's.
  void SetDatabaseSource(DatabaseFn fn, void* context) {
    database_ = fn;
    context_ = context;
  }
  void SetClock(ClockFn clock) { clock_ = clock; }
  // Set once before the web server starts.
  void SetFlowStore(FlowStore* store) { store_ = store; }
  // The ports in force (0 off), the address the page shows exporters and
  // whether the export target setting gave it (1) or the probe central
  // address stands in (0); under the mutex.
  void SetListenerPorts(int32_t netflowPort, int32_t sflowPort, const std::string& exportTarget,
                        int32_t exportTargetSet);
  void SetListenerConfig(const FlowListenerConfig& config);

  int ProcessInput(CWebRequest* request) override;

  // For the handlers: copies taken under the mutex, and the export target
  // a settings save puts in force.
  CDBU* Database() const;
  FlowStore* Store() const { return store_; }
  int64_t Now() const;
  FlowListenerConfig ListenerConfig() const;
  void ListenerPorts(int32_t* netflowPort, int32_t* sflowPort, std::string* exportTarget,
                     int32_t* exportTargetSet) const;
  void SetExportTarget(const std::string& exportTarget, int32_t exportTargetSet);

  // The figures (flow_figure_apis.cpp).
  int ApiTalkers(CWebRequest* request);
  int ApiConversations(CWebRequest* request);
  int ApiTalker(CWebRequest* request);
  int ApiDscp(CWebRequest* request);
  int ApiIfaces(CWebRequest* request);
  int ApiReceiver(CWebRequest* request);
  int ApiSites(CWebRequest* request);
  // The flow collection settings: the read and the save.
  int GetFlowSettings(CWebRequest* request);
  int PostFlowSettingsSave(CWebRequest* request, int64_t uid);
  // The page: the template with the user, the tier and the collector panel.
  int FlowsPage(CWebRequest* request, int64_t uid, const std::string& tier);

 private:
  int Script(CWebRequest* request);

  CDBUHolder* holder_ = nullptr;
  DatabaseFn database_ = nullptr;
  void* context_ = nullptr;
  ClockFn clock_ = nullptr;
  FlowStore* store_ = nullptr;
  // Guarded by mutex_.
  int32_t netflowPort_ = 0;
  int32_t sflowPort_ = 0;
  std::string exportTarget_;
  int32_t exportTargetSet_ = 1;
  FlowListenerConfig listener_;
  mutable std::mutex mutex_;
};
