// The sentences that say why a sensor may never produce a value on a device:
// the notice of a newly added sensor and the notes above the list of sensors
// that can still be added (a remote probe without the collector, a protocol
// discovery did not see). Built from the device's DeviceSensorContext.
#pragma once

#include <cstdint>
#include <string>

#include "pages/sensors/tab/sensor_catalog.h"

// Empty when there is nothing to say (always on a built-in device).
std::string SensorAddNotice(const DeviceSensorContext& context, const std::string& methodCode,
                            const std::string& methodName);
std::string RemoteProbeSensorNote(const std::string& probeLabel, const std::string& methodLabel,
                                  bool methodsReported, bool offerAddedPlace);
std::string MethodDetectionNote(const DeviceSensorContext& context, const std::string& methodCode,
                                const std::string& methodLabel);
std::string UndetectedOfferedNote(int32_t count, const std::string& methodLabel);
// The paragraphs above the list: WMI, SNMP, then the remote probe, each only
// when its count is above 0; texts HTML-escaped.
std::string AvailableListNotesHtml(const DeviceSensorContext& context, const AvailableSensorCounts& counts);
