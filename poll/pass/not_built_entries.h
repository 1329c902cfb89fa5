// Entry points of the pass into subsystems this program does not contain yet:
// the device reach rows of discovery. Each says so once and answers as if
// nothing applied.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class CDBU;

// Upserts the device's reach row for the polling place; 1 written, 0 skipped,
// -1 refused or failed. flags bit 0 forces the write past the throttle.
int RecordDeviceReach(CDBU* db, bool reached, int64_t did, int64_t pbid, int64_t at, const std::string& how,
                      const std::string& detail, int32_t flags);

struct ProbeInfo {
  std::string name;
  int32_t is_local = 0;
  int32_t disabled = 0;
};
using ProbeList = std::map<int64_t, ProbeInfo>;  // by pbid
// The probes of nrvn_s_probe: 1 read, 0 none, -1 failed.
int ReadProbeList(CDBU* db, ProbeList* out);
// "this server" for pbid 0 or 1, else the probe's name, "probe <pbid>" for an
// unnamed one, "probe <pbid> (deleted)" when it is not in the list.
std::string ProbePlaceLabel(const ProbeList& probes, int64_t pbid);
