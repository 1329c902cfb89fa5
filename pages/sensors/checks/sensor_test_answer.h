// The answer of an on-demand sensor test: the verdict in words, its
// severity, the notes on remote probes and unreadable instances and the
// advice on the poll interval, as one JSON object; and the audit detail of a
// test of an unsaved definition. Not the test itself (poll/sensor_test/).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct SensorTestResult;

// Appends the JSON object to *out.
void SensorTestResultJson(const SensorTestResult& result, std::string* out);
// "tested an unsaved <method> definition on device <did>", with the command
// of a script or ssh definition or the query of an sql one, cut to 120 bytes.
std::string TestSensorDefinition(std::string_view methodCode, std::string_view settings, int64_t did);
// At most 120 bytes, never inside a character; no ellipsis.
std::string TruncateUtf8To120(std::string_view text);
