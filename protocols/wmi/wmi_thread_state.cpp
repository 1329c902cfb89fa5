// The thread's WMI connection cache, its failure memory and the TCP/135
// pre-check.
#include "protocols/wmi/wmi_thread_state.h"

#include <cerrno>
#include <cinttypes>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "collect/collect_context.h"
#include "collect/collect_stop.h"
#include "platform/host/monotonic_clock.h"
#include "platform/wmi/wmi_client.h"
#include "protocols/wmi/wmi_failure_text.h"
#include "service/hash/fnv1a.h"
#include "service/net/local_host.h"
#include "service/net/resolve_host.h"
#include "service/net/socket_helpers.h"
#include "service/net/wait_budget.h"

namespace {

thread_local bool t_handshakeThreadReady = false;

// Owns the thread's state and destroys it when the thread ends.
struct StateHolder {
  WmiThreadState state;
  StateHolder() { state.com_ready = WmiClient()->ThreadInit() >= 0; }
  ~StateHolder() { WmiThreadStateDestroy(state); }
};

std::string Fmt(const char* format, long long v) {
  char text[32];
  snprintf(text, sizeof text, format, v);
  return text;
}

bool StopCheckBridge(void*) { return CollectStopRequested(); }

bool AllDigitsAndDots(const std::string& s) {
  for (char c : s)
    if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
  return !s.empty();
}

// The connections every thread's cache set up, by key, held weakly (a
// connection lives as long as a thread caches it): a thread without one
// takes another's instead of setting up its own, so a device collected on
// another worker than last cycle costs no handshake.
struct SharedEntry {
  std::weak_ptr<IWmiServices> services;
  uint64_t secret = 0;
  uint64_t generation = 0;
};

struct SharedConnections {
  std::mutex lock;
  std::map<std::string, SharedEntry> entries;
  // Bumped under the lock after each offer: a failure remembered at a count
  // that has not moved since cannot be answered by another thread's
  // connection, so its look-up needs neither the lock nor the map.
  std::atomic<uint64_t> offers{0};
};

SharedConnections& Shared() {
  static SharedConnections* shared = new SharedConnections();  // lives as long as the process
  return *shared;
}

std::shared_ptr<IWmiServices> SharedFind(const std::string& key, uint64_t secret, uint64_t generation) {
  SharedConnections& shared = Shared();
  std::lock_guard<std::mutex> l(shared.lock);
  auto it = shared.entries.find(key);
  if (it == shared.entries.end() || it->second.secret != secret || it->second.generation != generation) return {};
  return it->second.services.lock();
}

void SharedPublish(const std::string& key, const std::shared_ptr<IWmiServices>& services, uint64_t secret,
                   uint64_t generation) {
  SharedConnections& shared = Shared();
  std::lock_guard<std::mutex> l(shared.lock);
  if (shared.entries.size() >= kWmiFailurePurgeEntries) {
    for (auto it = shared.entries.begin(); it != shared.entries.end();)
      it = it->second.services.expired() || it->second.generation != generation ? shared.entries.erase(it) : ++it;
  }
  shared.entries[key] = {services, secret, generation};
  shared.offers.fetch_add(1, std::memory_order_release);
}

void SharedUnpublish(const std::string& key, const IWmiServices* services) {
  SharedConnections& shared = Shared();
  std::lock_guard<std::mutex> l(shared.lock);
  auto it = shared.entries.find(key);
  if (it == shared.entries.end()) return;
  const std::shared_ptr<IWmiServices> held = it->second.services.lock();
  if (!held || held.get() == services) shared.entries.erase(it);
}

}  // namespace

uint64_t WmiSharedConnectionOffers() { return Shared().offers.load(std::memory_order_acquire); }

size_t WmiSharedConnectionEntries() {
  std::lock_guard<std::mutex> l(Shared().lock);
  return Shared().entries.size();
}

WmiThreadState& CurrentWmiThreadState() {
  thread_local StateHolder holder;
  return holder.state;
}

