// The device controller's handlers of the sensor test ("/api/device/sensor/
// test", GET), the effective-credential card ("/api/device/cred/effective",
// "/api/cred/global/effective"). They read the query and answer; the
// answers come from pages/sensors/checks/. The SNMP walk is
// device_snmp_walk_api.h.
#pragma once

#include <cstdint>

#include <string>

class CDBU;
class CLocalProbe;
class CWebRequest;
struct SensorTestEnv;

// The answers of a test that cannot run: no poll engine, no free slot.
extern const char kNoProbeJson[];
extern const char kTestsBusyJson[];
// The answer to a test of a "file" sensor by someone below the senior tier.
extern const char kFileTestNeedsSeniorJson[];
// The local probe's side of an on-demand test: the database, its collect
// dispatch and its SNMP community.
void LocalSensorTestEnv(CDBU* db, CLocalProbe* probe, SensorTestEnv* env);

// The methods that act on the Norvane server itself -- "script" runs a
// command, "file" looks at any path as the service's account: creating or
// testing one needs the senior tier.
bool MethodNeedsSenior(const std::string& method);

// A "script" or "file" sensor's test runs its stored command or looks at its
// stored path now: senior only.
int HandleSensorTestRead(CWebRequest* request, CDBU* db, CLocalProbe* probe, const std::string& tier);
// scope 1: the global defaults whatever the query says.
int HandleEffectiveCredentials(CWebRequest* request, CDBU* db, int scope);
