// BER elements and the LDAP bind and StartTLS messages.
#include "collectors/net/directory/ldap_ber.h"

#include <algorithm>

namespace {

constexpr char kStartTlsOid[] = "1.3.6.1.4.1.1466.20037";

void AppendMessageId(std::vector<uint8_t>* out) {
  const uint8_t one = 1;
  BerAppendTlv(&one, 1, out, 0x02);
}

std::vector<uint8_t> WrapMessage(const std::vector<uint8_t>& op) {
  std::vector<uint8_t> inner;
  AppendMessageId(&inner);
  inner.insert(inner.end(), op.begin(), op.end());
  std::vector<uint8_t> message;
  if (inner.size() > static_cast<size_t>(kBerMaxWritten)) return message;
  BerAppendTlv(inner.data(), static_cast<int>(inner.size()), &message, 0x30);
  return message;
}

}  // namespace

void BerAppendTlv(const uint8_t* content, int length, std::vector<uint8_t>* out, uint8_t tag) {
  if (!out || length < 0 || length > kBerMaxWritten || (length > 0 && !content)) return;
  out->push_back(tag);
  if (length < 128) {
    out->push_back(static_cast<uint8_t>(length));
  } else if (length < 256) {
    out->push_back(0x81);
    out->push_back(static_cast<uint8_t>(length));
  } else {
    out->push_back(0x82);
    out->push_back(static_cast<uint8_t>(length >> 8));
    out->push_back(static_cast<uint8_t>(length & 0xFF));
  }
  out->insert(out->end(), content, content + length);
}

int BerReadTlv(const std::vector<uint8_t>& data, int offset, uint8_t* tag, int* length) {
  const int64_t size = static_cast<int64_t>(data.size());
  if (offset < 0 || static_cast<int64_t>(offset) + 2 > size) return 0;
  const uint8_t first = data[static_cast<size_t>(offset) + 1];
  int64_t pos = static_cast<int64_t>(offset) + 2;
  int64_t n = 0;
  if (first < 0x80) {
    n = first;
  } else {
    const int count = first & 0x7F;
    if (count < 1 || count > 4 || pos + count > size) return 0;
    for (int i = 0; i < count; ++i) n = (n << 8) | data[static_cast<size_t>(pos + i)];
    pos += count;
  }
  if (n > size - pos) return 0;
  if (tag) *tag = data[static_cast<size_t>(offset)];
  if (length) *length = static_cast<int>(n);
  return static_cast<int>(pos);
}

std::vector<uint8_t> LdapBuildBindRequest(const std::string& dn, const std::string& password) {
  if (dn.size() > static_cast<size_t>(kBerMaxWritten) || password.size() > static_cast<size_t>(kBerMaxWritten))
    return {};
  std::vector<uint8_t> bind;
  const uint8_t three = 3;
  BerAppendTlv(&three, 1, &bind, 0x02);
  BerAppendTlv(reinterpret_cast<const uint8_t*>(dn.data()), static_cast<int>(dn.size()), &bind, 0x04);
  BerAppendTlv(reinterpret_cast<const uint8_t*>(password.data()), static_cast<int>(password.size()), &bind, 0x80);
  if (bind.size() > static_cast<size_t>(kBerMaxWritten)) return {};
  std::vector<uint8_t> op;
  BerAppendTlv(bind.data(), static_cast<int>(bind.size()), &op, 0x60);
  std::vector<uint8_t> message = WrapMessage(op);
  std::fill(bind.begin(), bind.end(), 0);
  std::fill(op.begin(), op.end(), 0);
  return message;
}

std::vector<uint8_t> LdapBuildStartTlsRequest() {
  std::vector<uint8_t> name;
  BerAppendTlv(reinterpret_cast<const uint8_t*>(kStartTlsOid), static_cast<int>(sizeof kStartTlsOid - 1), &name,
               0x80);
  std::vector<uint8_t> op;
  BerAppendTlv(name.data(), static_cast<int>(name.size()), &op, 0x77);
  return WrapMessage(op);
}

bool LdapReadResponse(const std::vector<uint8_t>& data, uint8_t responseTag, uint32_t* resultCode, int* used) {
  uint8_t tag = 0;
  int length = 0;
  const int message = BerReadTlv(data, 0, &tag, &length);
  if (message == 0 || tag != 0x30) return false;
  const int end = message + length;
  int idLength = 0;
  const int id = BerReadTlv(data, message, &tag, &idLength);
  if (id == 0 || tag != 0x02 || id + idLength > end) return false;
  int opLength = 0;
  const int op = BerReadTlv(data, id + idLength, &tag, &opLength);
  if (op == 0 || tag != responseTag || op + opLength > end) return false;
  int codeLength = 0;
  const int code = BerReadTlv(data, op, &tag, &codeLength);
  if (code == 0 || tag != 0x0A || codeLength < 1 || code + codeLength > op + opLength) return false;
  uint64_t value = 0;
  for (int i = 0; i < codeLength; ++i) {
    value = (value << 8) | data[static_cast<size_t>(code + i)];
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;
  }
  if (resultCode) *resultCode = value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
  if (used) *used = end;
  return true;
}

const char* LdapResultName(uint32_t resultCode) {
  switch (resultCode) {
    case 1: return "operations error";
    case 2: return "protocol error";
    case 7: return "authentication method not supported";
    case 8: return "stronger authentication required";
    case 13: return "confidentiality required";
    case 32: return "no such object";
    case 34: return "invalid DN syntax";
    case 48: return "inappropriate authentication";
    case 49: return "invalid credentials";
    case 50: return "insufficient access rights";
    case 51: return "busy";
    case 52: return "unavailable";
    case 53: return "unwilling to perform";
    default: return "";
  }
}
