// Walking the records of a write-ahead log by their value counts.
#include "storage/tsdb/files/tsdb_log_records.h"

size_t TsdbWholeLogRecords(const uint8_t* data, size_t length)
{
    size_t pos = 0;
    while (length - pos >= 12) {
        uint64_t n = 0;
        for (int i = 3; i >= 0; --i)
            n = (n << 8) | data[pos + 8 + static_cast<size_t>(i)];
        if (n * 8 > length - pos - 12)
            break;
        pos += 12 + static_cast<size_t>(n) * 8;
    }
    return pos;
}
