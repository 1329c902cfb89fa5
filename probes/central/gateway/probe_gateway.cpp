// The probe gateway (see probe_gateway.h).
#include "probes/central/gateway/probe_gateway.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "probes/central/gateway/enrolment_session.h"
#include "probes/central/gateway_pki.h"
#include "probes/central/ingest/central_ingest.h"
#include "probes/central/plans/plan_builder.h"
#include "probes/central/plans/plan_versions.h"
#include "probes/central/registry/probe_registry.h"
#include "probes/central/sessions/central_session.h"
#include "probes/central/sessions/central_session_parts.h"
#include "probes/link/probe_clock.h"
#include "probes/link/probe_connect.h"
#include "probes/link/probe_link.h"
#include "service/log/log.h"

struct CProbeGateway::Connection {
  CProbeGateway* gateway = nullptr;
  int sock = -1;     // taken over by the handshake
  int control = -1;  // a duplicate of the socket, for shutdown at stop
  std::string peer;
  std::string guid;
  std::atomic<int> done{0};
  ProbeSessionControl session;
};

// A connection thread. One thread at a time waits in accept; the one that
// accepts a connection first names the next acceptor (the most recently
// idle thread, or a new one when none is idle), then runs the connection
// itself, from the handshake to the end of the session, and afterwards
// accepts again if nobody does or waits idle on top of the stack. So a
// connection is not handed from thread to thread, no thread is made or
// torn down for each one, and consecutive connections land on the few
// threads that ran the last ones (warm caches and malloc arenas) instead
// of the kernel's turn through every thread blocked in accept.
struct CProbeGateway::Worker {
  CProbeGateway* gateway = nullptr;
  pthread_t thread{};
  std::condition_variable wake;  // an idle thread waits here
  bool promoted = false;         // under mu_: named the next acceptor
  bool exited = false;           // under mu_: the thread has left its loop
};

CProbeGateway::CProbeGateway(CDBU* db, CEnrollTokenStore* tokens, CProbeRegistry* registry,
                             CCentralIngestCDBU* ingest)
    : db_(db), tokens_(tokens), registry_(registry), ingest_(ingest) {}

CProbeGateway::~CProbeGateway() { Stop(); }

int CProbeGateway::Listen(uint32_t port, const GatewayPki& pki) {
  return Listen(port, pki.caCert, pki.caKey, pki.gatewayCert, pki.gatewayKey);
}

int CProbeGateway::Listen(uint32_t port, X509* caCert, EVP_PKEY* caKey, X509* gatewayCert, EVP_PKEY* gatewayKey) {
  if (running_.load() || !caCert || !caKey || !gatewayCert || !gatewayKey || port > 65535) return 1;
  caCert_ = caCert;
  caKey_ = caKey;
  if (listener_.Open(static_cast<int>(port), gatewayCert, gatewayKey, caCert) != 0) return 1;
  port_.store(static_cast<uint32_t>(listener_.Port()));
  const std::string address = listener_.Address();
  running_.store(1);
  bool started;
  {
    std::lock_guard<std::mutex> lock(mu_);
    started = StartWorkerLocked();
  }
  if (!started) {
    running_.store(0);
    listener_.Close();
    port_.store(0);
    return 1;
  }
  LogPrintf("[gateway] listening for probes on %s:%d%s\n", address.empty() ? "?" : address.c_str(),
            static_cast<int>(port_.load()),
            listener_.DualStack() ? (" and [::]:" + std::to_string(port_.load())).c_str() : "");
  return 0;
}

bool CProbeGateway::StartWorkerLocked() {
  auto w = std::make_unique<Worker>();
  w->gateway = this;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kThreadStackBytes);
  const bool started = pthread_create(&w->thread, &attr, ConnectionMain, w.get()) == 0;
  pthread_attr_destroy(&attr);
  if (started) {
    accepting_ = true;  // it goes to accept first
    workers_.push_back(std::move(w));
  }
  return started;
}

