// The inventory editing APIs of the devices and discovery pages: groups
// (create, subgroup create, update with its rules, delete with its members
// moved up) and single devices (delete, retire, un-retire, hand-chosen
// upstream parent, move in the tree, add by hand). Each handler reads the
// posted form once and answers one small JSON object, "ok" false with an
// "error" word (and a "message" for the operator) on every refusal.
// Not here: the gates (the discovery controller's route table), the rules
// behind each change (inventory/devices/).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pages/settings/discovery_run_api.h"

class CDBU;
class CWebRequest;

// True for "A.B.C.D/N": a dotted IPv4 address, a slash, and 0 to 32 in
// ASCII digits (at least one).
bool IsCidrText(std::string_view text);
// -1 the read failed, 1 the row's guid is a built-in one ("norvane-..."),
// 0 otherwise (no row included).
int BuiltinGuidCheck(CDBU* db, int64_t did);
// The subnets field cut at commas, blanks (spaces only) trimmed from each
// piece, empty pieces dropped.
std::vector<std::string> SplitSubnetField(std::string_view text);
// The "manual-SECONDS-COUNTER" guid of a device added by hand; the counter
// is process-wide and atomic.
std::string NextManualDeviceGuid(int64_t now);

int ApiGroupCreate(CWebRequest* request, const nv_discovery_api_t& api);
int ApiSubgroupCreate(CWebRequest* request, const nv_discovery_api_t& api);
int ApiGroupUpdate(CWebRequest* request, const nv_discovery_api_t& api);
int ApiGroupDelete(CWebRequest* request, const nv_discovery_api_t& api);

int ApiDeviceDelete(CWebRequest* request, const nv_discovery_api_t& api);
int ApiDeviceRetire(CWebRequest* request, const nv_discovery_api_t& api);
int ApiDeviceUnretire(CWebRequest* request, const nv_discovery_api_t& api);
int ApiDeviceSetParent(CWebRequest* request, const nv_discovery_api_t& api);
int ApiDeviceMove(CWebRequest* request, const nv_discovery_api_t& api);
int ApiDeviceAdd(CWebRequest* request, const nv_discovery_api_t& api);
