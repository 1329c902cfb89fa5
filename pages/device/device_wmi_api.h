// The device controller's WMI handlers: the WMI explorer
// ("/api/device/wmi/explore"), which browses a device over WMI with its
// effective WMI credential, and the role re-detection
// ("/api/device/roles/redetect"), which proves that WMI answers and then
// scans the device's roles and hardware and attaches their sensors.
#pragma once

#include <cstdint>

class CDBU;
class CWebRequest;

int HandleDeviceWmiExplore(CWebRequest* request, CDBU* db);
int HandleDeviceRolesRedetect(CWebRequest* request, CDBU* db, int64_t uid, int64_t now);
