// Whole records of a device's write-ahead log (time, value count, values):
// where the last whole record ends, so that records can be added after it.
// Not the log's reader (replay is the device store's).
#pragma once

#include <cstddef>
#include <cstdint>

// Length of the leading whole records of the log bytes [data, data + length).
size_t TsdbWholeLogRecords(const uint8_t* data, size_t length);
