// The polling places: this server (pbid 0 or 1) and the remote probes of
// nrvn_s_probe, their display labels, and the method names a probe announces
// in its capabilities. Not the probe link itself.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

class CDBU;

// One row of the probe list.
struct ProbeInfo {
  std::string name;      // pbname, empty when NULL
  int32_t is_local = 0;
  int32_t disabled = 0;  // 1 when its status is "disabled"
};
using ProbeList = std::map<int64_t, ProbeInfo>;  // by pbid, ascending

// True for 0 and 1, the two ids of this server.
bool IsServerPbid(int64_t pbid);
// 1 to 32 characters of a-z, 0-9 and "_".
bool IsMethodToken(const char* text);
// The "methods" array of a capabilities text: 1 with the names, 0 (set
// empty) when the key is missing, the list is malformed or one name is not a
// method token.
int ParseCapabilityMethods(const std::string& capabilities, std::set<std::string>* out);

// 1 when the probe's row exists and its list parsed; 0 without a set or db,
// for pbid <= 0, no row or a list that does not parse; -1 when the query
// failed.
int ReadProbeMethods(CDBU* db, std::set<std::string>* out, int64_t pbid);
// 1 at least one probe read, 0 none, -1 without db or when the query failed.
int ReadProbeList(CDBU* db, ProbeList* out);

// "this server" for pbid 0 or 1, else the probe's name, "probe <pbid>" for an
// unnamed one, "probe <pbid> (deleted)" when it is not in the list.
std::string ProbePlaceLabel(const ProbeList& probes, int64_t pbid);
