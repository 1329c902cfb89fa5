// Envelope coding and the small senders (see probe_envelope.h).
#include "probes/link/probe_envelope.h"

#include <pb_decode.h>
#include <pb_encode.h>

#include <cstdlib>
#include <cstring>

#include "platform/host/random_uuid.h"
#include "probes/link/probe_link.h"
#include "service/buffer/string_buffer.h"
#include "service/log/log.h"

namespace {

bool AppendToBuffer(pb_ostream_t* stream, const pb_byte_t* bytes, size_t count) {
  CStringBuffer* out = static_cast<CStringBuffer*>(stream->state);
  out->Append(bytes, static_cast<int32_t>(count));
  return !out->Failed();
}

}  // namespace

int EncodeEnvelope(const probe_envelope_t* envelope, CStringBuffer* out) {
  if (!envelope || !out) return 1;
  size_t size = 0;
  bool sized = pb_get_encoded_size(&size, probe_envelope_t_fields, envelope);
  if (!sized || size > static_cast<size_t>(CStringBuffer::kMaxLength) - static_cast<size_t>(out->Length())) {
    out->FreeAndFail();
  } else {
    out->Reserve(out->Length() + static_cast<int32_t>(size));
  }
  if (out->Failed()) {
    LogPrintf("[wire] out of memory encoding a %u-byte envelope (body tag %d) - not sent or spooled",
              static_cast<unsigned>(size), static_cast<int>(envelope->which_body));
    return 1;
  }
  pb_ostream_t stream = {AppendToBuffer, out, SIZE_MAX, 0, nullptr};
  bool ok = pb_encode(&stream, probe_envelope_t_fields, envelope);
  if (out->Failed()) {
    LogPrintf("[wire] out of memory encoding a %u-byte envelope (body tag %d) - not sent or spooled",
              static_cast<unsigned>(size), static_cast<int>(envelope->which_body));
    return 1;
  }
  return ok ? 0 : 1;
}

int DecodeEnvelope(const void* bytes, size_t length, probe_envelope_t* envelope) {
  if (!envelope) return 1;
  *envelope = probe_envelope_t{};
  if (!bytes && length > 0) return 1;
  pb_istream_t stream = pb_istream_from_buffer(static_cast<const pb_byte_t*>(bytes ? bytes : ""), length);
  if (!pb_decode(&stream, probe_envelope_t_fields, envelope)) {
    ReleaseEnvelope(envelope);
    return 1;
  }
  return 0;
}

void ReleaseEnvelope(probe_envelope_t* envelope) {
  if (!envelope) return;
  pb_release(probe_envelope_t_fields, envelope);
  *envelope = probe_envelope_t{};
}

int SendEnvelope(IProbeLink* link, const probe_envelope_t* envelope) {
  if (!link || !envelope) return 1;
  CStringBuffer buffer;
  if (EncodeEnvelope(envelope, &buffer) != 0) return 1;
  return link->Send(buffer.Data(), buffer.Length());
}

int SendDataAck(IProbeLink* link, uint64_t lastAckedSeq) {
  data_ack_t ack = data_ack_t_init_zero;
  ack.last_acked_seq = lastAckedSeq;
  probe_envelope_t envelope = probe_envelope_t_init_zero;
  envelope.protocol = 1;
  envelope.which_body = probe_envelope_t_data_ack_tag;
  envelope.body.data_ack = &ack;
  return SendEnvelope(link, &envelope);
}

int SendBye(IProbeLink* link, const char* reason) {
  session_bye_t bye = session_bye_t_init_zero;
  bye.reason = const_cast<char*>(reason);
  probe_envelope_t envelope = probe_envelope_t_init_zero;
  envelope.protocol = 1;
  envelope.which_body = probe_envelope_t_session_bye_tag;
  envelope.body.session_bye = &bye;
  return SendEnvelope(link, &envelope);
}

char* NewCString(const char* text) {
  if (!text) text = "";
  size_t n = strlen(text);
  char* copy = static_cast<char*>(malloc(n + 1));
  if (copy) memcpy(copy, text, n + 1);
  return copy;
}

pb_bytes_array_t* NewBytesField(const void* bytes, size_t length) {
  if (length > 65535 || (length > 0 && !bytes)) return nullptr;
  pb_bytes_array_t* field = static_cast<pb_bytes_array_t*>(malloc(PB_BYTES_ARRAY_T_ALLOCSIZE(length)));
  if (!field) return nullptr;
  field->size = static_cast<pb_size_t>(length);
  if (length > 0) memcpy(field->bytes, bytes, length);
  return field;
}

int NewGuidText(char* out, size_t size) {
  if (!out || size < 37) return 1;
  if (RandomUuidText(out, size) != 0) {
    out[0] = 0;
    return 1;
  }
  return 0;
}
