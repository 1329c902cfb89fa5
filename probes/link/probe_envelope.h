// The probe link's envelope: encoding and decoding of probe_envelope_t (the
// nanopb structs generated from probe_link.proto), the senders of the small
// envelopes both ends send, and the allocation helpers that fill message
// fields. Not the sessions that decide what to send.
#pragma once

#include <cstddef>
#include <cstdint>

#include "probes/link/probe_link.pb.h"

class CStringBuffer;
class IProbeLink;

// The body tags of the envelope.
enum ProbeBodyTag {
  kBodyHello = 16,
  kBodyHelloAck = 17,
  kBodyEnrollRequest = 18,
  kBodyEnrollResponse = 19,
  kBodyConfigPush = 20,
  kBodyConfigAck = 21,
  kBodyMetricBatch = 22,
  kBodyProbeEvents = 23,
  kBodyDiscCommand = 24,
  kBodyDiscFinding = 25,
  kBodyProbeHealth = 26,
  kBodyDataAck = 27,
  kBodySessionBye = 28,
  kBodyChunkBatch = 29,
  kBodyCertRenewRequest = 30,
  kBodyCertRenewResponse = 31,
  kBodySeqGap = 32,
  kBodyFlowSummaryBatch = 33,
  kBodyFlowRawBatch = 34,
  kBodyUpdateCheck = 35,
  kBodyUpdateOffer = 36,
  kBodyUpdateFetch = 37,
  kBodyUpdateChunk = 38,
  kBodyUpdateResult = 39,
};

// Appends the encoded envelope to out: 0, or 1 (out of memory is logged).
int EncodeEnvelope(const probe_envelope_t* envelope, CStringBuffer* out);
// Zeroes *envelope and decodes into it: 0 (the caller releases it with
// ReleaseEnvelope), or 1 with nothing left allocated. Unknown fields are
// skipped; an unknown body tag leaves which_body 0 and no body.
int DecodeEnvelope(const void* bytes, size_t length, probe_envelope_t* envelope);
// Frees everything a decoded envelope holds and zeroes it.
void ReleaseEnvelope(probe_envelope_t* envelope);

// EncodeEnvelope into a fresh buffer, then one Send: 0, or 1.
int SendEnvelope(IProbeLink* link, const probe_envelope_t* envelope);
// {protocol 1, seq 0, body 27 with lastAckedSeq}.
int SendDataAck(IProbeLink* link, uint64_t lastAckedSeq);
// {protocol 1, seq 0, body 28 with the reason}.
int SendBye(IProbeLink* link, const char* reason);

// Heap copies for message fields, freed with free(); null when memory runs
// out (or, for bytes, the length is above 65,535 or negative).
char* NewCString(const char* text);
pb_bytes_array_t* NewBytesField(const void* bytes, size_t length);
// The 36-character random (version 4) GUID text into out (at least 37
// bytes): 0, or 1 when no random bytes could be had (out empty).
int NewGuidText(char* out, size_t size);
