// The start's steps: data folder, enrolment when no identity is stored,
// ca.pem and the client pair.
#include "probes/agent/run/agent_start.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "probes/agent/agent_identity.h"
#include "probes/agent/enrol_driver.h"
#include "probes/agent/self_update.h"
#include "probes/link/probe_connect.h"
#include "probes/link/probe_enrol.h"
#include "probes/link/probe_x509.h"
#include "service/buffer/string_buffer.h"
#include "service/config/config.h"
#include "service/datahome/data_home.h"
#include "service/log/log.h"

namespace {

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

}  // namespace

bool OpenProbeDataFolder(std::string* folder) {
  char home[kDataHomeMax + 2];
  ProbeDataHome(home, sizeof home, true);
  if (!home[0]) {
    LogPrintf("[agent] the probe's data folder is longer than %d characters or unknown: the probe cannot start\n",
              kDataHomeMax);
    return false;
  }
  *folder = home;
  chmod(folder->c_str(), 0700);
  DeleteOldExecutable();
  std::string line;
  FinishInterruptedRenewal(*folder, &line);
  if (!line.empty()) LogPrintf("%s\n", line.c_str());
  return true;
}

AgentEnrolment EnrolWhenNeeded(const CNVConfig& config, const std::string& folder, volatile int32_t* stop,
                               std::string* guid) {
  std::string pem;
  const bool present = ReadWholeFile(DataFilePath(folder, kClientCertFile), &pem) &&
                       ReadWholeFile(DataFilePath(folder, kClientKeyFile), &pem) && ReadProbeGuid(folder, guid);
  OPENSSL_cleanse(pem.data(), pem.size());
  if (present) return AgentEnrolment::kReady;
  agent_enrol_context_t context{&config, folder, stop, ""};
  EnrollCallbacks callbacks;
  callbacks.context = &context;
  callbacks.now = EnrolNow;
  callbacks.sleepSeconds = EnrolSleep;
  callbacks.loadSettings = EnrolLoad;
  callbacks.enrollOnce = EnrolOnce;
  callbacks.logLine = EnrolLog;
  const int rc = RunEnrollDriver(&callbacks);
  if (rc == 0) return AgentEnrolment::kStopped;
  if (rc != 1) return AgentEnrolment::kFailed;
  *guid = context.guid;
  return AgentEnrolment::kReady;
}

agent_trust_t::~agent_trust_t() { X509_free(ca); }

bool LoadCentralTrust(const std::string& folder, agent_trust_t* trust) {
  const int rc = LoadCa(folder, &trust->ca, trust->pin);
  if (rc == 1)
    LogPrintf("[agent] ca.pem not found in %s -- copy it from the probe package, then restart the service\n",
              folder.c_str());
  else if (rc == 2)
    LogPrintf("[agent] ca.pem did not parse\n");
  return rc == 0;
}

bool LoadProbeIdentity(const std::string& folder, const std::string& guid, CProbeIdentity* identity) {
  std::string why;
  if (!guid.empty() && LoadClientPair(folder, kClientCertFile, kClientKeyFile, identity, &why) == 0) return true;
  LogPrintf("[agent] probe identity did not load%s%s\n", why.empty() ? " (probe_guid.txt is empty)" : ": ",
            why.c_str());
  return false;
}
