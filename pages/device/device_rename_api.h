// "/api/device/rename" and "/api/device/name/adopt": an operator gives a
// device its own display name, or takes the name discovery recorded for it.
// The name rules and the store are the inventory's (ValidateDeviceName,
// RenameDeviceJson); here the request is read, the device id checked, a
// typed name validated, and the rename run as one step under the database's
// sequence lock. Every answer has status 200.
#pragma once

#include <cstdint>
#include <string>

class CDBU;
class CWebRequest;

// Posted "did" and "name".
int HandleDeviceRename(CWebRequest* request, CDBU* db, int64_t uid);
// Posted "did".
int HandleDeviceNameAdopt(CWebRequest* request, CDBU* db, int64_t uid);
// The rename under the sequence lock, answered; "save_failed" without a
// database.
int RenameDeviceUnderLock(CWebRequest* request, CDBU* db, int64_t uid, int64_t did, const std::string& name,
                          bool adopt);
