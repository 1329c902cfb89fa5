// CWGUIModelViewControllerNV_Device: the console controller of everything
// that concerns one device -- the device page, the sensors tab, the sensor
// page and its CSV export, and the JSON API those pages call. ProcessInput
// checks the caller, picks the row of the route table (device_routes.h) by
// URI and method, checks the row's permission and calls its handler; a
// row without a handler is answered as the server answers any unknown path.
// Not here: the handlers themselves (device_rename_api.h,
// device_maintenance_api.h, ...).
#pragma once

#include <cstdint>
#include <string>

#include "web/server/controller.h"

class CDBU;
class CDBUHolder;
class CLocalProbe;
class CTsdbStoreSet;
struct nv_device_route_t;

class CWGUIModelViewControllerNV_Device : public CWGUIModelViewController {
 public:
  using DatabaseFn = CDBU* (*)(void* context);
  using ClockFn = int64_t (*)();

  // The holder's database serves until SetDatabaseSource names another.
  explicit CWGUIModelViewControllerNV_Device(CDBUHolder* holder) : holder_(holder) {}
  // The local poll engine, once the start-up has built it.
  void SetLocalProbe(CLocalProbe* probe) { probe_ = probe; }
  CLocalProbe* LocalProbe() const { return probe_; }
  // Time-series stores read instead of the local probe's (a run without a
  // poll engine, such as a page test over a written store folder).
  void SetTsdbStores(CTsdbStoreSet* stores) { stores_ = stores; }
  // The product database as it is now (null while not connected).
  void SetDatabaseSource(DatabaseFn database, void* context) {
    database_ = database;
    context_ = context;
  }
  // The Unix clock of the handlers (none: the system's).
  void SetClock(ClockFn now) { now_ = now; }
  int ProcessInput(CWebRequest* request) override;

 private:
  int Dispatch(CWebRequest* request, const nv_device_route_t& route, int64_t uid, const std::string& tier);
  CDBU* Database() const;
  CTsdbStoreSet* Stores() const;
  int64_t Now() const;
  // The poll engine's SNMP community ("public" without a local probe).
  std::string DefaultCommunity() const;

  CDBUHolder* holder_;
  CLocalProbe* probe_ = nullptr;
  CTsdbStoreSet* stores_ = nullptr;
  DatabaseFn database_ = nullptr;
  void* context_ = nullptr;
  ClockFn now_ = nullptr;
};

