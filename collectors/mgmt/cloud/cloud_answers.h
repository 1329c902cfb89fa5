// The readers of the cloud providers' answers: the CloudWatch
// GetMetricStatistics XML, the Azure Monitor metrics JSON and the Google
// Cloud Monitoring timeSeries JSON. Each list is read in one pass, every
// element on its own span. Pure functions over outside text; not the
// requests.
#pragma once

#include <string>
#include <vector>

#include "collect/nv_reading.h"

// The stat of the datapoint with the latest Timestamp (each <member> of the
// answer read on its own); false when no datapoint carries the stat.
bool CloudWatchLatestDatapoint(const std::string& body, const std::string& stat, double* out);
// The aggregation's number of the latest data point of
// value[0].timeseries[0].data that carries it (the member name as given, no
// case folding); false when none does.
bool AzureLatestValue(const std::string& body, const std::string& aggregation, double* out);
// One reading per series of timeSeries (at most 512): the instance_id label
// (else "series<position>") as instance and label, the doubleValue or
// int64Value of points[0]. A series with neither gives none.
void GcpSeriesReadings(const std::string& body, std::vector<nv_reading_t>* out);
