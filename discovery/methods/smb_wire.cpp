// The SMB2 name probe's messages, its session framing and the CHALLENGE
// target-information reader.
#include "discovery/methods/smb_wire.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/host/monotonic_clock.h"

namespace {

void Put16(uint8_t* p, unsigned v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
unsigned Get16(const uint8_t* p) { return static_cast<unsigned>(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

const uint8_t kNtlmSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};

// DER length: one byte below 128, else 0x81 and one byte.
size_t PutLength(uint8_t* at, size_t length) {
  if (length < 128) {
    at[0] = static_cast<uint8_t>(length);
    return 1;
  }
  at[0] = 0x81;
  at[1] = static_cast<uint8_t>(length);
  return 2;
}
size_t LengthBytes(size_t length) { return length < 128 ? 1 : 2; }

// Reads exactly size bytes before the deadline; false on a read of 0 or
// less or a passed deadline.
bool ReadAll(int sock, uint8_t* buf, size_t size, int64_t deadlineMs) {
  size_t got = 0;
  while (got < size) {
    const int64_t left = deadlineMs - static_cast<int64_t>(MonotonicMs());
    if (left <= 0) return false;
    pollfd p{sock, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left > 1000 ? 1000 : left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    const ssize_t n = recv(sock, buf + got, size - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
    if (static_cast<int64_t>(MonotonicMs()) > deadlineMs) return false;
  }
  return true;
}

void AppendCodePoint(std::string* out, uint32_t c) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | c >> 6);
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xE0 | c >> 12);
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | c >> 18);
    *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

void Smb2HeaderInit(uint8_t header[64], uint16_t command, uint64_t messageId) {
  memset(header, 0, 64);
  header[0] = 0xFE;
  header[1] = 'S';
  header[2] = 'M';
  header[3] = 'B';
  Put16(header + 4, 64);
  Put16(header + 12, command);
  Put16(header + 14, 1);
  for (int i = 0; i < 8; ++i) header[24 + i] = static_cast<uint8_t>(messageId >> (8 * i));
}

void SmbNegotiateRequest(uint8_t out[kSmbNegotiateBytes]) {
  memset(out, 0, kSmbNegotiateBytes);
  Smb2HeaderInit(out, 0, 0);
  Put16(out + 64, 36);
  Put16(out + 66, 4);
  Put16(out + 68, 1);
  const unsigned dialects[] = {0x0202, 0x0210, 0x0300, 0x0302};
  for (int i = 0; i < 4; ++i) Put16(out + 100 + 2 * i, dialects[i]);
}

void NtlmNegotiateMessage(uint8_t out[kNtlmNegotiateBytes]) {
  memset(out, 0, kNtlmNegotiateBytes);
  memcpy(out, kNtlmSignature, 8);
  Put32(out + 8, 1);
  Put32(out + 12, 0x00008207);
}

int SpnegoWrapNtlm(const uint8_t* message, size_t length, uint8_t out[kSpnegoMaxToken]) {
  static const uint8_t kSpnegoOid[] = {0x06, 0x06, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x02};
  static const uint8_t kMechTypes[] = {0xA0, 0x0E, 0x30, 0x0C, 0x06, 0x0A, 0x2B, 0x06, 0x01,
                                       0x04, 0x01, 0x82, 0x37, 0x02, 0x02, 0x0A};
  if (!message || length > 255) return -1;
  const size_t octets = 1 + LengthBytes(length) + length;                 // 04 len message
  const size_t mechToken = 1 + LengthBytes(octets) + octets;               // A2 len { ... }
  const size_t sequence = sizeof kMechTypes + mechToken;                   // 30 len { ... }
  const size_t negInit = 1 + LengthBytes(sequence) + sequence;             // A0 len { ... }
  const size_t inner = sizeof kSpnegoOid + 1 + LengthBytes(negInit) + negInit;
  const size_t total = 1 + LengthBytes(inner) + inner;
  if (sequence > 255 || negInit > 255 || inner > 255 || total > kSpnegoMaxToken) return -1;
  size_t at = 0;
  out[at++] = 0x60;
  at += PutLength(out + at, inner);
  memcpy(out + at, kSpnegoOid, sizeof kSpnegoOid);
  at += sizeof kSpnegoOid;
  out[at++] = 0xA0;
  at += PutLength(out + at, negInit);
  out[at++] = 0x30;
  at += PutLength(out + at, sequence);
  memcpy(out + at, kMechTypes, sizeof kMechTypes);
  at += sizeof kMechTypes;
  out[at++] = 0xA2;
  at += PutLength(out + at, octets);
  out[at++] = 0x04;
  at += PutLength(out + at, length);
  memcpy(out + at, message, length);
  at += length;
  return static_cast<int>(at);
}

size_t SmbSessionSetupRequest(const uint8_t* token, size_t tokenLength, uint8_t* out, size_t outSize) {
  if (!out || outSize < 88 + tokenLength || tokenLength > 0xFFFF) return 0;
  memset(out, 0, 88);
  Smb2HeaderInit(out, 1, 1);
  Put16(out + 64, 25);
  out[67] = 1;
  Put16(out + 76, 88);
  Put16(out + 78, static_cast<unsigned>(tokenLength));
  if (tokenLength) memcpy(out + 88, token, tokenLength);
  return 88 + tokenLength;
}

int NbssSend(int sock, const uint8_t* bytes, size_t length) {
  if (length > 0xFFFFFF) return -1;
  const uint8_t header[4] = {0, static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8),
                             static_cast<uint8_t>(length)};
  if (send(sock, header, 4, MSG_NOSIGNAL) != 4) return -1;
  if (send(sock, bytes, length, MSG_NOSIGNAL) != static_cast<ssize_t>(length)) return -1;
  return 0;
}

int NbssRecv(int sock, uint8_t* buf, int64_t deadlineMs) {
  uint8_t header[4];
  if (!buf || !ReadAll(sock, header, 4, deadlineMs)) return -1;
  const size_t length = static_cast<size_t>(header[1]) << 16 | static_cast<size_t>(header[2]) << 8 | header[3];
  if (length == 0 || length > kNbssMaxMessage) return -1;
  if (!ReadAll(sock, buf, length, deadlineMs)) return -1;
  return static_cast<int>(length);
}

long NtlmFindSignature(const uint8_t* bytes, size_t length) {
  if (!bytes || length < 8) return -1;
  for (size_t i = 0; i + 8 <= length; ++i)
    if (memcmp(bytes + i, kNtlmSignature, 8) == 0) return static_cast<long>(i);
  return -1;
}

int NtlmReadTargetInfo(const uint8_t* bytes, size_t length, smb_ntlm_names_t* names) {
  if (!bytes || !names || length < 48 || memcmp(bytes, kNtlmSignature, 8) != 0 || Get32(bytes + 8) != 2) return 1;
  const size_t infoLength = Get16(bytes + 40);
  const size_t infoOffset = Get32(bytes + 44);
  if (infoLength == 0 || infoOffset > length || infoLength > length - infoOffset) return 1;
  const uint8_t* info = bytes + infoOffset;
  size_t at = 0;
  while (infoLength - at >= 4) {
    const unsigned id = Get16(info + at);
    const size_t valueLength = Get16(info + at + 2);
    if (id == 0) break;
    at += 4;
    if (valueLength > infoLength - at) break;
    std::string* slot = id == 1   ? &names->netbios_computer
                        : id == 2 ? &names->netbios_domain
                        : id == 3 ? &names->dns_computer
                        : id == 4 ? &names->dns_domain
                                  : nullptr;
    if (slot) *slot = Utf16LeToUtf8(info + at, valueLength);
    at += valueLength;
  }
  return 0;
}

std::string Utf16LeToUtf8(const uint8_t* bytes, size_t length) {
  std::string out;
  if (!bytes) return out;
  const size_t units = length / 2;
  for (size_t i = 0; i < units; ++i) {
    const uint32_t u = Get16(bytes + 2 * i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const uint32_t low = Get16(bytes + 2 * (i + 1));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendCodePoint(&out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    AppendCodePoint(&out, u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
  }
  return out;
}
