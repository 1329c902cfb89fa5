// Rows of one device kept column by column until they are coded into a
// block: a list of times and, per metric column, one value per row. Rows stay
// in the order they were appended. Not thread-safe: the device store guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct TsdbColumnBuffer
{
    std::vector<int64_t> times;
    std::vector<std::vector<double>> columns;  // columns[c][r]

    // Widens the buffer to values.size() columns (NaN for earlier rows) and
    // adds one row; columns beyond values get NaN.
    void Append(int64_t time, const std::vector<double>& values);
    // Adds every row of other after the rows already here.
    void AppendAll(const TsdbColumnBuffer& other);
    // Moves the first rows rows (all when there are fewer) to the end of into.
    void MoveFront(size_t rows, TsdbColumnBuffer* into);
    void Clear();
    size_t Rows() const { return times.size(); }
};
