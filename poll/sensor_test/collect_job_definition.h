// The collection job of one sensor type on one device as a poll would build
// it, read from the definition and the device's address, and the device's
// credential for the job's method. Not the due query of the poll pass.
#pragma once

#include <cstdint>
#include <string>

struct CollectJob;
struct DeviceCredentialSet;
class CDBU;

// Fills *job from definition pid and device did (codes, method, kind, SNMP
// and WMI fields, the definition's settings as "cfg"); *found tells whether
// the definition exists. 0, or -1 when the read failed.
int LoadCollectJobDefinition(CDBU* db, CollectJob* job, int64_t did, int64_t pid, bool* found);
// Clears *set and loads the effective credential of the method's kind (none
// for methods without credentials). 0, or -1 when the load failed.
int LoadDeviceCredentialSetForMethod(CDBU* db, const std::string& method, int64_t did, DeviceCredentialSet* set);
