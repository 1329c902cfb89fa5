// The cloud collectors: "aws" (CloudWatch GetMetricStatistics signed with
// Signature Version 4), "azure" (Azure Monitor metrics with a cached
// client-credentials token) and "gcp" (Cloud Monitoring time series with a
// cached service-account token). Each fails with one sentence naming why,
// never a secret or token. The contexts are in cloud_contexts.h.
#pragma once

#include <string>
#include <vector>

#include "collect/collector_registry.h"
#include "collectors/mgmt/cloud/cloud_contexts.h"

int CollectAws(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings);
int CollectAzure(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings);
int CollectGcp(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings);

// The default CloudWatch host of a region ("cn-" regions under
// amazonaws.com.cn); empty when the region holds anything but lower-case
// letters, digits and "-".
std::string CloudWatchHostOf(const std::string& region);

// A bearer token for the tenant's application: the cached one unless force,
// else one fetched from host:port and cached. Empty with *reason on failure.
std::string AzureFetchToken(CloudCollectorContext* context, const std::string& host, int port,
                            const std::string& tenant, const std::string& clientId, const std::string& clientSecret,
                            const std::string& scope, bool force, std::string* reason);
// Signs the service account's assertion, exchanges it at host:port and
// caches the token under cacheKey. False with *reason on failure.
bool GcpFetchToken(const std::string& clientEmail, CloudCollectorContext* context, const std::string& privateKeyPem,
                   const std::string& host, int port, const std::string& audience, const std::string& cacheKey,
                   std::string* token, std::string* reason);
