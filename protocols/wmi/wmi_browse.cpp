#include "protocols/wmi/wmi_browse.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "collect/collect_stop.h"
#include "platform/wmi/wmi_text.h"
#include "protocols/wmi/wmi_convert.h"
#include "protocols/wmi/wmi_failure_text.h"
#include "protocols/wmi/wmi_handshake.h"
#include "protocols/wmi/wmi_thread_state.h"
#include "service/net/local_host.h"

namespace {

constexpr int32_t kQueryFlags = WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY;
constexpr int32_t kUseAmendedQualifiers = 0x20000;

struct WmiClassCacheEntry {
  uint64_t expiresMs = 0;
  std::vector<std::string> namespaces;
  std::vector<WmiClassEntry> classes;
};

std::mutex& CacheMutex() {
  static std::mutex mu;
  return mu;
}
// The class lists of each host, namespace, user and certificate check,
// kept kWmiClassCacheMs.
using WmiClassCache = std::map<std::string, WmiClassCacheEntry>;

WmiClassCache& Cache() {
  static WmiClassCache cache;
  return cache;
}

uint64_t Now() { return WmiHandshakeNowMs(); }

bool Passed(int64_t deadline) { return deadline > 0 && static_cast<int64_t>(Now()) >= deadline; }

std::string Text(IWmiObject& object, const char16_t* name) {
  WmiVariant v;
  std::string text;
  if (object.Get(name, &v, nullptr) >= 0) WmiBrowseVariantText(v, &text);
  return text;
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find_first_of("\r\n")); }

void ClearError(WmiBrowseState* s) {
  s->message.clear();
  s->codeWord.clear();
  s->failureCode = 0;
}

bool ComMissing(WmiBrowseState* s) {
  if (s->comInitialised) return false;
  s->message = "COM could not be initialised on this thread.";
  s->codeWord = "connect_failed";
  return true;
}

thread_local bool tBrowseCom = false;

}  // namespace

std::shared_ptr<IWmiObject> WmiObjectPager::Next(int32_t waitMs) {
  if (next_ >= batch_.size()) {
    batch_.clear();
    next_ = 0;
    if (!objects_) return nullptr;
    hr_ = objects_->Next(waitMs, kWmiBrowseBatch, &batch_);
    if (batch_.empty()) return nullptr;
  }
  return std::move(batch_[next_++]);
}

void WmiObjectPager::ReleaseRest() {
  batch_.clear();
  next_ = 0;
}

bool WmiPagerFailed(const WmiObjectPager& pager) {
  return pager.LastResult() < 0 || pager.LastResult() == WBEM_S_TIMEDOUT;
}

void WmiBrowseThreadStart() {
  IWmiClient* client = WmiClient();
  tBrowseCom = client && client->ThreadInit() >= 0;
}

void WmiBrowseThreadEnd() {
  if (tBrowseCom && WmiClient()) WmiClient()->ThreadEnd();
  tBrowseCom = false;
}

void WmiBrowseSetError(WmiBrowseState* state, int32_t hr, const char* codeWord) {
  state->message = WmiHresultText(static_cast<uint32_t>(hr));
  state->codeWord = hr == WBEM_E_INVALID_NAMESPACE ? "namespace_missing" : codeWord;
  state->failureCode = hr;
}

