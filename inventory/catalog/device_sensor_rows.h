// A device's sensors as rows of nrvn_s_device_parameter: attaching a sensor
// type to a device, taking a sensor away with its instance rows and
// thresholds, and two small writes on an existing row. A device holds at most
// one primary row per sensor type and collection override: every insert here
// checks again under the database's sequence lock right before it inserts.
// Not the choice of which sensors to attach (provisioning/).
#pragma once

#include <cstdint>
#include <string>

class CDBU;

// Attaches sensor type pid to device did: 0 when added or when the device has
// a primary row of that type already (left as it is), -1 on a refusal (ids
// not positive, a role IsAvailRole refuses) or a database failure. An
// interval of 0 or less takes the type's default.
int DeviceSensorAdd(CDBU* db, int32_t pollInterval, int64_t did, int64_t pid, int64_t sourceDeviceTypeId,
                    const char* availRole);
// Removes the sensor, its instance rows when it is a primary row, and their
// thresholds; statement by statement, what was deleted stays deleted. 0 or -1.
int DeviceSensorRemove(CDBU* db, int64_t dpid);
// 0 when exactly one row changed, -2 when no row has that dpid, else -1 (the
// write failed, or no database or dpid).
int SetDeviceSensorEnabled(CDBU* db, bool enabled, int64_t dpid);
// 0 (also when no row matched) or -1 (bad arguments, refused role, failure).
int WriteSensorAvailRole(CDBU* db, const char* role, int64_t dpid);
// The type's effective default interval in seconds (60 when it has none), or
// -1 when it cannot be read.
int64_t SensorTypeDefaultInterval(CDBU* db, int64_t pid);

// The insert of sensor provisioning: a primary row of type pid with the given
// source device type, interval and collection override, unless the device
// already has a primary row of that type with that same override. 1 inserted
// (*newDpid set when given), 0 present already, -1 failed.
int InsertProvisionedSensor(CDBU* db, int64_t did, int64_t pid, int64_t sourceDeviceTypeId, int64_t pollInterval,
                            const std::string& override, int64_t* newDpid);
