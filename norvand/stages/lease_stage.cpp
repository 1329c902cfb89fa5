// The product database lease of a central run: taking it, waiting passive,
// renewing it, giving it up.
#include "norvand/stages/lease_stage.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/host/event_log.h"
#include "platform/host/node_name.h"
#include "service/control/service_status.h"
#include "service/log/log.h"
#include "storage/central_lease.h"
#include "storage/dbu/dbu.h"

namespace {

constexpr unsigned kLeaseEventId = 1011;

std::string HeldSentence(const nv_central_lease_holder_t& h) {
  return "the product database is written by the central on node " + (h.node.empty() ? "?" : h.node) +
         " (data home " + h.home + "), whose lease was renewed " + std::to_string(h.renewedAgoS) +
         " s ago: this central stays passive - it does not poll, write or serve its console - until that central "
         "stops or its lease lapses, " + std::to_string(kCentralLeaseLapseS) + " s after its last renewal";
}

}  // namespace

// The lease's own connection and the thread that renews it.
class CCentralLeaseKeeper {
 public:
  CCentralLeaseKeeper(std::unique_ptr<CDBU> db, const std::string& dataHome, bool held)
      : db_(std::move(db)), lease_(db_.get(), NewCentralRunId(), NodeName(), dataHome), held_(held) {}
  ~CCentralLeaseKeeper() { Stop(); }

  CCentralLease& Lease() { return lease_; }
  void StartRenewing() {
    try {
      thread_ = std::thread([this] { Body(); });
    } catch (...) {
      LogPrintf("[cluster] WARNING: the product database lease cannot be renewed (no thread): another central "
                "may take it over %lld s from now\n",
                static_cast<long long>(kCentralLeaseLapseS));
    }
  }
  void Stop() {
    {
      std::lock_guard<std::mutex> g(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  void Release() {
    if (held_ && lease_.Release() == 0) held_ = false;
  }
  void SetHeld(bool held) { held_ = held; }

 private:
  void Body() {
    std::unique_lock<std::mutex> g(mutex_);
    while (!wake_.wait_for(g, std::chrono::seconds(kCentralLeaseRenewS), [this] { return stop_; })) {
      g.unlock();
      RenewOnce();
      g.lock();
    }
  }
  void RenewOnce() {
    nv_central_lease_holder_t holder;
    std::string why;
    const int rc = held_ ? lease_.Renew(&holder, &why) : lease_.Acquire(&holder, &why);
    if (rc == 1) {
      if (!held_) LogPrintf("[cluster] this central holds the product database's lease now\n");
      held_ = true;
      failing_ = false;
      return;
    }
    if (rc < 0) {
      if (!failing_) LogPrintf("[cluster] the product database lease could not be renewed: %s\n", why.c_str());
      failing_ = true;
      return;
    }
    // Another central writes the database: this one stops, so that one
    // central writes it.
    const std::string sentence = "the central on node " + holder.node + " (data home " + holder.home +
                                 ") holds the product database's lease now: this central stops, so that one central "
                                 "writes the database";
    LogPrintf("[cluster] %s\n", sentence.c_str());
    ReportServiceErrorEvent("NorvaneMonitor", kLeaseEventId, sentence.c_str());
    held_ = false;
    GetStopEvent().Set();
  }

  std::unique_ptr<CDBU> db_;
  CCentralLease lease_;
  bool held_;
  bool failing_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

CentralLeaseKeeperPtr TakeCentralLease(CDBU* model, const std::string& dataHome,
                                       const std::function<void()>& stillWaiting) {
  auto db = std::make_unique<CDBU>(model->Dialect());
  db->SetUtf8Mode(1);
  if (db->ConnectLike(model) != 0) {
    LogPrintf("[cluster] WARNING: the product database lease could not be asked (no connection of its own: %s): "
              "this central runs without it and tries again every %lld s\n",
              db->LastErrorText(), static_cast<long long>(kCentralLeaseRenewS));
  }
  CentralLeaseKeeperPtr keeper(new CCentralLeaseKeeper(std::move(db), dataHome, false));
  std::string lastSaid;
  nv_central_lease_holder_t seen;
  int64_t saidAt = 0;
  for (int64_t waited = 0;; waited += 2) {
    nv_central_lease_holder_t holder;
    std::string why;
    const int rc = keeper->Lease().Acquire(&holder, &why);
    if (rc == 1) {
      keeper->SetHeld(true);
      if (!lastSaid.empty())
        LogPrintf("[cluster] the central on node %s (data home %s) no longer holds the product database: this "
                  "central takes it over\n",
                  seen.node.c_str(), seen.home.c_str());
      break;
    }
    if (rc < 0) {
      LogPrintf("[cluster] WARNING: the product database lease could not be taken (%s): this central runs "
                "without it and tries again every %lld s\n",
                why.c_str(), static_cast<long long>(kCentralLeaseRenewS));
      break;
    }
    // Said when the holder changes, and once a minute while it lasts.
    const std::string sentence = HeldSentence(holder);
    const std::string who = holder.run;
    seen = holder;
    if (who != lastSaid || waited - saidAt >= 60) {
      LogPrintf("[cluster] %s\n", sentence.c_str());
      if (who != lastSaid) ReportServiceErrorEvent("NorvaneMonitor", kLeaseEventId, sentence.c_str());
      lastSaid = who;
      saidAt = waited;
    }
    if (stillWaiting) stillWaiting();
    if (GetStopEvent().Wait(2000)) return nullptr;
  }
  keeper->StartRenewing();
  return keeper;
}

void CCentralLeaseKeeperDelete::operator()(CCentralLeaseKeeper* keeper) const { delete keeper; }

void ReleaseCentralLease(CentralLeaseKeeperPtr keeper) {
  if (!keeper) return;
  keeper->Stop();
  keeper->Release();
}
