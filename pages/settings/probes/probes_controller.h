// CWGUIModelViewControllerNV_Probes: the console controller of the remote
// probes. It answers the JSON API of the settings page's "Remote probes"
// card (the probe list, the management actions, discovery scopes and
// site-local flow settings), hands out the gateway's CA certificate and
// serves the card's script. Every route is dispatched on the exact URI
// (probes_routes.h) after the session and tier checks; its time is logged.
// The handlers are probes_list.cpp and probe_actions.cpp; the shared
// helpers below; the probe package download is probe_download.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "pages/settings/probes/probes_list_share.h"
#include "web/server/controller.h"

class CCentralIngestCDBU;
class CDBU;
class CDBUConnectionPool;
class CDBUHolder;
class CEnrollTokenStore;
class CProbeGateway;
class CProbeRegistry;
class CWebRequest;

// What the handlers get: the wired objects, the caller and the time.
struct nv_probes_api_t {
  CDBU* db = nullptr;
  CEnrollTokenStore* tokens = nullptr;
  CProbeRegistry* registry = nullptr;
  CProbeGateway* gateway = nullptr;
  CCentralIngestCDBU* ingest = nullptr;
  uint32_t port = 0;
  int64_t uid = 0;
  int64_t now = 0;
  std::string caPath;
  // The service program a package carries; its folder holds the Windows
  // probe's installer or program when this server ships one.
  std::string programPath;
  // The list its pollers share (null: every list is read anew).
  CProbesListShare* list = nullptr;
  // A second connection like db's for the list's two large reads, which then
  // run side by side (null: one after the other on db).
  std::shared_ptr<CDBUConnectionPool> readers;
};

class CWGUIModelViewControllerNV_Probes : public CWGUIModelViewController {
 public:
  using DatabaseFn = CDBU* (*)(void* context);
  using ClockFn = int64_t (*)();

  explicit CWGUIModelViewControllerNV_Probes(CDBUHolder* holder) : holder_(holder) {}
  // Wired once by the start-up after the gateway stage, before the web
  // server starts: the token store, the registry, the gateway (whose
  // EndSession ends a disabled or deleted probe's live session), the ingest
  // (which forgets a deleted probe), the port the gateway listens on (0 when
  // it does not) and the path of its ca.pem.
  void SetGateway(CEnrollTokenStore* tokens, CProbeRegistry* registry, CProbeGateway* gateway,
                  CCentralIngestCDBU* ingest, uint32_t port, const std::string& caPath) {
    tokens_ = tokens;
    registry_ = registry;
    gateway_ = gateway;
    ingest_ = ingest;
    port_ = port;
    caPath_ = caPath;
    list_.Drop();
  }
  uint32_t GatewayPort() const { return port_; }
  // The gateway counts as enabled when it listens and the token store is
  // there.
  bool GatewayEnabled() const { return port_ > 0 && tokens_ != nullptr; }
  // The product database as it is now (null while not connected); without
  // it, the holder's.
  void SetDatabaseSource(DatabaseFn fn, void* context) {
    database_ = fn;
    context_ = context;
    list_.Drop();
  }
  void SetClock(ClockFn clock) {
    clock_ = clock;
    list_.Drop();
  }
  // The program packages carry instead of this running one (tests).
  void SetProgramPath(const std::string& path) {
    programPath_ = path;
    list_.Drop();
  }
  // Forgets the list the pollers share: the next one is read anew. Every
  // request but the two lists' drops it by itself.
  void DropSharedList() { list_.Drop(); }
  int ProcessInput(CWebRequest* request) override;

 private:
  CDBU* Database() const;
  int64_t Now() const;
  int ServeCaPem(CWebRequest* request);
  // The second connection for db's list reads; null for SQLite (in this
  // process, nothing to wait for).
  std::shared_ptr<CDBUConnectionPool> ReadersFor(CDBU* db);

  CDBUHolder* holder_ = nullptr;
  DatabaseFn database_ = nullptr;
  void* context_ = nullptr;
  ClockFn clock_ = nullptr;
  CEnrollTokenStore* tokens_ = nullptr;
  CProbeRegistry* registry_ = nullptr;
  CProbeGateway* gateway_ = nullptr;
  CCentralIngestCDBU* ingest_ = nullptr;
  uint32_t port_ = 0;
  std::string caPath_;
  std::string programPath_;
  CProbesListShare list_;
  std::mutex readersMutex_;
  CDBU* readersModel_ = nullptr;
  std::shared_ptr<CDBUConnectionPool> readers_;
};

// The shared helpers of the handlers.
// Clears out, then copies text with bytes below 0x20 as \u00XX and '"' and
// '\' behind a backslash; every other byte as it stands.
void JsonEscapeTo(const std::string& text, std::string* out);
// A plain-text answer: 400 and 409 as given, any other status as 500. 1
// (nothing written) without a request or text, else 0.
int SendTextStatus(CWebRequest* request, int status, const char* text);
// The request's remote address keeping only 0-9, a-f, A-F, '.' and ':', at
// most 64 of them; empty without a connection or address.
std::string ClientAddressText(CWebRequest* request);

// The handlers (probes_list.cpp, probe_actions.cpp).
int ListProbes(CWebRequest* request, const nv_probes_api_t& api);
// The list's answer as read now (ListProbes shares it through api.list).
std::string ProbesListJson(const nv_probes_api_t& api);
int MintProbeToken(CWebRequest* request, const nv_probes_api_t& api);
int PushProbeConfig(CWebRequest* request, const nv_probes_api_t& api);
// which: 0 enable, 1 pause, 2 auto-update.
int SetProbeFlag(CWebRequest* request, const nv_probes_api_t& api, int which);
int DeleteProbe(CWebRequest* request, const nv_probes_api_t& api);
int ListProbeScopes(CWebRequest* request, const nv_probes_api_t& api);
int SetProbeFlowConfig(CWebRequest* request, const nv_probes_api_t& api);
int AddProbeScope(CWebRequest* request, const nv_probes_api_t& api);
int DeleteProbeScope(CWebRequest* request, const nv_probes_api_t& api);
// "/probe/download" (probe_download.cpp).
int DownloadProbePackage(CWebRequest* request, const nv_probes_api_t& api);
// Whether format=msi can be served: a validly signed NorvaneProbe.msi or a
// Windows norvand.exe beside the program.
bool WindowsProbePackageAvailable(const nv_probes_api_t& api);
// Voids a secret minted for a download that then failed, and logs how.
void VoidUnusedPackageToken(CEnrollTokenStore* tokens, const std::string& secret, int64_t now);
