// Fuzzes the probe link's decoders of received bytes: the frame splitter
// over a receive buffer, then the envelope decoder over the same bytes and
// every converter of a decoded body, and the encoder over what decoded.
#include <cstddef>
#include <cstdint>

#include <pb_decode.h>

#include "probes/link/probe_envelope.h"
#include "probes/link/probe_frame.h"
#include "probes/link/probe_wire_convert.h"
#include "service/buffer/string_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Frames one after another, as Receive consumes them.
  size_t at = 0;
  for (;;) {
    uint32_t length = 0;
    ProbeFrameScan scan = ProbeFrameSplit(data + at, size - at, &length);
    if (scan != kProbeFrameWhole) break;
    probe_envelope_t inner;
    if (DecodeEnvelope(data + at + kProbeFrameHeaderBytes, length, &inner) == 0) ReleaseEnvelope(&inner);
    at += kProbeFrameHeaderBytes + length;
  }

  probe_envelope_t envelope;
  if (DecodeEnvelope(data, size, &envelope) != 0) return 0;
  switch (envelope.which_body) {
    case probe_envelope_t_disc_finding_tag:
      if (envelope.body.disc_finding) {
        disc_finding_t finding;
        DiscFindingFromWire(*envelope.body.disc_finding, &finding);
        disc_finding_wire_t wire;
        if (DiscFindingToWire(finding, &wire) == 0) pb_release(disc_finding_wire_t_fields, &wire);
      }
      break;
    case probe_envelope_t_disc_command_tag:
      if (envelope.body.disc_command) {
        disc_request_msg_t request;
        DiscRequestFromWire(*envelope.body.disc_command, &request);
      }
      break;
    case probe_envelope_t_probe_events_tag:
      if (envelope.body.probe_events) {
        probe_events_msg_t events;
        ProbeEventsFromWire(*envelope.body.probe_events, &events);
        probe_events_t wire;
        if (ProbeEventsToWire(events, &wire) == 0) pb_release(probe_events_t_fields, &wire);
      }
      break;
    default:
      break;
  }
  CStringBuffer out;
  EncodeEnvelope(&envelope, &out);
  ReleaseEnvelope(&envelope);
  return 0;
}
