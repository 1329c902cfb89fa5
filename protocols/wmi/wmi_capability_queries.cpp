// The service list and the class probe over the thread's connection cache.
#include "protocols/wmi/wmi_capability_queries.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "collect/collect_context.h"
#include "platform/wmi/wmi_client.h"
#include "protocols/wmi/wmi_console_deadline.h"
#include "protocols/wmi/wmi_convert.h"
#include "protocols/wmi/wmi_failure_text.h"
#include "protocols/wmi/wmi_handshake.h"
#include "protocols/wmi/wmi_run.h"
#include "protocols/wmi/wmi_thread_outcome.h"
#include "protocols/wmi/wmi_thread_state.h"
#include "service/net/local_host.h"

namespace {

constexpr int kMaxCounted = 64;
constexpr int32_t kServiceWaitMs = 8000;
constexpr int32_t kProbeWaitMs = 5000;

struct ProbeAnswer {
  uint64_t until_ms = 0;
  int32_t result = 0;
  std::string text;
};

// The answers are the installed WMI client's: a client installed since
// (a test's scripted server, or the platform's own back) has answered
// none of them, so they are forgotten as its connections are.
struct ProbeCache {
  std::mutex mu;
  uint64_t generation = 0;
  std::map<std::string, ProbeAnswer> entries;

  // Under mu: the answers held, of the client installed now.
  std::map<std::string, ProbeAnswer>& Current() {
    const uint64_t now = WmiClientGeneration();
    if (generation != now) {
      entries.clear();
      generation = now;
    }
    return entries;
  }
};

ProbeCache& Cache() {
  static ProbeCache* cache = new ProbeCache();  // process-wide, created on first use
  return *cache;
}

// Windows refuses explicit credentials for its own machine.
void LocalHostRule(const std::string& host, std::string* user, std::string* password) {
  if (!user->empty() && IsLocalHost(host)) {
    user->clear();
    password->clear();
  }
}

std::string ProbeHint(const std::string& ns, const std::string& cls) {
  if (ns == "root\\LibreHardwareMonitor" || ns == "root\\OpenHardwareMonitor")
    return " That namespace is created by LibreHardwareMonitor / OpenHardwareMonitor while it runs AS "
           "ADMINISTRATOR; install and start it, or use the ACPI thermal-zone sensor (root\\WMI) instead.";
  if (cls == "MSAcpi_ThermalZoneTemperature")
    return " ACPI thermal zones are commonly unavailable on virtual machines; read the temperature from the "
           "hypervisor's host instead.";
  return std::string();
}

// Each wait bounded by what is left of the collection deadline too.
int32_t BoundedWait(int32_t ms) {
  const int64_t left = CollectRemainingMs();
  if (left < 0) return ms;
  return static_cast<int32_t>(std::min<int64_t>(ms, left));
}

// An answer of a client that was replaced while it was asked is not kept.
void Store(const std::string& key, int32_t result, const std::string& text, uint64_t askedOf) {
  ProbeCache& cache = Cache();
  const uint64_t now = WmiHandshakeNowMs();
  std::lock_guard<std::mutex> lock(cache.mu);
  std::map<std::string, ProbeAnswer>& entries = cache.Current();
  if (askedOf != cache.generation) return;
  entries[key] = {now + kWmiClassProbeMemoryMs, result, text};
  if (entries.size() <= kWmiClassProbeEntries) return;
  for (auto it = entries.begin(); it != entries.end();)
    it = it->second.until_ms <= now ? entries.erase(it) : ++it;
  if (entries.size() > kWmiClassProbeEntries) entries.clear();
}

// The collector's connection key: a connection that does not check the
// certificate is one of its own.
std::string ConnectionKey(const std::string& host, const std::string& ns, const std::string& user, bool tlsVerify) {
  return WmiHostNamespacePath(host, ns) + "|" + user + (tlsVerify ? "" : kWmiNoTlsCheckKeySuffix);
}

}  // namespace

std::string WmiClassProbeKey(const std::string& host, const std::string& ns, const std::string& cls,
                             const std::string& filter, const std::string& user, const std::string& password) {
  uint32_t hash = 2166136261u;
  for (unsigned char c : password) {
    hash ^= c;
    hash *= 16777619u;
  }
  return host + "|" + ns + "|" + cls + "|" + filter + "|" + user + "|" + std::to_string(hash);
}

void WmiClassProbeForgetAll() {
  ProbeCache& cache = Cache();
  std::lock_guard<std::mutex> lock(cache.mu);
  cache.entries.clear();
}

size_t WmiClassProbeEntriesHeld() {
  ProbeCache& cache = Cache();
  std::lock_guard<std::mutex> lock(cache.mu);
  return cache.Current().size();
}