std::shared_ptr<IWmiServices> WmiBrowseConnect(WmiBrowseState* state, const std::string& wmiNamespace) {
  if (state->servicesHeld && state->services && wmiNamespace == state->currentNamespace) return state->services;
  WmiConnectTexts texts;
  texts.host = state->host;
  texts.wmiNamespace = wmiNamespace;
  texts.user = state->user;
  texts.password = state->password;
  texts.tlsVerify = state->tlsVerify;
  const std::string key = "wmix|" + state->host + "|" + wmiNamespace + "|" + state->user +
                          (state->tlsVerify ? "" : kWmiNoTlsCheckKeySuffix);
  WmiHandshakeDropFinished(key);
  WmiHandshakeFns defaults;
  defaults.connect = WmiConnectServer;
  defaults.releaseResult = WmiReleaseInMta;
  defaults.threadStart = WmiBrowseThreadStart;
  defaults.threadEnd = WmiBrowseThreadEnd;
  WmiHandshakeFns fns;
  WmiHandshakeParamsCopy(defaults, &fns);
  WmiHandshakeOutcome outcome;
  int32_t hr = 0;
  void* result = nullptr;
  const int r = StartOrJoinWmiHandshake(&outcome, key, texts, fns, state->deadline, CollectStopRequested, &hr, &result);
  if (r != 0) {
    if (r == 1) {
      state->message = "The service is stopping, so the WMI connection to " + state->host + " was not waited for.";
      state->failureCode = kWmiHsStopped;
    } else if (r == 3) {
      state->message = "Too many WMI connection handshakes are already running (hosts that accept TCP/135 and then "
                       "do not answer hold one each for about two minutes), so no connection to " +
                       state->host + " was started. Try again in a few minutes.";
      state->failureCode = kWmiHsLimit;
    } else {
      state->message = "No answer: the WMI connection to " + state->host +
                       " was not set up within this browse's time (the handshake had run " +
                       std::to_string(outcome.elapsed_ms) +
                       " ms; it goes on in the background, and browsing again joins it).";
      state->failureCode = kWmiHsNoAnswer;
    }
    state->codeWord = "connect_failed";
    return nullptr;
  }
  std::shared_ptr<IWmiServices> services;
  if (result) {
    services = *static_cast<std::shared_ptr<IWmiServices>*>(result);
    WmiReleaseInMta(result);
  }
  if (hr < 0 || !services) {
    WmiBrowseSetError(state, hr < 0 ? hr : WMI_E_FAIL, "connect_failed");
    return nullptr;
  }
  if (wmiNamespace == state->currentNamespace) {
    state->services = services;
    state->servicesHeld = true;
  }
  return services;
}

int WmiCountInstances(WmiBrowseState* state, IWmiServices* services, const std::string& className,
                      int64_t subDeadline) {
  if (Passed(state->deadline) || !services) return -1;
  std::shared_ptr<IWmiEnumObjects> objects;
  if (services->ExecQuery(u"WQL", WmiBstrFromUtf8("SELECT * FROM " + className), kQueryFlags, &objects) < 0 ||
      !objects) {
    return -1;
  }
  WmiObjectPager pager(objects);
  int count = 0;
  while (count < kWmiBrowseCountCap) {
    if (Passed(state->deadline) || Passed(subDeadline)) {
      count = -1;
      break;
    }
    if (!pager.Next(kWmiBrowseCountWaitMs)) {
      if (WmiPagerFailed(pager) && count == 0) count = -1;
      break;
    }
    ++count;
  }
  pager.ReleaseRest();
  return count;
}

CWmiEnumeratorLive::CWmiEnumeratorLive(const std::string& host, const std::string& user, const std::string& password,
                                       int64_t deadline, bool force, bool tlsVerify)
    : state_(new WmiBrowseState) {
  state_->tlsVerify = tlsVerify;
  state_->host = host;
  state_->user = user;
  state_->password = password;
  state_->deadline = deadline;
  state_->force = force;
  state_->startedMs = Now();
  // Windows refuses explicit credentials for a connection to itself.
  if (!user.empty() && IsLocalHost(host)) {
    state_->user.clear();
    state_->password.clear();
  }
  IWmiClient* client = WmiClient();
  state_->comInitialised = client && client->ThreadInit() >= 0;
}

CWmiEnumeratorLive::~CWmiEnumeratorLive() {
  if (!state_) return;
  state_->services.reset();
  if (state_->comInitialised && WmiClient()) WmiClient()->ThreadEnd();
  delete state_;
}

std::string CWmiEnumeratorLive::LastError(std::string* codeWord) {
  if (!state_) {
    if (codeWord) *codeWord = "wmi_unavailable";
    return "No enumerator.";
  }
  if (codeWord) *codeWord = state_->codeWord;
  return state_->message;
}

int64_t CWmiEnumeratorLive::ElapsedMs() {
  if (!state_) return 0;
  const uint64_t now = Now();
  return now > state_->startedMs ? static_cast<int64_t>(now - state_->startedMs) : 0;
}

bool CWmiEnumeratorLive::TimedOut() { return state_ && state_->timedOut; }
int32_t CWmiEnumeratorLive::FailureCode() { return state_ ? state_->failureCode : 0; }

