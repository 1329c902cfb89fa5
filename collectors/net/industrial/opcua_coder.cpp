// OPC UA binary encoders and bounded decoders.
#include "collectors/net/industrial/opcua_coder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char kSecurityPolicyNone[] = "http://opcfoundation.org/UA/SecurityPolicy#None";

bool Have(const OpcBytes& in, size_t pos, size_t n) { return pos <= in.size() && in.size() - pos >= n; }

}  // namespace

void OpcPutU16(OpcBytes* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}

void OpcPutU32(OpcBytes* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void OpcPutU64(OpcBytes* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void OpcPutDouble(OpcBytes* out, double v) {
  uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  OpcPutU64(out, bits);
}

void OpcPutString(OpcBytes* out, const std::string& text) {
  OpcPutU32(out, static_cast<uint32_t>(text.size()));
  out->insert(out->end(), text.begin(), text.end());
}

void OpcPutStringOrNull(OpcBytes* out, const std::string& text) {
  if (text.empty()) OpcPutNull(out);
  else OpcPutString(out, text);
}

void OpcPutNull(OpcBytes* out) { OpcPutU32(out, 0xFFFFFFFFu); }

void OpcPutNumericNodeId(OpcBytes* out, uint16_t ns, uint32_t id) {
  if (ns == 0 && id < 256) {
    out->push_back(0x00);
    out->push_back(static_cast<uint8_t>(id));
  } else if (ns < 256 && id <= 65535) {
    out->push_back(0x01);
    out->push_back(static_cast<uint8_t>(ns));
    OpcPutU16(out, static_cast<uint16_t>(id));
  } else {
    out->push_back(0x02);
    OpcPutU16(out, ns);
    OpcPutU32(out, id);
  }
}

void OpcPutStringNodeId(OpcBytes* out, uint16_t ns, const std::string& id) {
  out->push_back(0x03);
  OpcPutU16(out, ns);
  OpcPutString(out, id);
}

void OpcPutRequestHeader(OpcBytes* out, const OpcBytes& token, uint32_t handle) {
  if (token.empty()) OpcPutNumericNodeId(out, 0, 0);
  else out->insert(out->end(), token.begin(), token.end());
  OpcPutU64(out, 0);       // Timestamp
  OpcPutU32(out, handle);  // RequestHandle
  OpcPutU32(out, 0);       // ReturnDiagnostics
  OpcPutNull(out);         // AuditEntryId
  OpcPutU32(out, 0);       // TimeoutHint
  out->insert(out->end(), {0x00, 0x00, 0x00});  // AdditionalHeader
}

OpcBytes OpcBuildChunk(const char* type, uint32_t channelId, uint32_t tokenId, bool asymmetric, uint32_t sequence,
                       uint32_t requestId, uint32_t typeId, const OpcBytes& body) {
  OpcBytes m(type, type + 3);
  m.push_back('F');
  OpcPutU32(&m, 0);
  OpcPutU32(&m, channelId);
  if (asymmetric) {
    OpcPutString(&m, kSecurityPolicyNone);
    OpcPutNull(&m);
    OpcPutNull(&m);
  } else {
    OpcPutU32(&m, tokenId);
  }
  OpcPutU32(&m, sequence);
  OpcPutU32(&m, requestId);
  OpcPutNumericNodeId(&m, 0, typeId);
  m.insert(m.end(), body.begin(), body.end());
  OpcPatchMessageSize(&m);
  return m;
}

void OpcPatchMessageSize(OpcBytes* message) {
  if (message->size() < kOpcMessageHeader) return;
  const uint32_t size = static_cast<uint32_t>(message->size());
  for (int i = 0; i < 4; ++i) (*message)[4 + i] = static_cast<uint8_t>(size >> (8 * i));
}

OpcBytes OpcBuildHello(const std::string& endpointUrl) {
  OpcBytes m = {'H', 'E', 'L', 'F'};
  OpcPutU32(&m, 0);
  OpcPutU32(&m, 0);      // ProtocolVersion
  OpcPutU32(&m, 65536);  // ReceiveBufferSize
  OpcPutU32(&m, 65536);  // SendBufferSize
  OpcPutU32(&m, 0);      // MaxMessageSize
  OpcPutU32(&m, 0);      // MaxChunkCount
  OpcPutString(&m, endpointUrl);
  OpcPatchMessageSize(&m);
  return m;
}

bool OpcGetU16(const OpcBytes& in, size_t* pos, uint16_t* v) {
  if (!Have(in, *pos, 2)) return false;
  *v = static_cast<uint16_t>(in[*pos] | (in[*pos + 1] << 8));
  *pos += 2;
  return true;
}

bool OpcGetU32(const OpcBytes& in, size_t* pos, uint32_t* v) {
  if (!Have(in, *pos, 4)) return false;
  uint32_t r = 0;
  for (int i = 0; i < 4; ++i) r |= static_cast<uint32_t>(in[*pos + i]) << (8 * i);
  *v = r;
  *pos += 4;
  return true;
}

bool OpcGetU64(const OpcBytes& in, size_t* pos, uint64_t* v) {
  if (!Have(in, *pos, 8)) return false;
  uint64_t r = 0;
  for (int i = 0; i < 8; ++i) r |= static_cast<uint64_t>(in[*pos + i]) << (8 * i);
  *v = r;
  *pos += 8;
  return true;
}

bool OpcGetString(const OpcBytes& in, size_t* pos, std::string* text) {
  size_t p = *pos;
  uint32_t length = 0;
  if (!OpcGetU32(in, &p, &length)) return false;
  const int32_t signedLength = static_cast<int32_t>(length);
  if (signedLength < 0) {
    if (signedLength != -1) return false;
    text->clear();
    *pos = p;
    return true;
  }
  if (!Have(in, p, length)) return false;
  text->assign(in.begin() + static_cast<long>(p), in.begin() + static_cast<long>(p + length));
  *pos = p + length;
  return true;
}

bool OpcSkipNodeId(const OpcBytes& in, size_t* pos) {
  if (!Have(in, *pos, 1)) return false;
  size_t p = *pos + 1;
  std::string ignored;
  uint16_t ns = 0;
  switch (in[*pos] & 0x0F) {
    case 0x00: p += 1; break;
    case 0x01: p += 3; break;
    case 0x02: p += 6; break;
    case 0x03:
    case 0x05:
      if (!OpcGetU16(in, &p, &ns) || !OpcGetString(in, &p, &ignored)) return false;
      break;
    case 0x04: p += 18; break;
    default: return false;
  }
  if (p > in.size()) return false;
  *pos = p;
  return true;
}

bool OpcParseChunkHeader(const OpcBytes& message, bool asymmetric, size_t* bodyAt, uint32_t* typeId) {
  if (message.size() < 12) return false;
  size_t p = 12;
  std::string ignored;
  uint32_t u = 0;
  if (asymmetric) {
    for (int i = 0; i < 3; ++i)
      if (!OpcGetString(message, &p, &ignored)) return false;
  } else if (!OpcGetU32(message, &p, &u)) {
    return false;
  }
  if (!OpcGetU32(message, &p, &u) || !OpcGetU32(message, &p, &u)) return false;
  if (!Have(message, p, 1)) return false;
  const uint8_t form = message[p];
  size_t q = p + 1;
  if (form == 0x00) {
    if (!Have(message, q, 1)) return false;
    *typeId = message[q];
    q += 1;
  } else if (form == 0x01) {
    uint16_t id = 0;
    if (!Have(message, q, 3)) return false;
    q += 1;
    if (!OpcGetU16(message, &q, &id)) return false;
    *typeId = id;
  } else if (form == 0x02) {
    uint16_t ns = 0;
    if (!OpcGetU16(message, &q, &ns) || !OpcGetU32(message, &q, typeId)) return false;
  } else {
    return false;
  }
  *bodyAt = q;
  return true;
}

bool OpcSkipResponseHeader(const OpcBytes& message, size_t* pos, std::string* why) {
  size_t p = *pos;
  uint64_t timestamp = 0;
  uint32_t handle = 0, result = 0, strings = 0;
  if (!OpcGetU64(message, &p, &timestamp) || !OpcGetU32(message, &p, &handle) ||
      !OpcGetU32(message, &p, &result)) {
    *why = "The server's answer is too short for its response header.";
    return false;
  }
  if (result != 0) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", result);
    *why = std::string("The server answered with service result ") + text + ".";
    return false;
  }
  if (!Have(message, p, 1)) {
    *why = "The server's answer is too short for its response header.";
    return false;
  }
  if (message[p] != 0) {
    *why = "The server's answer carries diagnostics, which are not read.";
    return false;
  }
  ++p;
  if (!OpcGetU32(message, &p, &strings)) {
    *why = "The server's answer is too short for its response header.";
    return false;
  }
  const int32_t count = static_cast<int32_t>(strings);
  std::string ignored;
  for (int32_t i = 0; i < count; ++i) {
    if (!OpcGetString(message, &p, &ignored)) {
      *why = "The server's answer is too short for its string table.";
      return false;
    }
  }
  if (!OpcSkipNodeId(message, &p) || !Have(message, p, 1)) {
    *why = "The server's answer is too short for its response header.";
    return false;
  }
  if (message[p] != 0) {
    *why = "The server's answer carries an additional header, which is not read.";
    return false;
  }
  *pos = p + 1;
  return true;
}

bool OpcReadDataValueNumber(const OpcBytes& message, size_t* pos, double* value, uint32_t* status, std::string* why) {
  size_t p = *pos;
  *why = "The value read is cut short.";
  if (!Have(message, p, 1)) return false;
  const uint8_t mask = message[p++];
  if (!(mask & 0x01)) {
    uint32_t code = 0;
    size_t q = p;
    char text[64] = "";
    if ((mask & 0x02) && OpcGetU32(message, &q, &code))
      std::snprintf(text, sizeof text, " (status 0x%08X)", code);
    *why = std::string("The server returned no value for the node") + text + ".";
    return false;
  }
  if (!Have(message, p, 1)) return false;
  const uint8_t encoding = message[p++];
  if (encoding & 0x80) {
    *why = "The node's value is an array, not one number.";
    return false;
  }
  const int type = encoding & 0x3F;
  static const int kSizes[] = {0, 1, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8};
  if (type < 1 || type > 11) {
    *why = "The node's value is of type " + std::to_string(type) + ", not a number.";
    return false;
  }
  const size_t size = static_cast<size_t>(kSizes[type]);
  if (!Have(message, p, size)) return false;
  uint64_t raw = 0;
  for (size_t i = 0; i < size; ++i) raw |= static_cast<uint64_t>(message[p + i]) << (8 * i);
  p += size;
  switch (type) {
    case 1: *value = raw != 0 ? 1 : 0; break;
    case 2: *value = static_cast<int8_t>(raw); break;
    case 3: *value = static_cast<uint8_t>(raw); break;
    case 4: *value = static_cast<int16_t>(raw); break;
    case 5: *value = static_cast<uint16_t>(raw); break;
    case 6: *value = static_cast<int32_t>(raw); break;
    case 7: *value = static_cast<uint32_t>(raw); break;
    case 8: *value = static_cast<double>(static_cast<int64_t>(raw)); break;
    case 9: *value = static_cast<double>(raw); break;
    case 10: {
      float f = 0;
      const uint32_t bits = static_cast<uint32_t>(raw);
      std::memcpy(&f, &bits, sizeof f);
      *value = f;
      break;
    }
    default: {
      std::memcpy(value, &raw, sizeof *value);
      break;
    }
  }
  *status = 0;
  if ((mask & 0x02) && !OpcGetU32(message, &p, status)) return false;
  why->clear();
  *pos = p;
  return true;
}

bool ParseOpcNodeIdText(const std::string& text, OpcNodeId* node) {
  if (text.compare(0, 3, "ns=") != 0) return false;
  const size_t semi = text.find(';');
  if (semi == std::string::npos) return false;
  *node = OpcNodeId{};
  node->ns = static_cast<uint16_t>(std::strtol(text.c_str() + 3, nullptr, 10));
  const std::string rest = text.substr(semi + 1);
  if (rest.compare(0, 2, "i=") == 0) {
    node->numeric = true;
    node->id = static_cast<uint32_t>(std::strtoul(rest.c_str() + 2, nullptr, 10));
    return true;
  }
  if (rest.compare(0, 2, "s=") == 0) {
    node->numeric = false;
    node->text = rest.substr(2);
    return true;
  }
  return false;
}
