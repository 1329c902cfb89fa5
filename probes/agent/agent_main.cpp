// nv_probe_agent_run: the whole remote probe. Finds its data folder, loads
// or obtains its identity, builds the spool, shipper, collectors, plan,
// discovery and certificate sinks, starts the collection and sweep threads
// and keeps one data session with the central alive until it is stopped or
// has swapped in an update. Also the probe's log set-up.
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>

#include "platform/net/packet_capture.h"
#include "poll/pool/poll_pool.h"
#include "probes/agent/agent_identity.h"
#include "probes/agent/cert_sink.h"
#include "probes/agent/collection.h"
#include "probes/agent/enrol_driver.h"
#include "probes/agent/flows/probe_flow_collector.h"
#include "probes/agent/plan_sink.h"
#include "probes/agent/probe_agent.h"
#include "probes/agent/self_update.h"
#include "probes/agent/session/probe_session.h"
#include "probes/agent/session/probe_shipper.h"
#include "probes/agent/spool/disk_spool.h"
#include "probes/agent/sweeps.h"
#include "probes/link/probe_connect.h"
#include "probes/link/probe_enrol.h"
#include "probes/link/probe_link.h"
#include "probes/link/probe_x509.h"
#include "service/buffer/string_buffer.h"
#include "service/config/config.h"
#include "service/datahome/data_home.h"
#include "service/log/log.h"
#include "service/net/socket_helpers.h"
#include "service/process/product_version.h"
#include "storage/dbu/dbu.h"