int CWmiEnumeratorLive::ListClasses(const std::string& wmiNamespace, std::vector<WmiClassEntry>* out) {
  if (!state_ || !out) return -1;
  WmiBrowseState* s = state_;
  ClearError(s);
  if (s->currentNamespace != wmiNamespace) {
    s->services.reset();
    s->servicesHeld = false;
  }
  s->currentNamespace = wmiNamespace;
  if (ComMissing(s)) return -1;
  s->cacheKey = s->host + "|" + wmiNamespace + "|" + s->user + (s->tlsVerify ? "" : kWmiNoTlsCheckKeySuffix);
  if (!s->force) {
    std::lock_guard<std::mutex> lock(CacheMutex());
    auto found = Cache().find(s->cacheKey);
    if (found != Cache().end()) {
      if (found->second.expiresMs > Now()) {
        *out = found->second.classes;
        s->cachedNamespaces = found->second.namespaces;
        s->namespacesCached = !s->cachedNamespaces.empty();
        return static_cast<int>(out->size());
      }
      Cache().erase(found);
    }
  }
  std::shared_ptr<IWmiServices> services = WmiBrowseConnect(s, wmiNamespace);
  if (!services) return -1;
  std::shared_ptr<IWmiEnumObjects> objects;
  const int32_t hr = services->ExecQuery(u"WQL", u"SELECT * FROM meta_class", kQueryFlags, &objects);
  if (hr < 0 || !objects) {
    WmiBrowseSetError(s, hr < 0 ? hr : WMI_E_FAIL, "query_failed");
    if (hr == WBEM_E_NOT_SUPPORTED)
      s->message = "Class listings are not available over WinRM until checked on a Windows host; the instances of "
                   "a class named here are listed.";
    return -1;
  }
  out->clear();
  WmiObjectPager pager(objects);
  int seen = 0;
  for (;;) {
    if (Passed(s->deadline)) {
      s->timedOut = true;
      break;
    }
    std::shared_ptr<IWmiObject> object = pager.Next(s->fetchWaitMs);
    if (!object) {
      if (WmiPagerFailed(pager) && seen == 0) {
        WmiBrowseSetError(s, pager.LastResult() < 0 ? pager.LastResult() : WBEM_S_TIMEDOUT, "query_failed");
        pager.ReleaseRest();
        return -1;
      }
      break;
    }
    ++seen;
    const std::string name = Text(*object, u"__CLASS");
    if (name.empty() || !IsWmiName(name)) continue;
    const std::string group = WmiClassGroup(wmiNamespace, name);
    if (group.empty() || out->size() > kWmiBrowseClassCap) continue;
    std::shared_ptr<IWmiQualifierSet> set;
    if (object->GetQualifierSet(&set) < 0) set.reset();
    out->push_back({name, group, FirstLine(WmiQualifierText(set.get(), u"Description")), -1});
  }
  pager.ReleaseRest();
  const int64_t sub = s->deadline > 0 ? s->deadline - kWmiBrowseCountMarginMs : 0;
  for (WmiClassEntry& e : *out) {
    if (e.group != "hardware") continue;
    if (Passed(s->deadline) || (sub != 0 && static_cast<int64_t>(Now()) >= sub)) {
      s->timedOut = true;
      break;
    }
    e.instances = WmiCountInstances(s, services.get(), e.name, sub);
  }
  std::lock_guard<std::mutex> lock(CacheMutex());
  const uint64_t now = Now();
  if (Cache().size() > kWmiClassCacheSweepEntries) {
    for (auto it = Cache().begin(); it != Cache().end();) it = it->second.expiresMs <= now ? Cache().erase(it) : ++it;
  }
  if (s->timedOut) return static_cast<int>(out->size());
  WmiClassCacheEntry& entry = Cache()[s->cacheKey];
  entry.expiresMs = now + kWmiClassCacheMs;
  entry.namespaces.clear();
  entry.classes = *out;
  return static_cast<int>(out->size());
}

int CWmiEnumeratorLive::ListNamespaces(std::vector<std::string>* out) {
  if (!state_ || !out) return -1;
  WmiBrowseState* s = state_;
  auto add = [out](const std::string& name) {
    if (std::find(out->begin(), out->end(), name) == out->end()) out->push_back(name);
  };
  out->push_back("root\\cimv2");
  if (!s->currentNamespace.empty() && s->currentNamespace != "root\\cimv2") add(s->currentNamespace);
  if (s->namespacesCached) {
    for (const std::string& n : s->cachedNamespaces) add(n);
    return static_cast<int>(out->size());
  }
  if (!s->servicesHeld || Passed(s->deadline)) return static_cast<int>(out->size());
  std::shared_ptr<IWmiServices> root = WmiBrowseConnect(s, "root");
  if (root) {
    std::shared_ptr<IWmiEnumObjects> objects;
    if (root->ExecQuery(u"WQL", u"SELECT * FROM __NAMESPACE", kQueryFlags, &objects) >= 0 && objects) {
      WmiObjectPager pager(objects);
      while (out->size() < kWmiBrowseNamespaceCap) {
        std::shared_ptr<IWmiObject> object = pager.Next(s->fetchWaitMs);
        if (!object) break;
        const std::string name = Text(*object, u"Name");
        if (!name.empty()) add("root\\" + name);
        if (Passed(s->deadline)) break;
      }
      pager.ReleaseRest();
    }
    if (!s->cacheKey.empty() && out->size() > 2) {
      std::lock_guard<std::mutex> lock(CacheMutex());
      auto found = Cache().find(s->cacheKey);
      if (found != Cache().end()) found->second.namespaces = *out;
    }
  }
  ClearError(s);
  return static_cast<int>(out->size());
}

