// The device controller's SNMP walk ("/api/device/snmp/walk"): a subtree of
// the device's agent walked with its effective SNMP credential, each row
// named from the MIB sources (the product database's objects, the uploaded
// store, the shipped store, the built-in table) with enumerations shown by
// name. Not the MIB stores themselves (mibs/).
#pragma once

#include <string>

class CDBU;
class CWebRequest;

// Query "did", "root" (default 1.3.6.1.2.1), "max" (200 unless 1..500; more
// is 500). defaultCommunity: the poll engine's, used when the device has no
// credential.
int HandleDeviceSnmpWalk(CWebRequest* request, CDBU* db, const std::string& defaultCommunity);
// The row limit a posted "max" gives.
int SnmpWalkRowLimit(const char* max);
// The agent port (161); for tests whose agent listens elsewhere. 0 restores it.
void SetSnmpWalkPort(int port);
