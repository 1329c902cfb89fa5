// The device controller's interface handlers: "/api/device/interfaces" scans
// the device's interface tables over SNMP with its effective credential,
// stores them and lists each with whether the interface sensors measure it;
// "/api/device/interfaces/apply" writes a chosen set of interface indexes
// into every interface sensor of the device, creates the two utilisation
// sensors when missing and switches between the 32-bit and 64-bit octet
// sensors. The scan and the override rewrite are the SNMP collector's.
#pragma once

#include <cstdint>
#include <string>

#include "pages/device/credential_forms.h"

class CDBU;
class CWebRequest;

int HandleDeviceInterfaces(CWebRequest* request, CDBU* db, const std::string& defaultCommunity);
int HandleDeviceInterfacesApply(CWebRequest* request, CDBU* db, int64_t uid, int64_t now);
// The agent port of the scan (161); for tests. 0 restores it.
void SetInterfaceScanPort(int port);
