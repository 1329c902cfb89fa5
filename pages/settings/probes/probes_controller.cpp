// The probes controller: dispatch, the CA certificate, the card's script
// and the helpers its handlers share.
#include "pages/settings/probes/probes_controller.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "pages/settings/probes/probes_routes.h"
#include "service/buffer/read_file_buffer.h"
#include "service/buffer/string_buffer.h"
#include "service/log/log.h"
#include "service/process/process_helpers.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_connection_pool.h"
#include "web/access/accounts/tiers.h"
#include "web/access/request_gate.h"
#include "web/server/request_timing.h"
#include "web/server/web_assets.h"
#include "web/server/web_request.h"

namespace {

constexpr char kScriptName[] = "nv-probes.js";
}  // namespace

void JsonEscapeTo(const std::string& text, std::string* out) {
  out->clear();
  out->reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04x", c);
      out->append(buf);
    } else if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(ch);
    } else {
      out->push_back(ch);
    }
  }
}

int SendTextStatus(CWebRequest* request, int status, const char* text) {
  if (!request || !request->Connection() || !text) return 1;
  if (status != 400 && status != 409) status = 500;
  request->SendPlainStatus(text, static_cast<int>(strlen(text)), status);
  return 0;
}

std::string ClientAddressText(CWebRequest* request) {
  std::string out;
  if (!request || !request->Connection()) return out;
  const char* address = request->RemoteAddress();
  if (!address) return out;
  for (const char* p = address; *p && out.size() < 64; ++p) {
    const char c = *p;
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' || c == ':') {
      out.push_back(c);
    }
  }
  return out;
}

CDBU* CWGUIModelViewControllerNV_Probes::Database() const {
  if (database_) return database_(context_);
  return holder_ ? holder_->Get() : nullptr;
}

std::shared_ptr<CDBUConnectionPool> CWGUIModelViewControllerNV_Probes::ReadersFor(CDBU* db) {
  if (!db || db->Dialect() == CDBU::kSqlite) return nullptr;
  std::lock_guard<std::mutex> lock(readersMutex_);
  // Another database (the data source was switched): connections like it.
  if (!readers_ || readersModel_ != db) {
    readers_ = std::make_shared<CDBUConnectionPool>(db, 1);
    readersModel_ = db;
  }
  return readers_;
}

int64_t CWGUIModelViewControllerNV_Probes::Now() const {
  return clock_ ? clock_() : static_cast<int64_t>(time(nullptr));
}

int CWGUIModelViewControllerNV_Probes::ServeCaPem(CWebRequest* request) {
  if (request->Method() != 1 || request->IsHead()) {
    static const char kGetOnly[] = "{\"ok\":false,\"error\":\"GET only\"}";
    return request->SendJsonStatus(kGetOnly, static_cast<int>(sizeof kGetOnly - 1), 405, nullptr);
  }
  if (!GatewayEnabled()) {
    return SendTextStatus(request, 409,
                          "The probe gateway is not enabled on this server, so it has no probe CA certificate to "
                          "hand out.");
  }
  CStringBuffer pem;
  if (caPath_.empty() || ReadFileToStringBuffer(caPath_.c_str(), &pem) != 0) {
    LogPrintf("[probes] GET /probe/ca.pem: %s missing, empty or unreadable - answered 500\n", caPath_.c_str());
    return SendTextStatus(request, 500, "ca.pem not found -- the gateway has not initialized its PKI yet.");
  }
  return request->SendFile(pem.Data(), pem.Length(), "application/x-pem-file",
                           "Content-Disposition: attachment; filename=ca.pem");
}

int CWGUIModelViewControllerNV_Probes::ProcessInput(CWebRequest* request) {
  if (!request) return 0;
  nv_request_timing_t timing(request);
  const nv_probes_route_t* route = FindProbesRoute(request->Uri());
  if (route && route->handler == ProbesHandler::kCaPem) return ServeCaPem(request);
  if (route && route->handler == ProbesHandler::kScript) {
    const unsigned char* data = nullptr;
    size_t size = 0;
    if (WebAssetGet(kScriptName, &data, &size)) {
      return request->SendJavaScript(reinterpret_cast<const char*>(data), static_cast<int>(size));
    }
    static const char kMissing[] = "/* nv-probes.js not found in the working directory */";
    return request->SendJavaScript(kMissing, static_cast<int>(sizeof kMissing - 1));
  }
  CDBU* db = Database();
  int64_t uid = 0;
  std::string tier;
  if (RequireSessionAt(db, request, Now(), &uid, &tier) != 1) return 0;
  if (!route) return 1;
  if (route->minTier > 0 && TierRank(tier) < route->minTier) return RequireTier(request, route->minTier);
  // A POST-only route reached otherwise writes nothing; the server refused
  // it already when registered from the table.
  if (route->methods == kWebPost && request->Method() != 2) return 1;
  // A write needs a writing token or a request from the console's own pages.
  if (route->minTier >= 3 && request->Method() == 2 && RequireActingRequest(request) != 1) return 0;
  nv_probes_api_t api;
  api.db = db;
  api.tokens = tokens_;
  api.registry = registry_;
  api.gateway = gateway_;
  api.ingest = ingest_;
  api.port = port_;
  api.uid = uid;
  api.now = Now();
  api.caPath = caPath_;
  if (programPath_.empty()) {
    char path[kModulePathSize];
    if (ModulePath(path) == 0) api.programPath = path;
  } else {
    api.programPath = programPath_;
  }
  api.list = &list_;
  if (route->handler == ProbesHandler::kList) api.readers = ReadersFor(db);
  using H = ProbesHandler;
  // Any request but the two lists may change what the list shows: none is
  // shared from its start until its answer is sent, and none read before
  // then is shared afterwards.
  const bool reads = route->handler == H::kList || route->handler == H::kScopes;
  CProbesListShare::Writing writing(reads ? nullptr : &list_);
  switch (route->handler) {
    case H::kList:
      return ListProbes(request, api);
    case H::kMintToken:
      return MintProbeToken(request, api);
    case H::kPushConfig:
      return PushProbeConfig(request, api);
    case H::kEnable:
      return SetProbeFlag(request, api, 0);
    case H::kPause:
      return SetProbeFlag(request, api, 1);
    case H::kAutoUpdate:
      return SetProbeFlag(request, api, 2);
    case H::kDelete:
      return DeleteProbe(request, api);
    case H::kScopes:
      return ListProbeScopes(request, api);
    case H::kFlowConfig:
      return SetProbeFlowConfig(request, api);
    case H::kScopeAdd:
      return AddProbeScope(request, api);
    case H::kScopeDelete:
      return DeleteProbeScope(request, api);
    case H::kDownload:
      return DownloadProbePackage(request, api);
    default:
      return 1;
  }
}
