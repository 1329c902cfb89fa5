// Column-oriented row buffer of a device store.
#include "storage/tsdb/tsdb_column_buffer.h"

#include <cmath>

void TsdbColumnBuffer::Append(int64_t time, const std::vector<double>& values)
{
    while (columns.size() < values.size())
        columns.emplace_back(times.size(), NAN);
    times.push_back(time);
    for (size_t c = 0; c < columns.size(); ++c)
        columns[c].push_back(c < values.size() ? values[c] : NAN);
}

void TsdbColumnBuffer::AppendAll(const TsdbColumnBuffer& other)
{
    const size_t before = times.size();
    while (columns.size() < other.columns.size())
        columns.emplace_back(before, NAN);
    times.insert(times.end(), other.times.begin(), other.times.end());
    for (size_t c = 0; c < columns.size(); ++c) {
        if (c < other.columns.size())
            columns[c].insert(columns[c].end(), other.columns[c].begin(), other.columns[c].end());
        else
            columns[c].resize(times.size(), NAN);
    }
}

void TsdbColumnBuffer::MoveFront(size_t rows, TsdbColumnBuffer* into)
{
    rows = rows < times.size() ? rows : times.size();
    if (rows == 0)
        return;
    TsdbColumnBuffer front;
    front.times.assign(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(rows));
    times.erase(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(rows));
    for (auto& column : columns) {
        front.columns.emplace_back(column.begin(), column.begin() + static_cast<std::ptrdiff_t>(rows));
        column.erase(column.begin(), column.begin() + static_cast<std::ptrdiff_t>(rows));
    }
    into->AppendAll(front);
}

void TsdbColumnBuffer::Clear()
{
    times.clear();
    columns.clear();
}
