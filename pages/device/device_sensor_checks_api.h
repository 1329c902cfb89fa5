// The device controller's handlers of the sensor test ("/api/device/sensor/
// test", GET), the effective-credential card ("/api/device/cred/effective",
// "/api/cred/global/effective") and the SNMP walk ("/api/device/snmp/walk"),
// which first checks that the device answers with its SNMP credential. They
// read the query and answer; the answers come from pages/sensors/checks/.
#pragma once

#include <cstdint>

class CDBU;
class CLocalProbe;
class CWebRequest;

int HandleSensorTestRead(CWebRequest* request, CDBU* db, CLocalProbe* probe);
// scope 1: the global defaults whatever the query says.
int HandleEffectiveCredentials(CWebRequest* request, CDBU* db, int scope);
int HandleSnmpWalk(CWebRequest* request, CDBU* db, CLocalProbe* probe);