int ListWindowsServices(const std::string& host, const std::string& userIn, const std::string& passwordIn,
                        std::vector<std::string>* names, bool tlsVerify) {
  std::string& text = ThreadWmiOutcome().text;
  text.clear();
  if (!names) return -1;
  names->clear();
  std::string user = userIn, password = passwordIn;
  LocalHostRule(host, &user, &password);
  const std::string ns = "root\\cimv2";
  const std::string key = ConnectionKey(host, ns, user, tlsVerify);
  CWmiConsoleDeadline deadline;
  WmiThreadState& state = CurrentWmiThreadState();
  if (!state.com_ready) {
    text = "COM initialisation failed on this thread";
    return -1;
  }
  if (!state.GetConnection(host, ns, user, password, key, false)) {
    text = !state.last_error.empty() ? state.last_error : WmiHresultText(static_cast<uint32_t>(state.last_hr));
    ThreadWmiOutcome().timing.final_hr = state.last_hr;
    return -1;
  }
  std::shared_ptr<IWmiServices> services = state.connections[key];
  std::shared_ptr<IWmiEnumObjects> objects;
  int32_t hr = services->ExecQuery(u"WQL", u"SELECT Name FROM Win32_Service",
                                   WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, &objects);
  if (hr < 0 || !objects) {
    state.DropConnection(key);
    if (hr >= 0) hr = WMI_E_FAIL;
    text = WmiHresultText(static_cast<uint32_t>(hr));
    ThreadWmiOutcome().timing.final_hr = hr;
    return -1;
  }
  for (;;) {
    std::vector<std::shared_ptr<IWmiObject>> batch;
    hr = objects->Next(BoundedWait(kServiceWaitMs), 1, &batch);
    if (batch.size() == 1 && batch[0]) {
      WmiVariant value;
      std::string name;
      if (batch[0]->Get(u"Name", &value, nullptr) >= 0 && VariantToText(value, &name) && !name.empty())
        names->push_back(name);
    }
    if (hr != WMI_S_OK || batch.empty()) break;
  }
  if (hr == WBEM_S_TIMEDOUT || hr < 0) {
    // A partial list would let role detection miss roles without a word.
    text = WmiHresultText(static_cast<uint32_t>(hr)) + " (the service list of " + host + " was cut short after " +
           std::to_string(names->size()) + " name(s))";
    ThreadWmiOutcome().timing.final_hr = hr;
    names->clear();
    return -1;
  }
  return static_cast<int>(names->size());
}

int ReadWmiTemperatures(const std::string& host, const std::string& userIn, const std::string& passwordIn,
                        const std::string& ns, const std::string& cls, const std::string& filter, bool force,
                        bool tlsVerify) {
  std::string& text = ThreadWmiOutcome().text;
  text.clear();
  if (cls.empty() || ns.empty()) {
    text = "internal: the probe was asked for an empty class or namespace";
    return -1;
  }
  std::string user = userIn, password = passwordIn;
  LocalHostRule(host, &user, &password);
  // An answer over an unchecked certificate is not one over a checked one.
  const std::string probeKey =
      WmiClassProbeKey(host, ns, cls, filter, user, password) + (tlsVerify ? "" : kWmiNoTlsCheckKeySuffix);
  const uint64_t askedOf = WmiClientGeneration();
  if (!force) {
    ProbeCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mu);
    std::map<std::string, ProbeAnswer>& entries = cache.Current();
    auto it = entries.find(probeKey);
    if (it != entries.end()) {
      if (WmiHandshakeNowMs() < it->second.until_ms) {
        text = it->second.text;
        return it->second.result;
      }
      entries.erase(it);
    }
  }
  std::string query = "SELECT * FROM " + cls;
  if (!filter.empty()) query += " WHERE " + filter;
  const std::string key = ConnectionKey(host, ns, user, tlsVerify);
  CWmiConsoleDeadline deadline;
  WmiThreadState& state = CurrentWmiThreadState();
  if (!state.com_ready) {
    text = "COM initialisation failed on this thread";
    return -1;
  }
  int result = -1;
  if (!state.GetConnection(host, ns, user, password, key, force)) {
    text = !state.last_error.empty() ? state.last_error : WmiHresultText(static_cast<uint32_t>(state.last_hr));
    ThreadWmiOutcome().timing.final_hr = state.last_hr;
  } else {
    std::shared_ptr<IWmiServices> services = state.connections[key];
    std::shared_ptr<IWmiEnumObjects> objects;
    int32_t hr = services->ExecQuery(u"WQL", Utf8ToWide(query), WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                     &objects);
    if (hr < 0 || !objects) {
      if (hr >= 0) hr = WMI_E_FAIL;
      text = WmiHresultText(static_cast<uint32_t>(hr));
      ThreadWmiOutcome().timing.final_hr = hr;
      state.DropConnection(key);
    } else {
      int counted = 0;
      while (counted < kMaxCounted) {
        std::vector<std::shared_ptr<IWmiObject>> batch;
        hr = objects->Next(BoundedWait(kProbeWaitMs), 1, &batch);
        if (hr != WMI_S_OK || batch.size() != 1) break;
        ++counted;  // the object is released at once; no property is read
      }
      if ((hr < 0 || hr == WBEM_S_TIMEDOUT) && counted == 0) {
        text = WmiHresultText(static_cast<uint32_t>(hr));
        ThreadWmiOutcome().timing.final_hr = hr;
      } else {
        result = counted;
      }
    }
  }
  if (result == -1 && !text.empty()) text += " (asked for " + cls + " in " + ns + ")" + ProbeHint(ns, cls);
  Store(probeKey, result, text, askedOf);
  return result;
}
