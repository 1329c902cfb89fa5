// Enabling and disabling monitoring of a device. Enabling is where a device
// first gets sensors: its type's defaults of the methods discovery detected,
// the type's thresholds on them, and the role and hardware sensors a WMI
// scan finds; disabling leaves the sensors as they are. Not the preview the
// operator ticks from (enable_preview.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <string>

class CDBU;

// Set to 1 whenever a device is enabled or disabled; the flow gate exchanges
// it back to 0 and reloads which flow senders are monitored.
std::atomic<uint32_t>& MonitoredSetChanged();

// The number of sensors attached, or -1 (bad arguments, no such device, the
// final update failed; sensors attached before stay).
int EnableDeviceMonitoring(CDBU* db, int64_t did);
// 0 or -1.
int DisableDeviceMonitoring(CDBU* db, int64_t did);
// 1 monitored, 0 not, -1 bad arguments, no such device or a failed read.
int DeviceIsMonitored(CDBU* db, int64_t did);
// Attaches the type's enabled defaults whose method is in detected and that
// the device lacks: how many, or -1 (with a "[capability]" line).
int AttachTypeDefaultSensors(CDBU* db, const std::set<std::string>& detected, int64_t did, int64_t dtid);
// Attaches the ticked type defaults whose method was not detected (those
// come with enabling); *count (0 first) receives how many. 0 or -1.
int AttachTickedTypeSensors(CDBU* db, const std::set<int64_t>& ticked, int64_t did, uint32_t* count);
