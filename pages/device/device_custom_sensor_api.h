// The device controller's handlers of the custom-sensor editor: creating a
// definition from the form and attaching it to the device
// ("/api/device/sensor/custom"), giving uncategorised definitions of a
// device a category ("/api/device/sensor/category"), and testing a
// definition that is not saved yet against the device (POST
// "/api/device/sensor/test"). The form reader is pages/sensors/custom/.
#pragma once

#include <cstdint>
#include <string>

class CDBU;
class CLocalProbe;
class CWebRequest;

int HandleCustomSensor(CWebRequest* request, CDBU* db, int64_t uid, const std::string& tier, int64_t now);
int HandleSensorCategory(CWebRequest* request, CDBU* db, int64_t uid, int64_t now);
int HandleSensorTestRun(CWebRequest* request, CDBU* db, CLocalProbe* probe, int64_t uid, const std::string& tier,
                        int64_t now);
