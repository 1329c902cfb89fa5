// The flows controller: its dispatch, its listener facts, the flows page
// and its script.
#include "pages/flows/flows_controller.h"

#include <ctime>
#include <vector>

#include "pages/devices/asset_route.h"
#include "pages/flows/flow_collector_panel.h"
#include "pages/flows/flows_handlers.h"
#include "pages/flows/flows_routes.h"
#include "pages/frame/page_escape.h"
#include "pages/frame/page_frame.h"
#include "service/net/socket_helpers.h"
#include "storage/dbu/dbu.h"
#include "web/access/accounts/tiers.h"
#include "web/access/request_gate.h"
#include "web/format/template_fill.h"
#include "web/server/request_timing.h"
#include "web/server/web_assets.h"
#include "web/server/web_request.h"
#include "web/server/db_read_failure.h"

namespace {

constexpr char kTemplate[] = "flows.tmpl.html";
constexpr char kScriptName[] = "nv-flows.js";

// Columns 0 to 3 as the probe id, name and ports, column 4 the status.
int FlowsPageProbeRow(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 5) return 0;
  auto* probes = static_cast<std::vector<nv_flows_probe_t>*>(user);
  nv_flows_probe_t p;
  p.pbid = CDBU::ColumnInt64(row, 0);
  p.name = CDBU::ColumnText(row, lengths, 1);
  p.nf_port = static_cast<int32_t>(CDBU::ColumnInt64(row, 2));
  p.sf_port = static_cast<int32_t>(CDBU::ColumnInt64(row, 3));
  p.online = CDBU::ColumnText(row, lengths, 4) != "offline";
  probes->push_back(std::move(p));
  return 0;
}

// A probe's addresses; NULL values skipped.
int ProbeAddressRow(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 1 || CDBU::ColumnIsNull(row, 0)) return 0;
  static_cast<std::vector<std::string>*>(user)->push_back(CDBU::ColumnText(row, lengths, 0));
  return 0;
}

// *read is noted when the probes could not be read.
std::vector<nv_flows_probe_t> FlowCollectingProbes(CDBU* db, CDbReadOutcome* read) {
  std::vector<nv_flows_probe_t> probes;
  if (db == nullptr) return probes;
  static const char kProbes[] =
      "SELECT pbid, pbname, COALESCE(flow_nf_port,2055), COALESCE(flow_sf_port,6343), status FROM nrvn_s_probe "
      "WHERE is_local=0 AND status<>'disabled' AND COALESCE(flow_enable,0)=1 ORDER BY pbid";
  // a failed read keeps what came, and is said
  if (db->Select(kProbes, static_cast<int32_t>(sizeof kProbes - 1), FlowsPageProbeRow, &probes) < 0) {
    read->Fail(db);
    return probes;
  }
  for (nv_flows_probe_t& p : probes) {
    char sql[96];
    const int n = snprintf(sql, sizeof sql, "SELECT addr FROM nrvn_s_probe_addr WHERE pbid=%lld ORDER BY addr",
                           static_cast<long long>(p.pbid));
    if (db->Select(sql, n, ProbeAddressRow, &p.addrs) < 0) {
      read->Fail(db);
      break;
    }
  }
  return probes;
}

}  // namespace

void FillUserAndTier(std::string* page, const std::string& userName, const std::string& tier) {
  if (page == nullptr) return;
  std::string user;
  HtmlEscapeAppend(&user, userName);
  const std::string rank = tier == "junior" || tier == "mid" || tier == "senior" ? tier : std::string();
  TemplateFill(page, {{"{{USER}}", user}, {"{{TIER}}", rank}});
}

CWGUIModelViewControllerNV_Flows::CWGUIModelViewControllerNV_Flows(CDBUHolder* holder) : holder_(holder) {
  FlowListenerConfigInit(&listener_);
}

CWGUIModelViewControllerNV_Flows::~CWGUIModelViewControllerNV_Flows() { FlowListenerConfigDestroy(&listener_); }

void CWGUIModelViewControllerNV_Flows::SetListenerPorts(int32_t netflowPort, int32_t sflowPort,
                                                        const std::string& exportTarget, int32_t exportTargetSet) {
  std::lock_guard<std::mutex> lock(mutex_);
  netflowPort_ = netflowPort;
  sflowPort_ = sflowPort;
  exportTarget_ = exportTarget;
  exportTargetSet_ = exportTargetSet;
}

void CWGUIModelViewControllerNV_Flows::SetListenerConfig(const FlowListenerConfig& config) {
  std::lock_guard<std::mutex> lock(mutex_);
  FlowListenerConfigAssign(&listener_, config);
}

FlowListenerConfig CWGUIModelViewControllerNV_Flows::ListenerConfig() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return listener_;
}

void CWGUIModelViewControllerNV_Flows::ListenerPorts(int32_t* netflowPort, int32_t* sflowPort,
                                                     std::string* exportTarget, int32_t* exportTargetSet) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (netflowPort) *netflowPort = netflowPort_;
  if (sflowPort) *sflowPort = sflowPort_;
  if (exportTarget) *exportTarget = exportTarget_;
  if (exportTargetSet) *exportTargetSet = exportTargetSet_;
}

