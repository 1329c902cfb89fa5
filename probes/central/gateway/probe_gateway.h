// CProbeGateway: the central's door for remote probes. It listens with TLS;
// every connection has a thread (256 KiB of stack) that runs the handshake
// (at most 256 at once, each within 10 s, after a wait of at most 10 s for
// a free one), then the enrolment of a probe without certificate
// or the data session of one with a certificate of this central's CA. One
// thread waits in accept; the one that accepts names the next acceptor (the
// most recently idle thread, made only when none is idle) and runs that
// connection itself. At most kIdleThreadsMax threads are idle, the acceptor
// counted. A connection waits for its first bytes outside the handshake
// slots. It keeps the live connections: a new session of a probe ends the
// older one, EndSession ends a probe's session on the console's word, and
// Stop ends them all with Bye "central stopping" and joins their threads.
// Failed handshakes feed a throttled log. Not the session itself
// (probes/central/sessions/).
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "probes/central/gateway/handshake_throttle.h"
#include "probes/link/probe_tls_listener.h"

class CCentralIngestCDBU;
class CDBU;
class CEnrollTokenStore;
class CProbeRegistry;
class ICentralUpdateProvider;
class IProbeLink;
struct GatewayPki;
struct ProbeSessionControl;
typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

class CProbeGateway {
 public:
  static constexpr int kHandshakeSlots = 256;
  static constexpr int kSlotWaitMs = 10000;
  // A refused probe (deleted, disabled) is logged at most this often.
  static constexpr int64_t kRefusalLineS = 600;
  static constexpr size_t kConnectionsMax = 4096;
  static constexpr int kFirstByteMs = 10000;
  static constexpr int kPlanBuildSlots = 4;
  static constexpr int kStopJoinMs = 10000;
  static constexpr size_t kThreadStackBytes = 256 * 1024;
  // Connection threads kept idle (the acceptor counted) for the next ones.
  static constexpr size_t kIdleThreadsMax = 16;

  CProbeGateway(CDBU* db, CEnrollTokenStore* tokens, CProbeRegistry* registry, CCentralIngestCDBU* ingest);
  ~CProbeGateway();
  CProbeGateway(const CProbeGateway&) = delete;
  CProbeGateway& operator=(const CProbeGateway&) = delete;

  void SetUpdateProvider(ICentralUpdateProvider* provider) { update_ = provider; }
  // 0 listening (port 0: any free port), 1 refused or failed. The PKI's
  // objects must outlive Stop.
  int Listen(uint32_t port, const GatewayPki& pki);
  int Listen(uint32_t port, X509* caCert, EVP_PKEY* caKey, X509* gatewayCert, EVP_PKEY* gatewayKey);
  // The bound port, 0 until Listen succeeded and after Stop.
  uint32_t ListenPort() const { return port_.load(); }
  // The sessions store nothing more (the service stops): the items they
  // receive are not acknowledged, the probes send them again later.
  void StopStoring();
  // Ends the listener, every session (Bye "central stopping") and joins
  // every connection thread within kStopJoinMs; then prints the throttle's
  // pending lines. Only the first call after a successful Listen acts.
  void Stop();
  // Ends the probe's live sessions with Bye reason ("disabled", or
  // "deleted" for a probe whose row is gone): how many were told.
  int EndSession(const char* guid, const char* reason = "disabled");
  size_t LiveConnections();
  // Tests: the silence after which a session ends and the plan check
  // interval, in s.
  void SetSessionLimitsForTest(int silenceS, int planCheckS) {
    silenceS_ = silenceS;
    planCheckS_ = planCheckS;
  }
  // Tests: the handshake slots and the longest wait for one.
  void SetHandshakeLimitsForTest(int slots, int slotWaitMs) {
    handshakeSlots_ = slots;
    slotWaitMs_ = slotWaitMs;
  }

  struct Connection;
  struct Worker;

 private:
  static void* ConnectionMain(void* arg);
  void WorkerLoop(Worker* w);
  bool StartWorkerLocked();
  void RunConnection(Connection* c);
  void RunDataSession(Connection* c, std::unique_ptr<IProbeLink> link, const std::string& guid);
  void NoteHandshakeFailure(const std::string& address, const std::string& reason);
  void NoteRefusal(const std::string& guid, const std::string& from, bool deleted);
  void ReapLocked(std::list<std::unique_ptr<Worker>>* exited);
  static bool TakeBuildSlot(void* self);
  static void GiveBuildSlot(void* self);

  CDBU* db_;
  CEnrollTokenStore* tokens_;
  CProbeRegistry* registry_;
  CCentralIngestCDBU* ingest_;
  ICentralUpdateProvider* update_ = nullptr;
  X509* caCert_ = nullptr;
  EVP_PKEY* caKey_ = nullptr;
  ProbeTlsListener listener_;
  std::atomic<int> running_{0};
  std::atomic<uint32_t> port_{0};
  std::atomic<int> planBuilds_{0};
  HandshakeThrottle throttle_;
  int silenceS_ = 180;
  int planCheckS_ = 20;
  int handshakeSlots_ = kHandshakeSlots;
  int slotWaitMs_ = kSlotWaitMs;

  std::mutex mu_;
  std::condition_variable changed_;
  int inHandshake_ = 0;
  std::list<std::shared_ptr<Connection>> live_;
  std::list<std::unique_ptr<Worker>> workers_;
  size_t open_ = 0;            // connections whose thread has not finished them
  bool accepting_ = false;     // a thread is in (or on its way to) accept
  std::vector<Worker*> idle_;  // idle threads, the most recently idle last
  std::map<std::string, int64_t> refusals_;  // guid and word -> when last logged
};