int CWmiEnumeratorLive::ListInstances(const WmiExploreRequest& request, std::string* keyProperty,
                                      std::vector<std::string>* rowLabels, std::vector<WmiPropertyEntry>* properties,
                                      int* truncated) {
  if (!state_ || !keyProperty || !rowLabels || !properties || !truncated) return -1;
  WmiBrowseState* s = state_;
  ClearError(s);
  if (s->currentNamespace != request.wmiNamespace) {
    s->services.reset();
    s->servicesHeld = false;
  }
  s->currentNamespace = request.wmiNamespace;
  if (ComMissing(s)) return -1;
  std::shared_ptr<IWmiServices> services = WmiBrowseConnect(s, request.wmiNamespace);
  if (!services) return -1;
  std::shared_ptr<IWmiObject> classObject;
  if (!request.wmiClass.empty() &&
      services->GetObject(WmiBstrFromUtf8(request.wmiClass), kUseAmendedQualifiers, &classObject) < 0) {
    classObject.reset();
  }
  const std::string query = !request.wql.empty() ? request.wql : "SELECT * FROM " + request.wmiClass;
  std::shared_ptr<IWmiEnumObjects> objects;
  const int32_t hr = services->ExecQuery(u"WQL", WmiBstrFromUtf8(query), kQueryFlags, &objects);
  if (hr < 0 || !objects) {
    WmiBrowseSetError(s, hr < 0 ? hr : WMI_E_FAIL, "query_failed");
    return -1;
  }
  WmiObjectPager pager(objects);
  int count = 0;
  bool propertiesRead = false;
  for (;;) {
    if (count >= request.rowCap) {
      if (pager.Next(s->fetchWaitMs)) *truncated = 1;
      break;
    }
    if (Passed(s->deadline)) {
      *truncated = 1;
      break;
    }
    std::shared_ptr<IWmiObject> row = pager.Next(s->fetchWaitMs);
    if (!row) {
      if (WmiPagerFailed(pager) && count == 0) {
        const int32_t last = pager.LastResult();
        WmiBrowseSetError(s, last < 0 ? last : WBEM_S_TIMEDOUT, last == WBEM_S_TIMEDOUT ? "timeout" : "query_failed");
        pager.ReleaseRest();
        return -1;
      }
      break;
    }
    if (!propertiesRead) {
      if (!classObject) {
        const std::string cls = Text(*row, u"__CLASS");
        if (!cls.empty() && services->GetObject(WmiBstrFromUtf8(cls), kUseAmendedQualifiers, &classObject) < 0) {
          classObject.reset();
        }
      }
      WmiReadClassProperties(classObject ? classObject.get() : row.get(), request.propertyCap, properties,
                             keyProperty, truncated);
      propertiesRead = true;
    }
    for (WmiPropertyEntry& p : *properties) {
      WmiVariant v;
      std::string text;
      if (row->Get(WmiBstrFromUtf8(p.name), &v, nullptr) >= 0) WmiBrowseVariantText(v, &text);
      if (!p.numeric && !text.empty() && p.values.size() <= 8 &&
          std::find(p.values.begin(), p.values.end(), text) == p.values.end()) {
        p.values.push_back(text);
      }
      p.samples.push_back(std::move(text));
    }
    if (!keyProperty->empty()) {
      rowLabels->push_back(Text(*row, WmiBstrFromUtf8(*keyProperty).c_str()));
    } else {
      rowLabels->push_back("#" + std::to_string(count + 1));
    }
    ++count;
  }
  pager.ReleaseRest();
  if (count == 0 && classObject) {
    WmiReadClassProperties(classObject.get(), request.propertyCap, properties, keyProperty, truncated);
  }
  return count;
}

size_t WmiClassCacheEntries() {
  std::lock_guard<std::mutex> lock(CacheMutex());
  return Cache().size();
}

void WmiClassCacheClear() {
  std::lock_guard<std::mutex> lock(CacheMutex());
  Cache().clear();
}
