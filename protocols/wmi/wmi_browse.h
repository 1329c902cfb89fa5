// The WMI explorer's enumerator: for one browse request, the classes of a
// namespace (grouped, described, the hardware ones counted), the namespaces
// below root and the instances of a class or WQL query with their property
// descriptions. Its connection comes from the handshake jobs under keys of
// their own ("wmix|..."), waited for only until the request's deadline;
// complete class listings are kept process-wide for 120000 ms. Not the
// answer's JSON (wmi_explore.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/wmi/wmi_client.h"
#include "protocols/wmi/wmi_browse_props.h"

constexpr int32_t kWmiBrowseFetchWaitMs = 5000;
constexpr uint32_t kWmiBrowseBatch = 64;
constexpr size_t kWmiBrowseClassCap = 600;
constexpr size_t kWmiBrowseNamespaceCap = 64;
constexpr int32_t kWmiBrowseCountCap = 1000;
constexpr int32_t kWmiBrowseCountWaitMs = 2500;
constexpr int64_t kWmiBrowseCountMarginMs = 4000;
constexpr uint64_t kWmiClassCacheMs = 120000;
constexpr size_t kWmiClassCacheSweepEntries = 1024;

// The handshake engine's codes of a connect not waited for.
constexpr int32_t kWmiHsStopped = static_cast<int32_t>(0xA0490001u);
constexpr int32_t kWmiHsNoAnswer = static_cast<int32_t>(0xA0490002u);
constexpr int32_t kWmiHsLimit = static_cast<int32_t>(0xA0490005u);

// One question of the explorer: the device, its namespace, and a class or
// WQL query (neither: the class listing); rowCap and propertyCap are the
// wanted numbers, the answer's defaults when 0 or less.
struct WmiExploreRequest {
  int64_t did = 0;
  std::string wmiNamespace;  // empty: "root\cimv2"
  std::string wmiClass;
  std::string wql;
  int32_t rowCap = 0;
  int32_t propertyCap = 0;
  bool force = false;  // read the class list afresh
};

struct WmiClassEntry {
  std::string name;
  std::string group;
  std::string description;  // up to its first CR or LF
  int32_t instances = -1;   // counted (at most 1000), -1 not counted
};

class IWmiEnumerator {
 public:
  virtual ~IWmiEnumerator() = default;
  virtual int ListClasses(const std::string& wmiNamespace, std::vector<WmiClassEntry>* out) = 0;
  virtual int ListNamespaces(std::vector<std::string>* out) = 0;
  virtual int ListInstances(const WmiExploreRequest& request, std::string* keyProperty,
                            std::vector<std::string>* rowLabels, std::vector<WmiPropertyEntry>* properties,
                            int* truncated) = 0;
  // The message of the last failure, its code word in *codeWord.
  virtual std::string LastError(std::string* codeWord) = 0;
  virtual int64_t ElapsedMs() = 0;
  virtual bool TimedOut() { return false; }
  virtual int32_t FailureCode() { return 0; }
};

struct WmiBrowseState {
  std::string host;
  std::string currentNamespace;
  std::string user;      // empty for a local host
  std::string password;  // empty for a local host
  int32_t fetchWaitMs = kWmiBrowseFetchWaitMs;
  int64_t deadline = 0;  // handshake-clock ms after which no step starts; 0 or less none
  bool force = false;
  bool tlsVerify = true;  // false: the credential says tls_verify=0
  std::string message;
  std::string codeWord;
  uint64_t startedMs = 0;
  bool comInitialised = false;
  std::shared_ptr<IWmiServices> services;
  bool servicesHeld = false;
  std::string cacheKey;
  std::vector<std::string> cachedNamespaces;
  bool namespacesCached = false;
  bool timedOut = false;
  int32_t failureCode = 0;
};

// Reads an object enumerator in batches of 64.
class WmiObjectPager {
 public:
  explicit WmiObjectPager(std::shared_ptr<IWmiEnumObjects> objects) : objects_(std::move(objects)) {}
  // The next object, or null when a fetch brought none.
  std::shared_ptr<IWmiObject> Next(int32_t waitMs);
  void ReleaseRest();
  int32_t LastResult() const { return hr_; }

 private:
  std::shared_ptr<IWmiEnumObjects> objects_;
  std::vector<std::shared_ptr<IWmiObject>> batch_;
  size_t next_ = 0;
  int32_t hr_ = 0;
};
// The last fetch failed or timed out.
bool WmiPagerFailed(const WmiObjectPager& pager);

class CWmiEnumeratorLive : public IWmiEnumerator {
 public:
  // deadline: handshake-clock ms (WmiHandshakeNowMs), 0 or less none.
  // tlsVerify false (the credential says tls_verify=0): the host's
  // certificate is not checked, over connections of their own.
  CWmiEnumeratorLive(const std::string& host, const std::string& user, const std::string& password,
                     int64_t deadline, bool force, bool tlsVerify = true);
  ~CWmiEnumeratorLive() override;
  CWmiEnumeratorLive(const CWmiEnumeratorLive&) = delete;
  CWmiEnumeratorLive& operator=(const CWmiEnumeratorLive&) = delete;

  int ListClasses(const std::string& wmiNamespace, std::vector<WmiClassEntry>* out) override;
  int ListNamespaces(std::vector<std::string>* out) override;
  int ListInstances(const WmiExploreRequest& request, std::string* keyProperty, std::vector<std::string>* rowLabels,
                    std::vector<WmiPropertyEntry>* properties, int* truncated) override;
  std::string LastError(std::string* codeWord) override;
  int64_t ElapsedMs() override;
  bool TimedOut() override;
  int32_t FailureCode() override;

 private:
  WmiBrowseState* state_ = nullptr;
};

// The connection of the namespace (the held one when it is the state's), or
// null with the state's error set.
std::shared_ptr<IWmiServices> WmiBrowseConnect(WmiBrowseState* state, const std::string& wmiNamespace);
void WmiBrowseSetError(WmiBrowseState* state, int32_t hr, const char* codeWord);
int WmiCountInstances(WmiBrowseState* state, IWmiServices* services, const std::string& className,
                      int64_t subDeadline);
void WmiBrowseThreadStart();
void WmiBrowseThreadEnd();

// The process-wide class cache: entries (tests and the benchmark), and
// emptying it.
size_t WmiClassCacheEntries();
void WmiClassCacheClear();
