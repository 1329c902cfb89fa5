// The scripted central: listener, link pair and envelope helpers.
#include "tests/probes/tools/scripted_central.h"

#include <thread>

#include "probes/link/probe_connect.h"
#include "probes/link/probe_link.h"
#include "probes/link/probe_tls_listener.h"
#include "service/buffer/string_buffer.h"

CScriptedCentral::CScriptedCentral() = default;

CScriptedCentral::~CScriptedCentral() {
  probe_.reset();
  central_.reset();
  if (!folder_.empty()) {
    std::string ignored;
    RunShell("rm -rf '" + folder_ + "'", &ignored);
  }
}

bool CScriptedCentral::Connect(std::string* why) {
  folder_ = NewTempFolder();
  if (folder_.empty() || !pki_.Make(folder_, "Norvane Probe CA", "probe-guid-1")) {
    *why = "the test certificates could not be made";
    return false;
  }
  ProbeTlsListener listener;
  if (listener.Open(0, pki_.gateway, pki_.gatewayKey, pki_.ca) != 0) {
    *why = "the listener did not open";
    return false;
  }
  std::string peer, error, text;
  std::thread accept([&] { listener.Accept(&central_, &peer, nullptr, &error); });
  unsigned char pin[32];
  pki_.Pin(pin);
  int category = 0;
  int rc = ConnectProbeLink("127.0.0.1", listener.Port(), pki_.client, pki_.clientKey, pin, pki_.ca, 1, &probe_,
                            nullptr, &category, &text);
  accept.join();
  if (rc != 0 || !central_) {
    *why = "the probe link did not connect: " + text + error;
    return false;
  }
  return true;
}

bool CScriptedCentral::Next(ReceivedEnvelope* out, int timeoutMs) {
  out->Reset();
  CStringBuffer frame;
  if (!central_ || central_->Receive(&frame, timeoutMs) != 0) return false;
  out->ok = DecodeEnvelope(frame.Data(), static_cast<size_t>(frame.Length()), &out->envelope) == 0;
  return out->ok;
}

bool CScriptedCentral::NextOf(int tag, ReceivedEnvelope* out, int timeoutMs) {
  while (Next(out, timeoutMs)) {
    if (out->Tag() == tag) return true;
  }
  return false;
}

bool CScriptedCentral::SendHelloAck(uint64_t mark) {
  probe_hello_ack_t ack = probe_hello_ack_t_init_zero;
  ack.last_acked_seq = mark;
  ack.gateway_protocol = 1;
  return SendBody(kBodyHelloAck, &ack);
}

bool CScriptedCentral::SendBody(int tag, void* body) {
  probe_envelope_t envelope = probe_envelope_t_init_zero;
  envelope.protocol = 1;
  envelope.which_body = static_cast<pb_size_t>(tag);
  envelope.body.hello = static_cast<probe_hello_t*>(body);
  return central_ && SendEnvelope(central_.get(), &envelope) == 0;
}

void CScriptedCentral::Drop() { central_.reset(); }