namespace {

constexpr int64_t kDefaultLogBytes = 5 * 1024 * 1024;
// Back-off after the central refused the probe: deleted, disabled.
constexpr int kDeletedBackoffS = 3600;
constexpr int kDisabledBackoffS = 300;

std::string ComputerName() {
  char name[256] = {0};
  if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return "probe";
  return name;
}

std::string BufferText(CStringBuffer& b) { return std::string(b.Data(), static_cast<size_t>(b.Length())); }

// The CA of "ca.pem" and its pin; 0, 1 missing, 2 not parsed, 3 no pin.
int LoadCa(const std::string& folder, X509** ca, uint8_t pin[32]) {
  std::string pem;
  if (!ReadWholeFile(DataFilePath(folder, kCaFile), &pem)) return 1;
  X509* cert = X509FromPem(pem.data(), static_cast<long>(pem.size()));
  if (!cert) return 2;
  if (!PublicKeyPin(X509_get0_pubkey(cert), pin)) {
    X509_free(cert);
    return 3;
  }
  if (ca)
    *ca = cert;
  else
    X509_free(cert);
  return 0;
}

// What the enrolment callbacks share.
struct agent_enrol_context_t {
  const CNVConfig* config;
  std::string dataFolder;
  volatile int32_t* stop;
  std::string guid;  // set on success
};

int64_t EnrolNow(void*) { return static_cast<int64_t>(time(nullptr)); }

int EnrolSleep(void* context, int seconds) {
  auto* c = static_cast<agent_enrol_context_t*>(context);
  for (int i = 0; i < seconds * 10; ++i) {
    if (*c->stop) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return *c->stop ? 1 : 0;
}

void EnrolLoad(void* context, EnrollSettings* out) {
  auto* c = static_cast<agent_enrol_context_t*>(context);
  *out = EnrollSettings();
  out->dataFolder = c->dataFolder;
  CNVConfig fresh;
  fresh.path.Assign(c->config->path.CStr(), c->config->path.Length());
  fresh.Load();
  out->address = fresh.centraladdr.CStr();
  out->port = static_cast<int>(fresh.centralport);
  out->secret = fresh.enrollsecret.CStr();
  out->expires = fresh.enrollexpires;
  out->name = fresh.probename.Length() > 0 ? fresh.probename.CStr() : ComputerName();
  if (out->address.empty() || out->secret.empty()) {
    out->reason = std::string("enrollment needs centraladdr and enrollsecret in ") + c->config->path.CStr();
    return;
  }
  uint8_t pin[32];
  const int rc = LoadCa(c->dataFolder, nullptr, pin);
  if (rc == 1) {
    out->reason = "ca.pem not found in " + c->dataFolder + " -- copy it from the probe package";
  } else if (rc != 0) {
    out->reason = "ca.pem in " + c->dataFolder + " did not parse -- copy it from a fresh probe package";
  } else {
    out->caPin.assign(pin, pin + 32);
    out->usable = true;
  }
}

int EnrolOnce(void* context, const EnrollSettings& s, std::string* reason) {
  auto* c = static_cast<agent_enrol_context_t*>(context);
  if (s.caPin.size() != 32) {
    *reason = "no CA pin";
    return 5;
  }
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  X509* chainCa = nullptr;
  std::string guid;
  int category = 0;
  const int rc = EnrollWithCentral(s.address.c_str(), s.port, s.caPin.data(), s.secret.data(), s.secret.size(),
                                   s.name.c_str(), nullptr, &key, &cert, &chainCa, &guid,
                                   reinterpret_cast<volatile int*>(c->stop), &category, reason);
  if (rc != 0) return category > 0 ? category : 5;
  CStringBuffer keyPem, certPem;
  bool ok = key && cert && PrivateKeyToPem(key, &keyPem) == 0 && X509ToPem(cert, &certPem) == 0;
  std::string why;
  if (ok) {
    std::string keyText = BufferText(keyPem);
    ok = WritePrivateFile(DataFilePath(c->dataFolder, kClientKeyFile), keyText, &why) == 0;
    OPENSSL_cleanse(keyText.data(), keyText.size());
    ok = WritePrivateFile(DataFilePath(c->dataFolder, kClientCertFile), BufferText(certPem), &why) == 0 && ok;
    ok = WritePrivateFile(DataFilePath(c->dataFolder, kGuidFile), guid, &why) == 0 && ok;
  }
  if (keyPem.Length() > 0) OPENSSL_cleanse(keyPem.Data(), static_cast<size_t>(keyPem.Length()));
  EVP_PKEY_free(key);
  X509_free(cert);
  X509_free(chainCa);
  if (!ok) {
    LogPrintf("[agent] %s: guid=%s%s%s\n", "enrolled but could not persist identity", guid.c_str(),
              why.empty() ? "" : " -- ", why.c_str());
    return 100;
  }
  c->guid = guid;
  LogPrintf("[agent] %s: guid=%s\n", "enrolled", guid.c_str());
  return 0;
}

void EnrolLog(void*, const std::string& line) { LogPrintf("%s\n", line.c_str()); }

// Waits the seconds, ending early on stop (looked at ten times a second).
void WaitSeconds(int seconds, volatile int32_t* stop) {
  for (int i = 0; i < seconds * 10 && !*stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// The sql collectors' client libraries are set up once, before the pool's
// workers can reach them from several threads, and stay loaded for the
// process (a library ends with the last access object of its dialect).
void KeepDbClientLibrariesLoaded() {
  static CDBU* mysql = new CDBU(CDBU::kMysql);
  static CDBU* mssql = new CDBU(CDBU::kMssql);
  (void)mysql;
  (void)mssql;
}

// What the central's refusal means for the probe: a deleted probe stops
// polling and asks again after an hour, a disabled one after five minutes;
// a probe greeted again polls again. One line for each change. Answers the
// back-off before the next connect.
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

struct agent_threads_t {
  std::atomic<bool> collectStop{false};
  std::atomic<bool> sweepStop{false};
  std::thread collect;
  std::thread sweep;
};

}  // namespace

int64_t ProbeLogRollBytes(const CNVConfig& config) {
  if (config.logmaxmbGiven && config.logmaxmb != 0) return static_cast<int64_t>(config.logmaxmb) * 1024 * 1024;
  return kDefaultLogBytes;
}

int OpenProbeLog(const CNVConfig& config, const char* probeDataHome, int64_t rollBytes, int serviceMode,
                 std::string* error) {
  if (!probeDataHome || !probeDataHome[0]) {
    *error = "the probe's data folder is unknown";
    return 1;
  }
  mkdir(probeDataHome, 0700);
  chmod(probeDataHome, 0700);
  const std::string logs = std::string(probeDataHome) + "/logs";
  mkdir(logs.c_str(), 0700);
  const std::string path = logs + "/norvand.log";
  if (LogOpen(path.c_str(), serviceMode ? 0 : 1, rollBytes) != 0) {
    *error = "the log " + path + " could not be opened";
    return 1;
  }
  if (serviceMode) LogRedirectStdStreams();
  char roll[64];
  if (rollBytes % (1024 * 1024) == 0)
    snprintf(roll, sizeof roll, "%lld MB", static_cast<long long>(rollBytes / (1024 * 1024)));
  else
    snprintf(roll, sizeof roll, "%lld bytes", static_cast<long long>(rollBytes));
  LogPrintf("[service] Norvane starting in REMOTE PROBE mode (%s)\n", serviceMode ? "service" : "console");
  LogPrintf("[service] probe data folder %s\n", probeDataHome);
  LogPrintf("[service] log at %s, rollover at %s (the previous file is kept as norvand.log.1)\n", path.c_str(), roll);
  LogPrintf("[service] central %s, gateway port %u\n", config.centraladdr.CStr(), config.centralport);
  return 0;
}

int nv_probe_agent_run(CNVConfig* config, volatile int32_t* stopFlag, volatile int32_t* endFlag) {
  if (!config || !stopFlag) return 1;
  SocketsInitOnce();
  KeepDbClientLibrariesLoaded();
  char home[kDataHomeMax + 2];
  ProbeDataHome(home, sizeof home, true);
  if (!home[0]) {
    LogPrintf("[agent] the probe's data folder is longer than %d characters or unknown: the probe cannot start\n",
              kDataHomeMax);
    return 1;
  }
  const std::string folder = home;
  chmod(folder.c_str(), 0700);
  DeleteOldExecutable();

  std::string line;
  FinishInterruptedRenewal(folder, &line);
  if (!line.empty()) LogPrintf("%s\n", line.c_str());

  std::string guid;
  std::string pem;
  const bool present = ReadWholeFile(DataFilePath(folder, kClientCertFile), &pem) &&
                       ReadWholeFile(DataFilePath(folder, kClientKeyFile), &pem) && ReadProbeGuid(folder, &guid);
  OPENSSL_cleanse(pem.data(), pem.size());
  if (!present) {
    agent_enrol_context_t context{config, folder, stopFlag, ""};
    EnrollCallbacks callbacks;
    callbacks.context = &context;
    callbacks.now = EnrolNow;
    callbacks.sleepSeconds = EnrolSleep;
    callbacks.loadSettings = EnrolLoad;
    callbacks.enrollOnce = EnrolOnce;
    callbacks.logLine = EnrolLog;
    const int rc = RunEnrollDriver(&callbacks);
    if (rc == 0) return 0;
    if (rc != 1) return 1;
    guid = context.guid;
  }

  X509* caCert = nullptr;
  uint8_t pin[32];
  const int caRc = LoadCa(folder, &caCert, pin);
  if (caRc == 1) {
    LogPrintf("[agent] ca.pem not found in %s -- copy it from the probe package, then restart the service\n",
              folder.c_str());
    return 1;
  }
  if (caRc == 2) {
    LogPrintf("[agent] ca.pem did not parse\n");
    return 1;
  }
  if (caRc != 0) return 1;
  std::unique_ptr<X509, decltype(&X509_free)> ca(caCert, X509_free);

  CProbeIdentity identity;
  std::string why;
  if (guid.empty() || LoadClientPair(folder, kClientCertFile, kClientKeyFile, &identity, &why) != 0) {
    LogPrintf("[agent] probe identity did not load%s%s\n", why.empty() ? " (probe_guid.txt is empty)" : ": ",
              why.c_str());
    return 1;
  }

  CDiskSpool spool(DataFilePath(folder, "spool"), static_cast<int64_t>(config->spoolmb) * 1048576LL);
  CProbeShipper shipper(&spool, spool.LastSeq() + 1);
  CProbeDiscoveryService discovery(&shipper, guid, "", "public", "", "", "");
  CProbeFlowCollector flows(folder);
  SAgentCfgSink plan(&shipper);
  plan.flows = &flows;
  SPauseGateDiscSink gate(&discovery, &plan);
  SAgentCertSink certSink(folder, &shipper);
  AgentCollectorSet collectors;
  RegisterAgentCollectors(&collectors, *config);

  std::vector<std::string> methods = AgentAnnouncedMethods(collectors);
  std::vector<char*> methodTexts;
  for (std::string& m : methods) methodTexts.push_back(m.data());
  probe_caps_t caps = probe_caps_t_init_zero;
  caps.snmp = true;
  caps.wmi = false;
  caps.icmp = true;
  caps.npcap = PcapAvailable();
  caps.ipv6 = true;
  caps.flow = true;
  caps.methods = methodTexts.empty() ? nullptr : methodTexts.data();
  caps.methods_count = static_cast<pb_size_t>(methodTexts.size());

  CPollPool pool;
  pool.SetSize(static_cast<int32_t>(std::min<uint32_t>(config->pollworkers, 1000)));
  LogPrintf("[agent] %d collection workers, WMI wait %d ms\n", pool.Size(), collectors.wmi.timeout_ms);
  std::vector<CollectorTimeoutItem> timeouts;
  AgentCollectorTimeouts(collectors, &timeouts);
  LogPrintf("[agent] %s\n", CollectorTimeoutPolicyText(timeouts, collectors.collectTimeoutMs).c_str());
  fflush(stdout);

  agent_threads_t threads;
  agent_collect_args_t collectArgs;
  collectArgs.stop = &threads.collectStop;
  collectArgs.plan = &plan;
  collectArgs.set = &collectors;
  collectArgs.shipper = &shipper;
  collectArgs.pool = &pool;
  collectArgs.spool = &spool;
  agent_sweep_args_t sweepArgs{&threads.sweepStop, &plan, &discovery};
  try {
    threads.collect = std::thread(AgentCollectLoop, collectArgs);
    threads.sweep = std::thread(AgentSweepLoop, sweepArgs);
  } catch (...) {
    LogPrintf("[agent] ERROR: the collection or sweep thread could not be started\n");
  }

  const std::string address = config->centraladdr.CStr();
  const int port = static_cast<int>(config->centralport);
  volatile int* stop = reinterpret_cast<volatile int*>(stopFlag);
  int backoff = 5;
  bool updateFailed = false;
  // A renewed certificate that still ends within the renewal window by this
  // machine's clock (a clock far ahead of the central's) is not renewed
  // again in this run: each connection would otherwise ask once more.
  bool renewedInRun = false, renewalHeld = false;
  std::string refusal;  // the refusal last logged; empty while the central accepts the probe
  while (!*stop) {
    if (certSink.renewed.exchange(false)) {
      renewedInRun = true;
      CProbeIdentity fresh;
      if (LoadClientPair(folder, kClientCertFile, kClientKeyFile, &fresh, &why) == 0) {
        X509* cert = fresh.Cert();
        EVP_PKEY* key = fresh.Key();
        X509_up_ref(cert);
        EVP_PKEY_up_ref(key);
        identity.Reset(cert, key);
      } else {
        LogPrintf("[agent] the renewed identity did not load (%s): the current one stays\n", why.c_str());
      }
    }
    std::string csr;
    certSink.ClearPending();
    const int64_t daysLeft = CertificateDaysLeft(identity.Cert());
    if (renewedInRun && daysLeft >= 0 && daysLeft < 30) {
      if (!renewalHeld) {
        LogPrintf("[agent] the renewed certificate ends in %lld days by this machine's clock: no further renewal "
                  "until the next start (is the clock right?)\n",
                  static_cast<long long>(daysLeft));
        renewalHeld = true;
      }
    } else {
      PrepareRenewal(identity.Cert(), guid, &csr, &certSink.pendingKeyPem);
    }

    std::unique_ptr<IProbeLink> link;
    int category = 0;
    std::string text;
    if (ConnectProbeLink(address.c_str(), port, identity.Cert(), identity.Key(), pin, ca.get(), 1, &link, stop,
                         &category, &text) == 0) {
      if (!plan.Held()) LogPrintf("[agent] connected to %s:%d\n", address.c_str(), port);
      backoff = 5;
      probe_update_slot_t slot;
      slot.dataFolder = folder;
      slot.allowed = !updateFailed;
      probe_session_params_t params;
      params.guid = guid;
      params.version = ProductVersionText();
      params.capabilities = &caps;
      params.spool = &spool;
      params.planVersion = plan.AppliedVersion();
      params.agentFlags = 1;
      params.configSink = &plan;
      params.discoverySink = &gate;
      params.certSink = &certSink;
      params.renewalCsr = csr;
      params.update = &slot;
      params.stop = stop;
      params.shipper = &shipper;
      ProbeSessionLoop(&params, link.get());
      link.reset();
      backoff = RefusalBackoff(params, &plan, backoff, &refusal);
      if (slot.staged) {
        char note[200];
        snprintf(note, sizeof note, "binary update to %s staged; restarting to apply", slot.stagedVersion.c_str());
        ShipProbeNote(&shipper, 0, note);
        if (ApplyStagedUpdate(slot.stagedPath) == 0) {
          LogPrintf("[agent] exiting for update restart\n");
          if (endFlag) *endFlag = 1;
          break;
        }
        updateFailed = true;
        unlink(slot.stagedPath.c_str());
        ShipProbeNote(&shipper, 2, "binary update apply FAILED; continuing on current version");
      }
      if (!*stop && !plan.Held()) LogPrintf("[agent] session ended; reconnecting\n");
    } else if (!*stop) {
      LogPrintf("[agent] connect to %s:%d failed: %s; retrying in %ds\n", address.c_str(), port,
                LinkFailureReason(category, text).c_str(), backoff);
    }
    WaitSeconds(backoff, stopFlag);
    if (backoff < 60) backoff = std::min(backoff * 2, 60);
  }
  certSink.ClearPending();

  // Both threads are told first, so that a running sweep ends while the
  // collection thread is joined.
  threads.collectStop.exchange(true);
  threads.sweepStop.exchange(true);
  discovery.RaiseStopCounter();
  pool.RequestStop();
  if (threads.collect.joinable()) threads.collect.join();
  pool.StopWorkers();
  if (threads.sweep.joinable()) threads.sweep.join();
  flows.Stop();
  return 0;
}
