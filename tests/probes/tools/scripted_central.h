// A central end for probe tests, over the real probe link: a TLS listener
// with the test's certificates, one accepted link, and the few envelopes the
// cases send and expect. It stores nothing; each test says what it answers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "probes/link/probe_envelope.h"
#include "tests/probes/link/test_pki.h"

class IProbeLink;

// A decoded envelope that releases itself.
struct ReceivedEnvelope {
  probe_envelope_t envelope = probe_envelope_t_init_zero;
  bool ok = false;
  ReceivedEnvelope() = default;
  ~ReceivedEnvelope() { Reset(); }
  ReceivedEnvelope(const ReceivedEnvelope&) = delete;
  ReceivedEnvelope& operator=(const ReceivedEnvelope&) = delete;
  void Reset() {
    if (ok) ReleaseEnvelope(&envelope);
    ok = false;
  }
  int Tag() const { return ok ? envelope.which_body : 0; }
};

class CScriptedCentral {
 public:
  CScriptedCentral();
  ~CScriptedCentral();
  // Makes the certificates, listens on a free loopback port and connects a
  // probe link to it: false with *why.
  bool Connect(std::string* why);
  // The probe's end of the link (the session runs over it).
  IProbeLink* ProbeEnd() { return probe_.get(); }
  IProbeLink* CentralEnd() { return central_.get(); }
  // The next envelope within timeoutMs: false on time-out, link down or an
  // undecodable frame.
  bool Next(ReceivedEnvelope* out, int timeoutMs = 20000);
  // Waits for the next envelope of that tag, passing over the others; false
  // when none comes.
  bool NextOf(int tag, ReceivedEnvelope* out, int timeoutMs = 20000);
  bool SendHelloAck(uint64_t mark);
  bool SendBody(int tag, void* body);
  // Closes the central's end.
  void Drop();

 private:
  std::string folder_;
  TestPki pki_;
  std::unique_ptr<IProbeLink> central_;
  std::unique_ptr<IProbeLink> probe_;
};
