// The endpoint rule of the cloud collectors.
#include "collectors/mgmt/cloud/cloud_endpoint.h"

#include <cstdlib>

#include "collect/collect_job.h"
#include "collect/settings/flat_json.h"
#include "collect/settings/settings_text.h"

namespace {

bool IsHostName(const std::string& host) {
  if (host.empty() || host.size() > 253 || host.front() == '.' || host.front() == '-') return false;
  for (char c : host)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) return false;
  return host.find("..") == std::string::npos;
}

// A name with at least one label in front of suffix (which starts with '.').
bool EndsWithDomain(const std::string& host, const std::string& suffix) {
  return IsHostName(host) && host.size() > suffix.size() &&
         host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool OneOf(const std::string& host, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (host == n) return true;
  return false;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// A host the credential names: any name or address, but nothing that could
// end the request line or the Host header or name another authority.
bool IsPlainHost(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  for (unsigned char c : host)
    if (c <= 0x20 || c >= 0x7f || c == '/' || c == '@' || c == '?' || c == '#' || c == '\\') return false;
  return true;
}

bool ReadPort(const std::string& text, int* port) {
  if (text.empty() || text.size() > 5) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  const int p = std::atoi(text.c_str());
  if (p < 1 || p > 65535) return false;
  *port = p;
  return true;
}

}  // namespace

bool IsAwsHost(const std::string& host) {
  return EndsWithDomain(host, ".amazonaws.com") || EndsWithDomain(host, ".amazonaws.com.cn");
}

bool IsAzureApiHost(const std::string& host) {
  return OneOf(host, {"management.azure.com", "management.usgovcloudapi.net", "management.chinacloudapi.cn"});
}

bool IsAzureLoginHost(const std::string& host) {
  return OneOf(host, {"login.microsoftonline.com", "login.microsoftonline.us", "login.chinacloudapi.cn"});
}

bool IsGoogleHost(const std::string& host) { return EndsWithDomain(host, ".googleapis.com"); }

bool CloudEndpointFor(const CollectJob& job, const char* hostKey, const char* portKey, const std::string& defaultHost,
                      CloudHostRule allowed, const std::string& who, CloudEndpoint* out, std::string* reason) {
  const std::string metaHost = JsonFieldGet(job.cloud_meta, hostKey, "");
  const std::string metaPort = JsonFieldGet(job.cloud_meta, portKey, "");
  out->host = defaultHost;
  out->port = 443;
  if (!metaHost.empty()) {
    if (!IsPlainHost(metaHost)) {
      *reason = who + ": the credential's " + hostKey + " is not a host name or address";
      return false;
    }
    out->host = metaHost;
  } else {
    const std::string setting = Lower(SettingGet(job.cfg, hostKey, ""));
    if (!setting.empty()) {
      if (!allowed(setting)) {
        *reason = who + ": the endpoint " + setting + " is not one of the provider's; only the credential may name another";
        return false;
      }
      out->host = setting;
    }
  }
  const std::string portText = !metaPort.empty() ? metaPort : SettingGet(job.cfg, portKey, "");
  if (!portText.empty() && !ReadPort(portText, &out->port)) {
    *reason = who + ": the " + portKey + " " + portText + " is not a port number (1-65535)";
    return false;
  }
  return true;
}
