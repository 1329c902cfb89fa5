// Answers of time-series reads: one row of requested columns, and the
// column-oriented answer of a query for named metrics.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TsdbRow
{
    int64_t time = 0;
    std::vector<double> values;  // one per requested column, NaN = no value
};

struct TsdbQueryResult
{
    std::vector<int64_t> timestamps;           // strictly ascending
    std::vector<std::string> metrics;          // the names asked for, in order
    std::vector<std::vector<double>> values;   // parallel to metrics, one per timestamp
};
