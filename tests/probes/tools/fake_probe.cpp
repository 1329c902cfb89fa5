// The tests' scripted probe (see fake_probe.h).
#include "tests/probes/tools/fake_probe.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "probes/link/probe_connect.h"
#include "probes/link/probe_enrol.h"
#include "probes/link/probe_envelope.h"
#include "probes/link/probe_link.h"
#include "probes/link/probe_x509.h"
#include "service/buffer/string_buffer.h"

FakeProbe::~FakeProbe() {
  ReleaseEnvelope(&last_);
  link_.reset();
  X509_free(ca_);
  X509_free(cert_);
  EVP_PKEY_free(key_);
}

bool FakeProbe::LoadCa(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  X509_free(ca_);
  ca_ = X509FromPem(pem.data(), static_cast<long>(pem.size()));
  return ca_ != nullptr;
}

int FakeProbe::Enrol(const std::string& host, int port, const std::string& secret, const std::string& name) {
  if (!ca_) return 5;
  uint8_t pin[32];
  if (!PublicKeyPin(X509_get0_pubkey(ca_), pin)) return 5;
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  X509* ca = nullptr;
  std::string guid;
  int category = 0;
  volatile int stop = 0;
  const int rc = EnrollWithCentral(host.c_str(), port, pin, secret.data(), secret.size(), name.c_str(), nullptr, &key,
                                   &cert, &ca, &guid, &stop, &category, &text_);
  if (rc != 0) return category ? category : 5;
  EVP_PKEY_free(key_);
  X509_free(cert_);
  key_ = key;
  cert_ = cert;
  X509_free(ca);
  guid_ = guid;
  return 0;
}

int FakeProbe::Connect(const std::string& host, int port) {
  if (!ca_ || !cert_ || !key_) return 5;
  uint8_t pin[32];
  PublicKeyPin(X509_get0_pubkey(ca_), pin);
  int category = 0;
  volatile int stop = 0;
  down_ = false;
  if (ConnectProbeLink(host.c_str(), port, cert_, key_, pin, ca_, 1, &link_, &stop, &category, &text_) != 0)
    return category ? category : 5;
  return 0;
}

void FakeProbe::Close() { link_.reset(); }

void FakeProbe::SetIdentity(X509* ca, X509* cert, EVP_PKEY* key, const std::string& guid) {
  FakeProbe other;
  other.ca_ = ca;
  other.cert_ = cert;
  other.key_ = key;
  other.guid_ = guid;
  ShareIdentity(other);
  other.ca_ = nullptr;
  other.cert_ = nullptr;
  other.key_ = nullptr;
}

void FakeProbe::ShareIdentity(const FakeProbe& other) {
  X509_free(ca_);
  X509_free(cert_);
  EVP_PKEY_free(key_);
  ca_ = other.ca_;
  cert_ = other.cert_;
  key_ = other.key_;
  if (ca_) X509_up_ref(ca_);
  if (cert_) X509_up_ref(cert_);
  if (key_) EVP_PKEY_up_ref(key_);
  guid_ = other.guid_;
}

int FakeProbe::SendBody(pb_size_t tag, void* body, uint64_t seq) {
  if (!link_) return 1;
  probe_envelope_t e = probe_envelope_t_init_zero;
  e.protocol = 1;
  e.seq = seq;
  e.which_body = tag;
  e.body.hello = static_cast<probe_hello_t*>(body);
  return SendEnvelope(link_.get(), &e);
}

int FakeProbe::Hello(uint64_t runningVersion, const std::string& guid, const char* version, uint64_t clockMs) {
  probe_hello_t h = probe_hello_t_init_zero;
  std::string g = guid.empty() ? guid_ : guid;
  h.guid = g.data();
  h.version = const_cast<char*>(version);
  h.agent_protocol = 1;
  h.running_config_version = runningVersion;
  h.clock_ms = clockMs;
  return SendBody(probe_envelope_t_hello_tag, &h);
}

int FakeProbe::SendMetric(uint64_t seq, const std::string& deviceGuid, const std::vector<std::string>& codes,
                          double value, uint64_t ts) {
  std::vector<metric_sample_t> samples(codes.size());
  for (size_t i = 0; i < codes.size(); ++i) {
    samples[i] = metric_sample_t_init_zero;
    samples[i].code = const_cast<char*>(codes[i].c_str());
    samples[i].ts = ts;
    samples[i].value = value;
    samples[i].elapsed_ms = 5;
  }
  metric_device_t device = metric_device_t_init_zero;
  device.device_guid = const_cast<char*>(deviceGuid.c_str());
  device.samples = samples.data();
  device.samples_count = static_cast<pb_size_t>(samples.size());
  metric_batch_t batch = metric_batch_t_init_zero;
  batch.devices = &device;
  batch.devices_count = 1;
  return SendBody(probe_envelope_t_metric_batch_tag, &batch, seq);
}

int FakeProbe::SendHealth(uint64_t seq) {
  probe_health_t h = probe_health_t_init_zero;
  h.cpu = 1.5;
  h.mem = 100;
  h.mem_total = 1000;
  h.last_seq = seq;
  return SendBody(probe_envelope_t_probe_health_tag, &h, seq);
}

int FakeProbe::SendSeqGap(uint64_t first) {
  seq_gap_t g = seq_gap_t_init_zero;
  g.first_seq = first;
  return SendBody(probe_envelope_t_seq_gap_tag, &g);
}

int FakeProbe::SendBye() {
  session_bye_t b = session_bye_t_init_zero;
  b.reason = const_cast<char*>("done");
  return SendBody(probe_envelope_t_session_bye_tag, &b);
}

int FakeProbe::Read(int timeoutMs) {
  ReleaseEnvelope(&last_);
  if (!link_) {
    down_ = true;
    return 0;
  }
  CStringBuffer frame;
  const int rc = link_->Receive(&frame, timeoutMs);
  if (rc == 1) down_ = true;
  if (rc != 0) return 0;
  if (DecodeEnvelope(frame.CStr(0), static_cast<size_t>(frame.Length()), &last_) != 0) return 0;
  return static_cast<int>(last_.which_body);
}

int FakeProbe::ReadUntil(pb_size_t tag, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    const int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    const int got = Read(left > 0 ? left : 1);
    if (got == static_cast<int>(tag)) return got;
    if (got != 0) skipped.push_back(got);
    if (down_) return 0;
  }
  return 0;
}
