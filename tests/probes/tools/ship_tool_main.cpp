// The probe end of the shipping tests: a program that ships numbered metric
// batches (batch n carries the value n and gets sequence number n) through
// CProbeShipper and CDiskSpool, and runs ProbeSessionLoop over every link it
// connects, with a connect back-off, until the central acknowledged the
// last one. Killed, it resumes from its spool.
//   nv_probe_ship_tool --central HOST --port P --certs DIR --data DIR
//                      --count N [--pace-us U] [--pad BYTES] [--cap BYTES]
//                      [--silence-ms MS] [--enrol SECRET --ca CA.PEM]
//                      [--update 1] [--discovery 1] [--first N]
// Certificates: DIR/ca.pem, DIR/probe.pem, DIR/probe.key; with --enrol, the
// probe enrols once with the secret (the central named by CA.PEM) and keeps
// what it got in the data folder (probe.pem, probe.key, guid). With
// --update 1 the sessions take an offered update (the version sent is the
// program's, NORVANE_VERSION_TEXT), and the tool ends once one is staged in
// the data folder instead of when its batches are acknowledged. With
// --discovery 1 a fresh start first ships, as discovery does through the
// shipper, a finding of three hosts (10.97.0.11 to 13) and one events
// message ("probe sweep finished: 3 host(s)"). --first N numbers from N
// at the least (a spool that lost what came before). Lines on standard
// output: "[tool] connect failed: ...", "[tool] session ended (E), acked A",
// "[tool] done".
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "probes/agent/session/probe_session.h"
#include "probes/agent/session/probe_shipper.h"
#include "probes/agent/spool/disk_spool.h"
#include "probes/link/probe_connect.h"
#include "probes/link/probe_enrol.h"
#include "probes/link/probe_envelope.h"
#include "probes/link/probe_link.h"
#include "service/process/product_version.h"
#include "tests/probes/tools/tool_pem.h"

namespace {

struct Options {
  std::string central = "127.0.0.1";
  int port = 8444;
  std::string certs, data;
  uint64_t count = 0;
  int paceUs = 1000;
  int pad = 0;
  int64_t cap = 0;
  int silenceMs = 30000;
  std::string secret, caPath;
  bool update = false;
  bool discovery = false;
  uint64_t first = 0;
};

bool Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--central") o->central = v;
    else if (k == "--port") o->port = atoi(v.c_str());
    else if (k == "--certs") o->certs = v;
    else if (k == "--data") o->data = v;
    else if (k == "--count") o->count = strtoull(v.c_str(), nullptr, 10);
    else if (k == "--pace-us") o->paceUs = atoi(v.c_str());
    else if (k == "--pad") o->pad = atoi(v.c_str());
    else if (k == "--cap") o->cap = strtoll(v.c_str(), nullptr, 10);
    else if (k == "--silence-ms") o->silenceMs = atoi(v.c_str());
    else if (k == "--enrol") o->secret = v;
    else if (k == "--ca") o->caPath = v;
    else if (k == "--update") o->update = v == "1";
    else if (k == "--discovery") o->discovery = v == "1";
    else if (k == "--first") o->first = strtoull(v.c_str(), nullptr, 10);
    else return false;
  }
  if (!o->secret.empty()) o->certs = o->data;
  return !o->certs.empty() && !o->data.empty() && o->count > 0 && (o->secret.empty() || !o->caPath.empty());
}

// Enrols once: the identity is kept in the data folder. true when it is there.
bool Enrol(const Options& o, std::string* guid) {
  std::string text;
  if (FILE* f = fopen((o.data + "/guid").c_str(), "r")) {
    char line[64] = {0};
    bool ok = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    *guid = ok ? std::string(line, strcspn(line, "\n")) : "";
    return !guid->empty();
  }
  X509* ca = ReadPemCertificate(o.caPath);
  uint8_t pin[32];
  if (!ca || !PublicKeyPin(X509_get0_pubkey(ca), pin)) return false;
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  X509* chainCa = nullptr;
  volatile int stop = 0;
  int category = 0;
  const int rc = EnrollWithCentral(o.central.c_str(), o.port, pin, o.secret.data(), o.secret.size(), "ship-tool",
                                   nullptr, &key, &cert, &chainCa, guid, &stop, &category, &text);
  if (rc != 0) {
    printf("[tool] enrolment failed: %s\n", text.c_str());
    X509_free(ca);
    return false;
  }
  bool ok = true;
  FILE* f = fopen((o.data + "/probe.pem").c_str(), "w");
  ok = f && PEM_write_X509(f, cert) == 1 && ok;
  if (f) fclose(f);
  f = fopen((o.data + "/probe.key").c_str(), "w");
  ok = f && PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1 && ok;
  if (f) fclose(f);
  f = fopen((o.data + "/ca.pem").c_str(), "w");
  ok = f && PEM_write_X509(f, ca) == 1 && ok;
  if (f) fclose(f);
  f = fopen((o.data + "/guid").c_str(), "w");
  ok = f && fprintf(f, "%s\n", guid->c_str()) > 0 && ok;
  if (f) fclose(f);
  X509_free(ca);
  X509_free(chainCa);
  X509_free(cert);
  EVP_PKEY_free(key);
  printf("[tool] enrolled as %s\n", guid->c_str());
  return ok;
}

