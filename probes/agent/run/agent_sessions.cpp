// The agent's connect loop: renewal before a connect, the central's
// refusal and the update swap after a session.
#include "probes/agent/run/agent_sessions.h"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <utility>

#include "probes/agent/agent_identity.h"
#include "probes/agent/enrol_driver.h"
#include "probes/agent/run/agent_parts.h"
#include "probes/agent/run/agent_start.h"
#include "probes/agent/self_update.h"
#include "probes/agent/session/probe_session.h"
#include "probes/link/probe_connect.h"
#include "probes/link/probe_link.h"
#include "service/log/log.h"
#include "service/process/product_version.h"

namespace {

// Back-off after the central refused the probe: deleted, disabled.
constexpr int kDeletedBackoffS = 3600;
constexpr int kDisabledBackoffS = 300;

// Waits the seconds, ending early on stop (looked at ten times a second).
void WaitSeconds(int seconds, volatile int32_t* stop) {
  for (int i = 0; i < seconds * 10 && !*stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace

int RefusalBackoff(const probe_session_params_t& session, SAgentCfgSink* plan, int backoff, std::string* said) {
  const bool deleted = session.byeReason == "deleted";
  const bool disabled = session.byeReason == "disabled";
  if (session.greeted && !disabled && !deleted) {
    if (plan->Held()) {
      plan->SetHeld(false);
      LogPrintf("[agent] the central accepts this probe again: polling resumes\n");
    }
    said->clear();
    return backoff;
  }
  if (!deleted && !disabled) return backoff;
  if (*said != session.byeReason) {
    if (deleted)
      LogPrintf("[agent] the central says this probe was deleted there: it polls nothing and stops its sessions "
                "(it asks again once an hour; enrol it again with a new probe package)\n");
    else
      LogPrintf("[agent] the central says this probe is disabled: it polls nothing until it is enabled again (it "
                "asks again every 5 minutes)\n");
    *said = session.byeReason;
  }
  plan->SetHeld(true);
  return deleted ? kDeletedBackoffS : kDisabledBackoffS;
}

CAgentSessions::CAgentSessions(const agent_sessions_params_t& params, CAgentParts* parts)
    : params_(params), parts_(parts) {}

bool CAgentSessions::Run() {
  volatile int* stop = reinterpret_cast<volatile int*>(params_.stop);
  bool swapped = false;
  while (!*stop) {
    TakeRenewedIdentity();
    const std::string csr = RenewalRequest();
    std::unique_ptr<IProbeLink> link;
    int category = 0;
    std::string text;
    const CProbeIdentity& identity = *params_.identity;
    if (ConnectProbeLink(params_.address.c_str(), params_.port, identity.Cert(), identity.Key(), params_.trust->pin,
                         params_.trust->ca, 1, &link, stop, &category, &text) == 0) {
      swapped = RunSession(std::move(link), csr);
      if (swapped) break;
    } else if (!*stop) {
      LogPrintf("[agent] connect to %s:%d failed: %s; retrying in %ds\n", params_.address.c_str(), params_.port,
                LinkFailureReason(category, text).c_str(), backoff_);
    }
    WaitSeconds(backoff_, params_.stop);
    if (backoff_ < 60) backoff_ = std::min(backoff_ * 2, 60);
  }
  parts_->certSink.ClearPending();
  return swapped;
}

void CAgentSessions::TakeRenewedIdentity() {
  if (!parts_->certSink.renewed.exchange(false)) return;
  renewedInRun_ = true;
  CProbeIdentity fresh;
  std::string why;
  if (LoadClientPair(params_.folder, kClientCertFile, kClientKeyFile, &fresh, &why) == 0) {
    X509* cert = fresh.Cert();
    EVP_PKEY* key = fresh.Key();
    X509_up_ref(cert);
    EVP_PKEY_up_ref(key);
    params_.identity->Reset(cert, key);
  } else {
    LogPrintf("[agent] the renewed identity did not load (%s): the current one stays\n", why.c_str());
  }
}

std::string CAgentSessions::RenewalRequest() {
  std::string csr;
  parts_->certSink.ClearPending();
  X509* cert = params_.identity->Cert();
  const int64_t daysLeft = CertificateDaysLeft(cert);
  if (renewedInRun_ && daysLeft >= 0 && daysLeft < 30) {
    if (!renewalHeld_) {
      LogPrintf("[agent] the renewed certificate ends in %lld days by this machine's clock: no further renewal "
                "until the next start (is the clock right?)\n",
                static_cast<long long>(daysLeft));
      renewalHeld_ = true;
    }
  } else {
    PrepareRenewal(cert, params_.guid, &csr, &parts_->certSink.pendingKeyPem);
  }
  return csr;
}

bool CAgentSessions::RunSession(std::unique_ptr<IProbeLink> link, const std::string& csr) {
  volatile int* stop = reinterpret_cast<volatile int*>(params_.stop);
  SAgentCfgSink& plan = parts_->plan;
  if (!plan.Held()) LogPrintf("[agent] connected to %s:%d\n", params_.address.c_str(), params_.port);
  backoff_ = 5;
  probe_update_slot_t slot;
  slot.dataFolder = params_.folder;
  slot.allowed = !updateFailed_;
  probe_session_params_t session;
  session.guid = params_.guid;
  session.version = ProductVersionText();
  session.capabilities = &parts_->caps;
  session.spool = &parts_->spool;
  session.planVersion = plan.AppliedVersion();
  session.agentFlags = 1;
  session.configSink = &plan;
  session.discoverySink = &parts_->gate;
  session.certSink = &parts_->certSink;
  session.renewalCsr = csr;
  session.update = &slot;
  session.stop = stop;
  session.shipper = &parts_->shipper;
  ProbeSessionLoop(&session, link.get());
  link.reset();
  backoff_ = RefusalBackoff(session, &plan, backoff_, &refusal_);
  if (slot.staged && SwapStagedUpdate(slot)) return true;
  if (!*stop && !plan.Held()) LogPrintf("[agent] session ended; reconnecting\n");
  return false;
}

bool CAgentSessions::SwapStagedUpdate(const probe_update_slot_t& slot) {
  char note[200];
  snprintf(note, sizeof note, "binary update to %s staged; restarting to apply", slot.stagedVersion.c_str());
  ShipProbeNote(&parts_->shipper, 0, note);
  if (ApplyStagedUpdate(slot.stagedPath) == 0) {
    LogPrintf("[agent] exiting for update restart\n");
    return true;
  }
  updateFailed_ = true;
  unlink(slot.stagedPath.c_str());
  ShipProbeNote(&parts_->shipper, 2, "binary update apply FAILED; continuing on current version");
  return false;
}
