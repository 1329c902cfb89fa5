// The contexts the local probe keeps for the cloud collectors: the AWS one
// (time-out and verify flag) and the Azure and Google one with its cache of
// bearer tokens. Not the collectors (see cloud_collectors.h) nor the token
// requests (oauth_token.h).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

struct AwsCollectorContext {
  int32_t timeoutMs = 6000;
  bool verify = true;  // the endpoint's chain and name are checked
};

// One cached bearer token; its text is wiped when the entry is freed.
struct CachedCloudToken {
  CachedCloudToken() = default;
  CachedCloudToken(const CachedCloudToken&) = delete;
  CachedCloudToken& operator=(const CachedCloudToken&) = delete;
  ~CachedCloudToken();
  std::string token;
  int64_t expiry = 0;  // Unix seconds; usable while later than now
};

// Azure and Google Cloud: time-out, verify flag and the token cache. The
// mutex guards the cache only while it is read or written, never during a
// request.
struct CloudCollectorContext {
  CloudCollectorContext() = default;
  CloudCollectorContext(const CloudCollectorContext&) = delete;
  CloudCollectorContext& operator=(const CloudCollectorContext&) = delete;
  ~CloudCollectorContext();
  int32_t timeoutMs = 6000;
  bool verify = true;
  std::map<std::string, CachedCloudToken> tokens;
  std::mutex mutex;
};

// A fresh context: time-out 6000 ms, verification on, empty cache.
void CloudCollectorContextInit(CloudCollectorContext* c);
// Wipes and drops every cached token (also done when the context is freed).
void CloudCollectorContextDestroy(CloudCollectorContext* c);