void CWGUIModelViewControllerNV_Flows::SetExportTarget(const std::string& exportTarget, int32_t exportTargetSet) {
  std::lock_guard<std::mutex> lock(mutex_);
  exportTarget_ = exportTarget;
  exportTargetSet_ = exportTargetSet;
}

CDBU* CWGUIModelViewControllerNV_Flows::Database() const {
  if (database_) return database_(context_);
  return holder_ ? holder_->Get() : nullptr;
}

int64_t CWGUIModelViewControllerNV_Flows::Now() const {
  return clock_ ? clock_() : static_cast<int64_t>(time(nullptr));
}

int CWGUIModelViewControllerNV_Flows::ProcessInput(CWebRequest* request) {
  if (!request) return 0;
  nv_request_timing_t timing(request);
  const nv_flows_route_t* route = FindFlowsRoute(request->Uri());
  // The script needs no identity.
  if (route && route->handler == FlowsHandler::kScript) return Script(request);
  CDBU* db = Database();
  int64_t uid = 0;
  std::string tier;
  if (RequireSessionAt(db, request, Now(), &uid, &tier) != 1) return 0;
  if (!route) return 1;
  // A write route matches only a POST; any other method is left unanswered
  // (the server refuses it before this controller runs).
  if (route->methods == kWebPost && request->Method() != 2) return 1;
  if (route->minTier > 0 && TierRank(tier) < route->minTier) return RequireTier(request, route->minTier);
  switch (route->handler) {
    case FlowsHandler::kTalkers:
      return ApiTalkers(request);
    case FlowsHandler::kConversations:
      return ApiConversations(request);
    case FlowsHandler::kIfaces:
      return ApiIfaces(request);
    case FlowsHandler::kHeat:
      return GetFlowHeat(request, db, store_);
    case FlowsHandler::kTalker:
      return ApiTalker(request);
    case FlowsHandler::kDscp:
      return ApiDscp(request);
    case FlowsHandler::kReceiver:
      return ApiReceiver(request);
    case FlowsHandler::kSites:
      return ApiSites(request);
    case FlowsHandler::kEnable:
      return PostFlowEnable(request, db, uid);
    case FlowsHandler::kExporterCollect:
      return PostExporterCollect(request, db, uid);
    case FlowsHandler::kExporterSampling:
      return PostExporterSampling(request, db, uid);
    case FlowsHandler::kAppRule:
      return PostFlowAppRule(request, db, store_, uid);
    case FlowsHandler::kSettingsSave:
      return PostFlowSettingsSave(request, uid);
    case FlowsHandler::kSettings:
      return GetFlowSettings(request);
    case FlowsHandler::kPage:
      return FlowsPage(request, uid, tier);
    case FlowsHandler::kScript:
      return Script(request);
  }
  return 1;
}

int CWGUIModelViewControllerNV_Flows::Script(CWebRequest* request) {
  const unsigned char* data = nullptr;
  size_t size = 0;
  if (WebAssetGet(kScriptName, &data, &size)) return SendAssetWithEtag(request, data, size, "text/javascript", kScriptName);
  static const char kMissing[] = "/* nv-flows.js not found in the working directory */";
  return request->SendJavaScript(kMissing, static_cast<int>(sizeof kMissing - 1));
}

int CWGUIModelViewControllerNV_Flows::FlowsPage(CWebRequest* request, int64_t uid, const std::string& tier) {
  std::string page;
  if (!WebAssetText(kTemplate, &page)) {
    const std::string missing = TemplateMissingText(kTemplate);
    return request->SendHtml(missing.data(), static_cast<int>(missing.size()));
  }
  CDBU* db = Database();
  const std::string name = uid > 0 ? CurrentUserName(db, request) : std::string("operator");
  FillUserAndTier(&page, name, tier);
  std::vector<std::string> addresses;
  LocalIPv4Addresses(addresses);
  CDbReadOutcome read;
  const std::vector<nv_flows_probe_t> probes = FlowCollectingProbes(db, &read);
  int32_t netflow = 0, sflow = 0, targetSet = 0;
  std::string target, bind;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    netflow = netflowPort_;
    sflow = sflowPort_;
    target = exportTarget_;
    bind = listener_.bind;
    targetSet = exportTargetSet_;
  }
  std::string panel;
  if (read.Failed()) {
    panel = DbReadFailureBannerHtml(read.Failure(),
                                    "The remote probes that collect flows could not be read, so they are not listed "
                                    "below; the flows this server received are shown in full.");
  }
  std::string setup;
  FlowCollectorSetupHtml(&setup, netflow, sflow, target, addresses, probes, TierRank(tier) > 2, bind, targetSet != 0);
  panel += setup;
  TemplateReplaceFirst(&page, "{{FLOW_COLLECTOR_SETUP}}", panel);
  return request->SendHtml(page.data(), static_cast<int>(page.size()));
}
