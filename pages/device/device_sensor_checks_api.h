// The device controller's handlers of the sensor test ("/api/device/sensor/
// test", GET), the effective-credential card ("/api/device/cred/effective",
// "/api/cred/global/effective"). They read the query and answer; the
// answers come from pages/sensors/checks/. The SNMP walk is
// device_snmp_walk_api.h.
#pragma once

#include <cstdint>

class CDBU;
class CLocalProbe;
class CWebRequest;

int HandleSensorTestRead(CWebRequest* request, CDBU* db, CLocalProbe* probe);
// scope 1: the global defaults whatever the query says.
int HandleEffectiveCredentials(CWebRequest* request, CDBU* db, int scope);
