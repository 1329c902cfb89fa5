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

// A chart's read of named metrics over [from, to] cut into equal time
// buckets: per metric and bucket, its lowest and its highest reading in
// time order (one point when they are the same reading); a bucket that has
// rows but no number of the metric gives one point at its first row's time
// with a NaN value (where a drawn line breaks). Buckets without rows give
// nothing.
struct TsdbBucketPoint
{
    int64_t time = 0;
    double value = 0;
};

struct TsdbBucketResult
{
    std::vector<std::string> metrics;                  // the names asked for, in order
    std::vector<std::vector<TsdbBucketPoint>> points;  // parallel to metrics, ascending times
    size_t rows = 0;                                   // the rows the read walked
};

// The bucket of a time of [from, to] cut into n buckets: (t - from) * n /
// (to - from + 1), without overflow.
inline size_t TsdbBucketOf(int64_t t, int64_t from, int64_t to, size_t n)
{
    const unsigned __int128 width = static_cast<unsigned __int128>(static_cast<uint64_t>(to - from)) + 1;
    const unsigned __int128 at = static_cast<uint64_t>(t - from);
    return static_cast<size_t>(at * n / width);
}

