// The device controller's polling place of a device: reading it, moving one
// device or a list of devices to this server or a remote probe (the added
// vantages the new place makes redundant removed), the per-vantage reach of
// a device or a summary for a list, and a reach check from this server now.
#pragma once

#include <cstdint>
#include <string>

class CDBU;
class CWebRequest;

int HandleDeviceProbeRead(CWebRequest* request, CDBU* db);
int HandleDeviceProbeAssign(CWebRequest* request, CDBU* db, int64_t uid, int64_t now);
int HandleDeviceReachRead(CWebRequest* request, CDBU* db, int64_t now);
// community: the local probe's default SNMP community (empty: none).
int HandleDeviceReachCheck(CWebRequest* request, CDBU* db, int64_t uid, int64_t now, const std::string& community);

// Removes the device's added vantages at the new place (their open
// incidents closed first); those that cannot go are kept and their
// incidents held. The number removed, or -1 when they could not be listed.
int64_t RemoveVantagesAtNewPlace(CDBU* db, int64_t did, int64_t pbid, int64_t now);
// "; N added vantage(s) on <place> removed (it now polls the device)", or
// empty for a count of 0 or less.
std::string VantagesRemovedNote(int64_t count, int64_t pbid);
// {"ok":true,"n":N,"unknown":[..],"vantages":[..]} for a comma list of ids
// (500 at most), or a refusal.
std::string BulkReachSummaryJson(CDBU* db, const std::string& dids, int64_t now);
