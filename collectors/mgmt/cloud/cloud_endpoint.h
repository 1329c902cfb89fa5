// Where a cloud collector sends its requests: the provider's public host by
// default, a host from the sensor's settings only when it is the provider's,
// any host from the credential's meta (written only by credential editors).
// Not the requests themselves.
#pragma once

#include <string>

struct CollectJob;

struct CloudEndpoint {
  std::string host;
  int port = 443;
};

// The provider hosts a sensor setting may name (lower-case host names).
bool IsAwsHost(const std::string& host);
bool IsAzureApiHost(const std::string& host);
bool IsAzureLoginHost(const std::string& host);
bool IsGoogleHost(const std::string& host);

using CloudHostRule = bool (*)(const std::string& host);

// The endpoint of hostKey/portKey ("host"/"port" or "auth_host"/"auth_port"):
// the meta's members win, then the settings' (the host only when allowed
// says it is the provider's), then defaultHost and 443. False with a reason
// (no secret in it, prefixed with who) when a settings host is refused or a
// port is not 1-65535.
bool CloudEndpointFor(const CollectJob& job, const char* hostKey, const char* portKey, const std::string& defaultHost,
                      CloudHostRule allowed, const std::string& who, CloudEndpoint* out, std::string* reason);