uint64_t WmiSecretHash(const std::string& password) { return Fnv1a64(password.data(), password.size()); }

void WmiThreadStateDestroy(WmiThreadState& state) {
  state.connections.clear();
  state.connection_secrets.clear();
  if (state.com_ready) {
    WmiClient()->ThreadEnd();
    state.com_ready = false;
  }
  state.failures.clear();
  state.last_error.clear();
}

int32_t WmiConnectServer(const WmiConnectTexts* texts, void** result) {
  *result = nullptr;
  auto services = std::make_unique<std::shared_ptr<IWmiServices>>();
  std::string text;
  const int32_t hr = WmiClient()->ConnectServer(*texts, services.get(), &text);
  if (hr < 0) return hr;
  if (!*services) return WMI_E_FAIL;
  *result = services.release();
  return WMI_S_OK;
}

void WmiReleaseInMta(void* result) { delete static_cast<std::shared_ptr<IWmiServices>*>(result); }

void WmiHandshakeThreadStart() { t_handshakeThreadReady = WmiClient()->ThreadInit() >= 0; }

void WmiHandshakeThreadEnd() {
  if (t_handshakeThreadReady) {
    t_handshakeThreadReady = false;
    WmiClient()->ThreadEnd();
  }
}

int CheckRpcPort135(const std::string& host, int64_t deadline, std::string* text, int port) {
  const std::string tcp = "TCP/" + Fmt("%d", port);
  std::string scratch;
  if (!text) text = &scratch;
  text->clear();
  if (host.empty() || IsLocalHost(host) || host.find(':') != std::string::npos) return 1;
  int64_t now = static_cast<int64_t>(MonotonicMs());
  if (deadline > 0 && deadline - now < kRpcCheckFloorMs) {
    const long long left = deadline > now ? deadline - now : 0;
    *text = "Not asked: only " + Fmt("%lld", left) + " ms of this sensor's poll window were left to check " + tcp +
            " on " + host + ", too little to judge it; nothing is remembered and the next poll checks again";
    return 2;
  }
  // A budget of the check's own when the thread has none, so that the stop
  // request ends the waits; an active one stays as it is.
  struct BudgetScope {
    bool opened = false;
    BudgetScope() {
      if (!ThreadWaitBudget().active) {
        BeginWaitBudget(0, 0, StopCheckBridge);
        opened = true;
      }
    }
    ~BudgetScope() {
      if (opened) EndWaitBudget(nullptr, nullptr);
    }
  } budgetScope;

  std::string address;
  if (AllDigitsAndDots(host)) {
    address = host;
  } else {
    int64_t ms = kRpcCheckBudgetMs;
    if (deadline > 0) ms = std::min<int64_t>(ms, deadline - static_cast<int64_t>(MonotonicMs()));
    if (ms > 0) ResolveHostBounded(host, 2, static_cast<int>(ms), &address);
  }
  if (address.empty()) {
    if (CollectStopRequested()) {
      *text = "Not asked: stopped by the service while checking " + tcp + " on " + host;
      return -1;
    }
    return 1;  // the handshake tries without the check
  }
  now = static_cast<int64_t>(MonotonicMs());
  int64_t budget = kRpcCheckBudgetMs;
  bool shortBudget = false;
  if (deadline > 0 && deadline - now < kRpcCheckBudgetMs) {
    budget = deadline - now;
    shortBudget = true;
  }
  const int64_t start = now;
  bool refused = false;
  int64_t refusedMs = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int64_t attemptStart = static_cast<int64_t>(MonotonicMs());
    const int64_t attemptMs = attempt == 0 ? budget / 2 : start + budget - attemptStart;
    if (attemptMs < 1) break;
    const int sock = TcpConnectTimeout(address.c_str(), port, static_cast<int>(attemptMs));
    if (sock >= 0) {
      CloseSocket(sock);
      return 1;
    }
    if (CollectStopRequested()) {
      *text = "Not asked: stopped by the service while checking " + tcp + " on " + host;
      return -1;
    }
    now = static_cast<int64_t>(MonotonicMs());
    if (now - attemptStart + 50 < attemptMs) {
      refused = true;
      refusedMs = now - start;
      break;
    }
  }
  if (refused || !shortBudget) {
    const std::string why = refused ? "refused or unreachable after " + Fmt("%lld", refusedMs) + " ms"
                                    : "no answer within " + Fmt("%lld", kRpcCheckBudgetMs) + " ms";
    *text = tcp + " unreachable (" + why + ") - " + host + " is off, or a firewall blocks " +
            (port == 135 ? "the RPC endpoint mapper" : "its WinRM HTTPS listener") +
            ", so no WMI connection was attempted";
    return 0;
  }
  *text = "Not asked: this sensor's poll window left only " + Fmt("%lld", budget > 0 ? budget : 0) +
          " ms to check " + tcp + " on " + host +
          ", and it did not answer in that time; nothing is remembered and the next poll checks again";
  return 2;
}

