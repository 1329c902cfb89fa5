// The discovery run and options API of the console: start a sweep with the
// operator's scopes, methods and global credentials, read the options and
// the progress of the running sweep, start a vCenter enumeration, and the
// "disc_last_run_start" record the devices pages and the dashboard read.
// Every answer is one JSON object with status 200.
// Not here: the gates (the route table), the sweep (the poll engine).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pages/settings/discovery_start_form.h"

class CDBU;
class CLocalProbe;
class CWebRequest;

// Who asks, and what the handlers reach.
struct nv_discovery_api_t {
  CDBU* db = nullptr;
  CLocalProbe* probe = nullptr;
  int64_t uid = 0;
  std::string tier;
  int64_t now = 0;
};

int HandleDiscoveryStart(CWebRequest* request, const nv_discovery_api_t& api);
int HandleDiscoveryOptions(CWebRequest* request, const nv_discovery_api_t& api);
int HandleDiscoveryStatus(CWebRequest* request, const nv_discovery_api_t& api);
int HandleVcenterEnumerate(CWebRequest* request, const nv_discovery_api_t& api);

// The stored start of the last run; 0 without a database, row or value.
int64_t LastDiscoveryRunStart(CDBU* db);
// -1 no database or the read failed, 0 absent or empty, 1 present.
int ReadLastDiscoveryRunStart(CDBU* db, int64_t* out);
// 0 stored, 1 not.
int WriteLastDiscoveryRunStart(CDBU* db, int64_t value);
