// A stand-in central for the shipping tests until they run against the
// service itself: it listens with the test's certificates, answers Hello
// with its mark, stores only the item after its mark (a line "seq value"
// in STATE/stored.txt), acknowledges every item with its mark, and moves
// the mark over a hole a SeqGap announces (one line in STATE/skips.txt).
// Its mark survives a restart (STATE/mark).
//   nv_scripted_central_tool --port P --certs DIR --state DIR
// Certificates: DIR/ca.pem, DIR/gateway.pem, DIR/gateway.key.
#include <fcntl.h>
#include <openssl/x509.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "probes/link/probe_envelope.h"
#include "probes/link/probe_link.h"
#include "probes/link/probe_tls_listener.h"
#include "service/string_buffer.h"
#include "tests/probes/tools/tool_pem.h"

namespace {

std::mutex g_state;  // the mark and both files
uint64_t g_mark = 0;
std::string g_folder;
FILE* g_stored = nullptr;
FILE* g_skips = nullptr;

void SaveMark() {
  const std::string path = g_folder + "/mark", temp = path + ".new";
  FILE* f = fopen(temp.c_str(), "w");
  if (!f) return;
  fprintf(f, "%llu\n", static_cast<unsigned long long>(g_mark));
  fclose(f);
  rename(temp.c_str(), path.c_str());
}

bool IsDataKind(int tag) {
  return tag == kBodyMetricBatch || tag == kBodyProbeEvents || tag == kBodyDiscFinding || tag == kBodyProbeHealth ||
         tag == kBodyFlowSummaryBatch || tag == kBodyFlowRawBatch;
}

// One data session; ends with the link, a Bye or a minute of silence.
void Session(std::unique_ptr<IProbeLink> link) {
  CStringBuffer frame;
  probe_envelope_t e;
  if (link->Receive(&frame, 10000) != 0 || DecodeEnvelope(frame.Data(), frame.Length(), &e) != 0) return;
  const bool hello = e.which_body == kBodyHello;
  ReleaseEnvelope(&e);
  if (!hello) return;
  probe_hello_ack_t ack = probe_hello_ack_t_init_zero;
  {
    std::lock_guard<std::mutex> lock(g_state);
    ack.last_acked_seq = g_mark;
  }
  ack.gateway_protocol = 1;
  probe_envelope_t answer = probe_envelope_t_init_zero;
  answer.protocol = 1;
  answer.which_body = kBodyHelloAck;
  answer.body.hello_ack = &ack;
  if (SendEnvelope(link.get(), &answer) != 0) return;
  int silentMs = 0;
  for (;;) {
    int rc = link->Receive(&frame, 1000);
    if (rc == 1) return;
    if (rc == -1) {
      if ((silentMs += 1000) >= 60000) return;
      continue;
    }
    silentMs = 0;
    if (DecodeEnvelope(frame.Data(), frame.Length(), &e) != 0) return;
    const int tag = e.which_body;
    uint64_t mark = 0;
    bool bye = tag == kBodySessionBye;
    {
      std::lock_guard<std::mutex> lock(g_state);
      if (tag == kBodySeqGap && e.body.seq_gap && e.body.seq_gap->first_seq > g_mark + 1) {
        fprintf(g_skips, "skip %llu to %llu\n", static_cast<unsigned long long>(g_mark + 1),
                static_cast<unsigned long long>(e.body.seq_gap->first_seq - 1));
        fflush(g_skips);
        g_mark = e.body.seq_gap->first_seq - 1;
        SaveMark();
      } else if (IsDataKind(tag) && e.seq == g_mark + 1) {
        double value = 0;
        if (tag == kBodyMetricBatch && e.body.metric_batch && e.body.metric_batch->devices_count > 0 &&
            e.body.metric_batch->devices[0].samples_count > 0)
          value = e.body.metric_batch->devices[0].samples[0].value;
        fprintf(g_stored, "%llu %.0f\n", static_cast<unsigned long long>(e.seq), value);
        fflush(g_stored);
        g_mark = e.seq;
        SaveMark();
      }
      mark = g_mark;
    }
    const bool data = IsDataKind(tag);
    ReleaseEnvelope(&e);
    if (bye) return;
    if (data && SendDataAck(link.get(), mark) != 0) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int port = 8444;
  std::string certs;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--port") port = atoi(v.c_str());
    else if (k == "--certs") certs = v;
    else if (k == "--state") g_folder = v;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  signal(SIGPIPE, SIG_IGN);
  // A stop waits for no store in progress, so that a line and the mark
  // always agree.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, nullptr);
  X509* ca = ReadPemCertificate(certs + "/ca.pem");
  X509* cert = ReadPemCertificate(certs + "/gateway.pem");
  EVP_PKEY* key = ReadPemKey(certs + "/gateway.key");
  if (!ca || !cert || !key || g_folder.empty()) {
    fprintf(stderr, "usage: nv_scripted_central_tool --port P --certs DIR --state DIR\n");
    return 2;
  }
  if (FILE* f = fopen((g_folder + "/mark").c_str(), "r")) {
    unsigned long long m = 0;
    if (fscanf(f, "%llu", &m) == 1) g_mark = m;
    fclose(f);
  }
  g_stored = fopen((g_folder + "/stored.txt").c_str(), "a");
  g_skips = fopen((g_folder + "/skips.txt").c_str(), "a");
  ProbeTlsListener listener;
  if (!g_stored || !g_skips || listener.Open(port, cert, key, ca) != 0) {
    fprintf(stderr, "the central could not listen\n");
    return 1;
  }
  std::thread stopper([] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    int sig = 0;
    sigwait(&set, &sig);
    std::lock_guard<std::mutex> lock(g_state);
    fflush(g_stored);
    fflush(g_skips);
    _exit(0);
  });
  stopper.detach();
  printf("[central] listening on %d at mark %llu\n", listener.Port(), static_cast<unsigned long long>(g_mark));
  for (;;) {
    std::unique_ptr<IProbeLink> link;
    std::string peer, error;
    int sock = -1;
    std::string address;
    if (listener.AcceptSocket(&sock, &address) != 0) continue;
    std::thread([&listener, sock] {
      std::unique_ptr<IProbeLink> l;
      std::string p, why;
      if (listener.Handshake(sock, &l, &p, &why) == 0) Session(std::move(l));
    }).detach();
  }
}