void CProbeGateway::ReapLocked(std::list<std::unique_ptr<Worker>>* exited) {
  for (auto it = live_.begin(); it != live_.end();) {
    if ((*it)->done.load())
      it = live_.erase(it);
    else
      ++it;
  }
  for (auto it = workers_.begin(); it != workers_.end();) {
    if ((*it)->exited) {
      exited->push_back(std::move(*it));
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void* CProbeGateway::ConnectionMain(void* arg) {
  auto* w = static_cast<Worker*>(arg);
  w->gateway->WorkerLoop(w);
  return nullptr;
}

void CProbeGateway::WorkerLoop(Worker* w) {
  std::unique_lock<std::mutex> lock(mu_);
  // Named the acceptor from its start (StartWorkerLocked).
  for (;;) {
    changed_.wait(lock, [this] { return open_ < kConnectionsMax || !running_.load(); });
    if (!running_.load()) {
      accepting_ = false;
      break;
    }
    lock.unlock();
    int sock = -1;
    std::string peer;
    const int rc = listener_.AcceptSocket(&sock, &peer);
    lock.lock();
    if (rc != 0) {
      if (!running_.load()) {
        accepting_ = false;
        break;
      }
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // out of descriptors: let sessions end
      lock.lock();
      continue;
    }
    auto c = std::make_shared<Connection>();
    c->gateway = this;
    c->sock = sock;
    c->control = dup(sock);
    c->peer = peer;
    c->session.silenceLimitS = silenceS_;
    c->session.planCheckS = planCheckS_;
    c->session.takeBuildSlot = TakeBuildSlot;
    c->session.giveBuildSlot = GiveBuildSlot;
    c->session.slotContext = this;
    std::list<std::unique_ptr<Worker>> exited;
    ReapLocked(&exited);
    live_.push_back(c);
    ++open_;
    // The next acceptor is named before this connection's handshake, so a
    // silent client never holds the accept. When no thread can be made,
    // this one accepts again after its connection.
    accepting_ = false;
    if (running_.load()) {
      if (!idle_.empty()) {
        Worker* next = idle_.back();
        idle_.pop_back();
        next->promoted = true;
        accepting_ = true;
        next->wake.notify_one();
      } else {
        StartWorkerLocked();
      }
    }
    lock.unlock();
    for (auto& e : exited) pthread_join(e->thread, nullptr);
    exited.clear();
    // Small frames (acknowledgements, the handshake's last flight) go out at
    // once instead of waiting for the peer's delayed ACK.
    int one = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    RunConnection(c.get());
    c.reset();
    lock.lock();
    // Accept again when nobody does; otherwise wait idle on top of the
    // stack, unless enough threads are idle already or the gateway stops.
    if (!running_.load()) break;
    if (!accepting_) {
      accepting_ = true;
      continue;
    }
    if (idle_.size() + 1 >= kIdleThreadsMax) break;
    w->promoted = false;
    idle_.push_back(w);
    w->wake.wait(lock, [&] { return w->promoted || !running_.load(); });
    if (!w->promoted) {
      for (auto it = idle_.begin(); it != idle_.end(); ++it)
        if (*it == w) {
          idle_.erase(it);
          break;
        }
      break;
    }
  }
  w->exited = true;
  lock.unlock();
  changed_.notify_all();
}

void CProbeGateway::RunConnection(Connection* c) {
  std::unique_ptr<IProbeLink> link;
  std::string cn, error;
  // A client that sends nothing waits here, not in one of the handshake
  // slots: silent strangers cannot hold a probe's handshake.
  pollfd first{c->sock, POLLIN, 0};
  int rc = 1;
  int ready;
  do {
    ready = poll(&first, 1, kFirstByteMs);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) {
    close(c->sock);
    error = ready == 0 ? "no TLS handshake within 10 s (the peer sent nothing)" : SocketErrorText(errno);
  } else {
    // The wait for a slot is bounded too: clients that hold every slot
    // cannot keep a probe waiting longer than that.
    bool slot = false;
    int busy = 0;
    {
      std::unique_lock<std::mutex> lock(mu_);
      slot = changed_.wait_for(lock, std::chrono::milliseconds(slotWaitMs_),
                               [this] { return inHandshake_ < handshakeSlots_ || !running_.load(); });
      busy = inHandshake_;
      if (slot) ++inHandshake_;
    }
    if (!slot) {
      close(c->sock);
      error = "no handshake slot free within " + std::to_string(slotWaitMs_ / 1000) + " s (" + std::to_string(busy) +
              " handshake(s) under way)";
    } else {
      rc = listener_.Handshake(c->sock, &link, &cn, &error);
      c->session.handshakeDoneMs = ProbeClockNowMs();
      {
        std::lock_guard<std::mutex> lock(mu_);
        --inHandshake_;
      }
      changed_.notify_all();
    }
  }
  c->sock = -1;
  if (rc != 0) {
    if (running_.load() && !error.empty()) NoteHandshakeFailure(c->peer, error);
  } else if (cn.empty()) {
    EnrolmentGateway g;
    g.caCert = caCert_;
    g.caKey = caKey_;
    g.tokens = tokens_;
    g.registry = registry_;
    RunEnrolmentSession(g, std::move(link), c->peer);
  } else {
    RunDataSession(c, std::move(link), cn);
  }
  link.reset();
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (c->control >= 0) close(c->control);
    c->control = -1;
    c->done.store(1);
    --open_;
  }
  changed_.notify_all();
}

bool CProbeGateway::TakeBuildSlot(void* self) {
  auto* g = static_cast<CProbeGateway*>(self);
  int n = g->planBuilds_.load();
  while (n < kPlanBuildSlots)
    if (g->planBuilds_.compare_exchange_weak(n, n + 1)) return true;
  return false;
}

void CProbeGateway::GiveBuildSlot(void* self) { static_cast<CProbeGateway*>(self)->planBuilds_.fetch_sub(1); }

void CProbeGateway::RunDataSession(Connection* c, std::unique_ptr<IProbeLink> link, const std::string& guid) {
  const std::string from = c->peer.empty() ? std::string("an unknown address") : c->peer;
  if (!IsProbeGuidText(guid.c_str())) {
    LogPrintf("[gateway] probe session from %s refused: its certificate names %s, not a probe guid\n", from.c_str(),
              SafeLogText(guid.c_str()).c_str());
    return;
  }
  if (c->control >= 0) {
    int one = 1, idle = 60, interval = 10, count = 6;
    setsockopt(c->control, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    setsockopt(c->control, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(c->control, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(c->control, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  }
  int64_t pbid = 0;
  const int found = registry_ ? registry_->LookupProbeId(guid.c_str(), &pbid) : -1;
  if (found < 0) {
    LogPrintf("[db] probe session %s refused for now: the probe registry could not be read (the probe reconnects)\n",
              guid.c_str());
    return;
  }
  // A deleted or disabled probe is told so, with one line here.
  const int allowed = found == 0 ? -2 : ProbeSessionAllowed(registry_, guid.c_str());
  if (allowed == 0 || allowed == -2) {
    RefuseProbeSession(link.get(), allowed);
    NoteRefusal(guid, from, allowed == -2);
    return;
  }
  LogPrintf("[gateway] probe session: %s from %s\n", SafeLogText(guid.c_str()).c_str(), from.c_str());
  fflush(stdout);
  // A new session of the probe ends the older one, which writes its marks
  // before this one reads them.
  {
    std::unique_lock<std::mutex> lock(mu_);
    c->guid = guid;
    bool older = false;
    for (auto& o : live_)
      if (o.get() != c && o->guid == guid && !o->done.load()) {
        o->session.RequestEnd("a newer session of this probe started");
        older = true;
      }
    if (older)
      changed_.wait_for(lock, std::chrono::seconds(6), [&] {
        for (auto& o : live_)
          if (o.get() != c && o->guid == guid && !o->done.load()) return false;
        return true;
      });
  }
  RetryFailedPlanBumps(db_);
  int64_t mark = 0, running = 0;
  registry_->ReadProbeSessionState(guid.c_str(), &mark, &running);
  const int64_t desired = registry_->ReadDesiredConfigVersion(guid.c_str());
  config_push_t plan = config_push_t_init_zero;
  bool havePlan = false;
  if (desired > running && pbid > 0 && TakeBuildSlot(this)) {
    const int devices = BuildProbePlan(&plan, db_, pbid, static_cast<uint64_t>(desired));
    GiveBuildSlot(this);
    if (devices < 0) {
      LogPrintf("[gateway] config push v%llu for %s NOT sent: the plan could not be built (database read failed); "
                "the session's config poll retries\n", static_cast<unsigned long long>(desired), guid.c_str());
    } else {
      LogPrintf("[gateway] config push v%llu for %s: %d device(s), %d scope(s)\n",
                static_cast<unsigned long long>(desired), guid.c_str(), devices, static_cast<int>(plan.scopes_count));
      havePlan = true;
    }
    fflush(stdout);
  }
  CGatewayConfigProvider provider(db_, registry_, guid);
  CGatewayCertSigner signer(caCert_, caKey_, registry_);
  int items = 0;
  const int rc = RunProbeSession(registry_, ingest_, guid.c_str(), link.get(),
                                 static_cast<uint64_t>(desired < 0 ? 0 : desired), havePlan ? &plan : nullptr,
                                 &provider, &signer, update_, from.c_str(), &items, &c->session);
  FreeProbePlan(&plan);
  link.reset();
  if (rc == 0) {
    const int64_t foreign = ingest_ ? ingest_->TakeForeignDevices(guid.c_str()) : 0;
    if (foreign > 0)
      LogPrintf("[gateway] probe session ended: %s (%d item(s) ingested; %lld report(s) of devices it neither "
                "monitors nor polls a vantage of skipped)\n", guid.c_str(), items, static_cast<long long>(foreign));
    else
      LogPrintf("[gateway] probe session ended: %s (%d item(s) ingested)\n", guid.c_str(), items);
    fflush(stdout);
  }
}

void CProbeGateway::NoteRefusal(const std::string& guid, const std::string& from, bool deleted) {
  const int64_t now = static_cast<int64_t>(time(nullptr));
  const std::string key = guid + (deleted ? " deleted" : " disabled");
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = refusals_.begin(); it != refusals_.end();)
      it = now - it->second >= kRefusalLineS || now < it->second ? refusals_.erase(it) : std::next(it);
    if (!refusals_.emplace(key, now).second) return;
  }
  const std::string g = SafeLogText(guid.c_str());
  if (deleted)
    LogPrintf("[gateway] probe session from %s refused: probe %s was deleted on this central, so its certificate is "
              "no longer enrolled; it was told to stop\n",
              from.c_str(), g.c_str());
  else
    LogPrintf("[gateway] probe session from %s refused: probe %s is disabled; it was told to wait until it is "
              "enabled\n",
              from.c_str(), g.c_str());
}

void CProbeGateway::NoteHandshakeFailure(const std::string& address, const std::string& reason) {
  for (const std::string& line : throttle_.Note(address, reason, static_cast<int64_t>(time(nullptr))))
    LogPrintf("%s\n", line.c_str());
}

void CProbeGateway::StopStoring() {
  if (ingest_) ingest_->StopStoring();
}

int CProbeGateway::EndSession(const char* guid, const char* reason) {
  if (!guid) return 0;
  int n = 0;
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& c : live_)
    if (!c->done.load() && c->guid == guid) {
      c->session.RequestEnd(reason && *reason ? reason : "disabled");
      ++n;
    }
  if (ingest_ && n >= 0) ingest_->ForgetProbe(guid);
  return n;
}

size_t CProbeGateway::LiveConnections() {
  std::lock_guard<std::mutex> lock(mu_);
  size_t n = 0;
  for (auto& c : live_)
    if (!c->done.load()) ++n;
  return n;
}

void CProbeGateway::Stop() {
  if (running_.exchange(0) == 0) return;
  // The thread in accept returns; the context stays until every handshake
  // has ended.
  listener_.CloseSocket();
  {
    // Under the lock: a thread about to wait sees the stop or is woken.
    std::lock_guard<std::mutex> lock(mu_);
    for (Worker* w : idle_) w->wake.notify_one();
    changed_.notify_all();
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopJoinMs);
  std::list<std::unique_ptr<Worker>> all;
  {
    std::unique_lock<std::mutex> lock(mu_);
    for (auto& c : live_) c->session.RequestEnd("central stopping");
    // Sessions look at the request between receive rounds of 2 s.
    changed_.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::seconds(4), [this] {
      for (auto& c : live_)
        if (!c->done.load()) return false;
      return true;
    });
    for (auto& c : live_)
      if (!c->done.load() && c->control >= 0) shutdown(c->control, SHUT_RDWR);
    changed_.wait_until(lock, deadline, [this] {
      for (auto& c : live_)
        if (!c->done.load()) return false;
      return true;
    });
    // Every thread has left accept or is about to: none starts another.
    changed_.wait_until(lock, deadline, [this] {
      for (auto& w : workers_)
        if (!w->exited) return false;
      return true;
    });
    all.swap(workers_);
    live_.clear();
    idle_.clear();
    accepting_ = false;
  }
  for (auto& w : all) {
    if (w->exited) {
      pthread_join(w->thread, nullptr);
    } else {
      pthread_detach(w->thread);  // stuck past the limit: left to end on its own, its record kept
      w.release();
    }
  }
  listener_.Close();
  port_.store(0);
  for (const std::string& line : throttle_.Drain()) LogPrintf("%s\n", line.c_str());
}