void WmiThreadState::RememberFailure(const std::string& key, int64_t time_ms, uint64_t secret, uint64_t offers) {
  const uint64_t now = WmiHandshakeNowMs();
  if (failures.size() > kWmiFailurePurgeEntries) {
    for (auto it = failures.begin(); it != failures.end();) it = it->second.until_ms <= now ? failures.erase(it) : ++it;
  }
  const uint64_t from = time_ms > 0 ? static_cast<uint64_t>(time_ms) : now;
  failures[key] = {from + kWmiFailureMemoryMs, last_hr, last_error, secret, offers};
}

void WmiThreadState::DropConnection(const std::string& key) {
  auto it = connections.find(key);
  if (it == connections.end()) return;
  SharedUnpublish(key, it->second.get());
  connections.erase(it);
  connection_secrets.erase(key);
}

IWmiServices* WmiThreadState::GetConnection(const std::string& host, const std::string& wmiNamespace,
                                            const std::string& user, const std::string& password,
                                            const std::string& key, bool force) {
  last_error.clear();
  joined = false;
  if (client_generation != WmiClientGeneration()) {
    // Another client was installed: what the old one gave is let go.
    connections.clear();
    connection_secrets.clear();
    failures.clear();
    client_generation = WmiClientGeneration();
  }
  // A connection opened with another password does not vouch for this one.
  const uint64_t secret = WmiSecretHash(password);
  auto cached = connections.find(key);
  if (cached != connections.end()) {
    auto s = connection_secrets.find(key);
    if (s != connection_secrets.end() && s->second == secret) return cached->second.get();
    DropConnection(key);
  }
  const bool sideBySide = WmiClient()->ConnectionsServeThreadsSideBySide();
  // Read before any look-up of the shared connections, so that an offer made
  // after it is seen by the next call.
  const uint64_t offers = sideBySide ? WmiSharedConnectionOffers() : 0;
  // Another thread's connection for the key and password.
  auto takeShared = [&]() -> IWmiServices* {
    std::shared_ptr<IWmiServices> shared = SharedFind(key, secret, client_generation);
    if (!shared) return nullptr;
    failures.erase(key);
    connections[key] = shared;
    connection_secrets[key] = secret;
    return shared.get();
  };
  uint64_t now = WmiHandshakeNowMs();
  if (force) {
    failures.erase(key);
    WmiHandshakeForget(key);
  } else {
    auto f = failures.find(key);
    if (f != failures.end() && (now >= f->second.until_ms || f->second.secret != secret)) {
      failures.erase(f);
      f = failures.end();
    }
    if (f != failures.end()) {
      // Remembered: answered from memory unless another thread offered a
      // connection since, which may be one for this key.
      if (sideBySide && f->second.offers != offers) {
        if (IWmiServices* shared = takeShared()) return shared;
        f->second.offers = offers;
      }
      last_hr = f->second.hr;
      last_error = f->second.text;
      return nullptr;
    }
    if (sideBySide) {
      if (IWmiServices* shared = takeShared()) return shared;
    }
  }
  const int64_t remaining = CollectRemainingMs();
  IWmiClient* client = WmiClient();
  const int checkPort = client->PreCheckPort();
  if (client->CanAskRemoteHosts() && checkPort > 0 && !WmiHandshakeKnown(key)) {
    std::string text;
    const int64_t checkDeadline = remaining < 0 ? 0 : static_cast<int64_t>(MonotonicMs()) + remaining;
    switch (CheckRpcPort135(host, checkDeadline, &text, checkPort)) {
      case -1:
        last_hr = WMIHS_E_STOPPED;
        last_error = text;
        return nullptr;
      case 0:
        last_hr = WMIHS_E_TCP135_UNREACHABLE;
        last_error = text;
        RememberFailure(key, static_cast<int64_t>(WmiHandshakeNowMs()), secret, offers);
        return nullptr;
      case 2:
        last_hr = WMIHS_E_NOT_ASKED;
        last_error = text;
        return nullptr;
      default:
        break;
    }
  }
  const int64_t left = CollectRemainingMs();
  const int64_t deadline = left < 0 ? 0 : static_cast<int64_t>(WmiHandshakeNowMs()) + left;
  WmiHandshakeFns fns;
  WmiHandshakeParamsCopy({WmiConnectServer, WmiReleaseInMta, WmiHandshakeThreadStart, WmiHandshakeThreadEnd}, &fns);
  int32_t hr = 0;
  void* result = nullptr;
  WmiConnectTexts texts{host, wmiNamespace, user, password};
  texts.tlsVerify = !WmiKeySkipsTlsCheck(key);
  const int rc = StartOrJoinWmiHandshake(&outcome, key, texts, fns, deadline, CollectStopRequested, &hr, &result);
  if (rc == 1) {
    last_hr = WMIHS_E_STOPPED;
    last_error = "Not answered: stopped by the service while the WMI connection to " + host +
                 " was being set up (the handshake finishes on its own in the background)";
    return nullptr;
  }
  if (rc == 3) {
    last_hr = WMIHS_E_LIMIT;
    last_error = "Not asked: " + Fmt("%ld", static_cast<long>(WmiHandshakesRunning())) +
                 " WMI connection handshakes are already running (the limit) - hosts that accept TCP/135 and then do "
                 "not answer hold one each for about two minutes; no connection to " +
                 host + " was started";
    return nullptr;
  }
  if (rc == 2) {
    if (outcome.elapsed_ms < 10000) {
      last_hr = WMIHS_E_NOT_ASKED;
      last_error = "Not asked: this sensor's poll window ran out before the WMI connection to " + host +
                   " was set up (the handshake had run " + Fmt("%lld", static_cast<long long>(outcome.elapsed_ms)) +
                   " ms; it goes on in the background, and the next query for the host joins it)";
    } else {
      last_hr = WMIHS_E_NO_ANSWER;
      last_error = "No answer: the WMI connection to " + host + " has not been set up after " +
                   Fmt("%lld", static_cast<long long>(outcome.elapsed_ms / 1000)) +
                   " s (the handshake goes on in the background, and the next query for the host, on any collection "
                   "worker, joins it)";
    }
    return nullptr;
  }
  joined = outcome.joined;
  last_hr = hr;
  if (hr >= 0 && result) {
    std::unique_ptr<std::shared_ptr<IWmiServices>> held(static_cast<std::shared_ptr<IWmiServices>*>(result));
    last_hr = 0;
    failures.erase(key);
    IWmiServices* services = held->get();
    if (sideBySide) SharedPublish(key, *held, secret, client_generation);
    connections[key] = std::move(*held);
    connection_secrets[key] = secret;
    ++setups;
    return services;
  }
  if (hr >= 0) last_hr = WMI_E_FAIL;
  if (result) WmiReleaseInMta(result);
  now = WmiHandshakeNowMs();
  RememberFailure(key, static_cast<int64_t>(now - outcome.age_ms), secret, offers);
  return nullptr;
}