// Batch n: one device, one sample of value n (and the padding as its label).
uint64_t ShipBatch(CProbeShipper* shipper, uint64_t n, const std::string& pad) {
  metric_sample_t sample = metric_sample_t_init_zero;
  sample.code = const_cast<char*>("n");
  sample.ts = static_cast<uint64_t>(time(nullptr));
  sample.value = static_cast<double>(n);
  sample.label = const_cast<char*>(pad.c_str());
  metric_device_t device = metric_device_t_init_zero;
  device.device_guid = const_cast<char*>("device-1");
  device.samples_count = 1;
  device.samples = &sample;
  metric_batch_t batch = metric_batch_t_init_zero;
  batch.devices_count = 1;
  batch.devices = &device;
  return shipper->Ship(kBodyMetricBatch, &batch);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, &o)) {
    fprintf(stderr, "usage: nv_probe_ship_tool --central HOST --port P --certs DIR --data DIR --count N\n");
    return 2;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string guid = "probe-guid-1";
  if (!o.secret.empty()) {
    guid.clear();
    if (!Enrol(o, &guid)) return 1;
  }
  X509* ca = ReadPemCertificate(o.certs + "/ca.pem");
  X509* cert = ReadPemCertificate(o.certs + "/probe.pem");
  EVP_PKEY* key = ReadPemKey(o.certs + "/probe.key");
  uint8_t pin[32];
  if (!ca || !cert || !key || !PublicKeyPin(X509_get0_pubkey(ca), pin)) {
    fprintf(stderr, "the certificates could not be read\n");
    return 2;
  }
  CDiskSpool spool(o.data + "/spool", o.cap);
  CProbeShipper shipper(&spool, spool.LastSeq() + 1 > o.first ? spool.LastSeq() + 1 : o.first);
  const std::string pad(static_cast<size_t>(o.pad), 'p');
  if (o.discovery && shipper.NextSeq() == 1) {
    IDiscoveryShipLink* link = &shipper;
    disc_finding_t finding;
    finding.run_label = "probe-sweep";
    finding.complete = true;
    for (const char* address : {"10.97.0.11", "10.97.0.12", "10.97.0.13"}) {
      disc_finding_host_t host;
      host.address = address;
      host.methods = {"icmp"};
      host.confidence = 60;
      finding.hosts.push_back(host);
    }
    probe_events_msg_t events;
    probe_event_entry_t entry;
    entry.time = static_cast<uint64_t>(time(nullptr));
    entry.code = 0;
    entry.text = "probe sweep finished: 3 host(s)";
    events.entries.push_back(entry);
    if (link->ShipFinding(finding) == 0 || link->ShipEvents(events) == 0) return 1;
  }
  printf("[tool] resuming at %llu\n", static_cast<unsigned long long>(shipper.NextSeq()));

  volatile int stop = 0;
  std::atomic<bool> shipped{false};
  std::thread producer([&] {
    for (uint64_t n = shipper.NextSeq(); n <= o.count; n = shipper.NextSeq()) {
      ShipBatch(&shipper, n, pad);
      if (o.paceUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(o.paceUs));
    }
    printf("[tool] shipped up to %llu\n", static_cast<unsigned long long>(o.count));
    shipped = true;
  });
  std::thread watcher([&] {
    while (!stop && !(shipped && spool.TrimMark() >= o.count && !o.update))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = 1;
  });

  // A failed connect or a session without a HelloAck waits, twice as long
  // each time up to 4 s; a session that got going starts the wait afresh.
  int backoffMs = 250;
  auto wait = [&] {
    for (int waited = 0; waited < backoffMs && !stop; waited += 50)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    backoffMs = backoffMs * 2 > 4000 ? 4000 : backoffMs * 2;
  };
  while (!stop) {
    std::unique_ptr<IProbeLink> link;
    int category = 0;
    std::string text;
    if (ConnectProbeLink(o.central.c_str(), o.port, cert, key, pin, ca, 1, &link, &stop, &category, &text) != 0) {
      printf("[tool] connect failed: %s\n", text.c_str());
      wait();
      continue;
    }
    probe_session_params_t params;
    params.guid = guid;
    params.spool = &spool;
    params.stop = &stop;
    params.silenceMs = o.silenceMs;
    params.version = ProductVersionText();
    probe_update_slot_t slot;
    slot.dataFolder = o.data;
    slot.allowed = true;
    if (o.update) params.update = &slot;
    uint64_t acked = ProbeSessionLoop(&params, link.get());
    printf("[tool] session ended (%d), acked %llu\n", static_cast<int>(params.end),
           static_cast<unsigned long long>(acked));
    if (params.end == ProbeSessionEnd::kUpdateStaged) {
      printf("[tool] update %s staged at %s\n", slot.stagedVersion.c_str(), slot.stagedPath.c_str());
      stop = 1;
    } else if (params.end == ProbeSessionEnd::kNoHelloAck) {
      wait();
    } else {
      backoffMs = 250;
    }
  }
  producer.join();
  watcher.join();
  printf("[tool] done: %llu acknowledged, %llu lost by the spool\n",
         static_cast<unsigned long long>(spool.TrimMark()),
         static_cast<unsigned long long>(spool.Losses().droppedOverCap));
  X509_free(ca);
  X509_free(cert);
  EVP_PKEY_free(key);
  return 0;
}
