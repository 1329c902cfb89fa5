// The collection job of one sensor type on one device as a poll would build
// it, read from the definition and the device's address; the job of a sensor
// definition not stored yet; and the device's credentials, of the job's
// method or of every kind. Not the due query of the poll pass.
#pragma once

#include <cstdint>
#include <string>

struct CollectJob;
struct DeviceCredentialSet;
struct SensorDefinitionDraft;
class CDBU;

// Fills *job from definition pid and device did (codes, method, kind, SNMP
// and WMI fields, the definition's settings as "cfg"); *found tells whether
// both the definition and the device exist (a missing one leaves an empty
// job). 0, or -1 with an empty job when the read failed.
int LoadCollectJobDefinition(CDBU* db, CollectJob* job, int64_t did, int64_t pid, bool* found);
// Fills *job for the unsaved definition draft on device did: the device's
// address, the draft's code and settings, the method and kind of the stored
// method whose code equals the draft's exactly, and the SNMP fields (max
// repetitions 10 for a walk without any) or WMI fields (namespace
// "root\cimv2" when none) by that kind. *found is false for a did of 0 or
// less, an empty method, a device or method that is not there (or could not
// be read). 0, or -1 without db or job, or when the device query cannot be
// formed.
int BuildAdHocCollectJob(CDBU* db, const SensorDefinitionDraft& draft, int64_t did, CollectJob* job, bool* found);
// Clears *set and reads every kind's effective credential of device did
// (SNMP; WMI, SQL, SSH, VMware users; AWS, Azure, GCP, IPMI, HTTP API keys),
// each on its own. 0, or -1 when any read failed (that kind is left unfound).
int LoadDeviceCredentialSet(CDBU* db, DeviceCredentialSet* set, int64_t did);
// Clears *set and loads the effective credential of the method's kind (none
// for methods without credentials). 0, or -1 when the load failed.
int LoadDeviceCredentialSetForMethod(CDBU* db, const std::string& method, int64_t did, DeviceCredentialSet* set);
