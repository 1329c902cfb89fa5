// The tests' scripted probe: the probe end of the probe link over
// nv_probe_link only, driven step by step: enrol with a secret, open a data
// session with the certificate it got, send a Hello, send data envelopes
// with the sequence numbers the test names, and read what the central
// answers. No spool and no numbering of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "probes/link/probe_link.h"
#include "probes/link/probe_link.pb.h"

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

class FakeProbe {
 public:
  FakeProbe() = default;
  ~FakeProbe();
  FakeProbe(const FakeProbe&) = delete;
  FakeProbe& operator=(const FakeProbe&) = delete;

  // The central's CA from its ca.pem: true when it loads.
  bool LoadCa(const std::string& caPemPath);
  // Enrols: 0 with guid(), key and certificate kept; else the category of
  // EnrollWithCentral, and text() says why.
  int Enrol(const std::string& host, int port, const std::string& secret, const std::string& name = "fake-probe");
  // Opens the data session's link: 0, or the connect category.
  int Connect(const std::string& host, int port);
  void Close();
  // Takes other's CA, key, certificate and guid (a second link of the same
  // probe).
  void ShareIdentity(const FakeProbe& other);
  // Takes references to a ready identity.
  void SetIdentity(X509* ca, X509* cert, EVP_PKEY* key, const std::string& guid);
  // Hello with the given guid (empty: its own), running plan version and
  // wall clock in ms (0: none said): 0 sent.
  int Hello(uint64_t runningVersion = 0, const std::string& guid = "", const char* version = "1.2",
            uint64_t clockMs = 0);
  // Sends one envelope of the given body with seq: 0 sent. body points to
  // the body message (not taken over).
  int SendBody(pb_size_t tag, void* body, uint64_t seq = 0);
  // A metric batch of one device with one sample per code: 0 sent.
  int SendMetric(uint64_t seq, const std::string& deviceGuid, const std::vector<std::string>& codes, double value,
                 uint64_t ts);
  int SendHealth(uint64_t seq);
  int SendSeqGap(uint64_t first);
  int SendBye();
  // Reads the next envelope within timeoutMs: its body tag (0 none: time-out
  // or link down; down() tells). The envelope stays in last() until the
  // next read.
  int Read(int timeoutMs);
  // Reads until a frame of the tag comes (others are kept in skipped()); 0
  // when none came within timeoutMs.
  int ReadUntil(pb_size_t tag, int timeoutMs);
  const probe_envelope_t& last() const { return last_; }
  bool down() const { return down_; }
  const std::string& guid() const { return guid_; }
  const std::string& text() const { return text_; }
  std::vector<int> skipped;

 private:
  X509* ca_ = nullptr;
  X509* cert_ = nullptr;
  EVP_PKEY* key_ = nullptr;
  std::string guid_;
  std::string text_;
  std::unique_ptr<IProbeLink> link_;
  probe_envelope_t last_ = probe_envelope_t_init_zero;
  bool down_ = false;
};
