// BSON writing of command documents and bounded reading of replies.
#include "collectors/net/stores/bson_coder.h"

#include <cstring>

namespace {

// The size of the value at doc[v] of that type, within a document of
// length docLength; -1 when the type is not one this reader sizes or the
// length field itself does not fit.
int64_t ValueSize(const uint8_t* doc, size_t docLength, size_t v, uint8_t type) {
  switch (type) {
    case 1: case 9: case 17: case 18: return 8;
    case 7: return 12;
    case 8: return 1;
    case 10: return 0;
    case 16: return 4;
    case 2: case 3: case 4: case 5: {
      if (v + 4 > docLength) return -1;
      const int32_t n = static_cast<int32_t>(ReadU32LE(doc + v));
      if (n < 0) return -1;
      if (type == 2) return int64_t{n} + 4;
      if (type == 5) return int64_t{n} + 5;
      return n < 5 ? -1 : n;
    }
    default: return -1;
  }
}

// The document at the end of a dotted path's leading segments, and the last
// segment; false when a leading segment is not an embedded document.
bool Descend(const uint8_t** doc, size_t* available, const std::string& path, std::string* last) {
  size_t start = 0;
  for (size_t dot = path.find('.'); dot != std::string::npos; dot = path.find('.', start)) {
    size_t v = 0;
    uint8_t type = 0;
    if (!BsonFindElement(*doc, *available, path.substr(start, dot - start), &v, &type) || type != kBsonDocument)
      return false;
    *doc += v;
    *available = ReadU32LE(*doc);  // checked to lie inside its parent
    start = dot + 1;
  }
  *last = path.substr(start);
  return true;
}

}  // namespace

void AppendU32LE(std::string* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint32_t ReadU32LE(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[3]} << 24);
}

uint64_t ReadU64LE(const uint8_t* bytes) { return uint64_t{ReadU32LE(bytes)} | (uint64_t{ReadU32LE(bytes + 4)} << 32); }

void BsonAppendInt32(std::string* body, const std::string& name, int32_t value) {
  body->push_back(static_cast<char>(kBsonInt32));
  body->append(name.c_str(), name.size() + 1);
  AppendU32LE(body, static_cast<uint32_t>(value));
}

void BsonAppendString(std::string* body, const std::string& name, const std::string& text) {
  body->push_back(static_cast<char>(kBsonString));
  body->append(name.c_str(), name.size() + 1);
  AppendU32LE(body, static_cast<uint32_t>(text.size() + 1));
  body->append(text.c_str(), text.size() + 1);
}

void BsonAppendPayload(std::string* body, const std::string& data) {
  body->push_back(static_cast<char>(kBsonBinary));
  body->append("payload", sizeof "payload");
  AppendU32LE(body, static_cast<uint32_t>(data.size()));
  body->push_back('\0');
  body->append(data);
}

std::string BsonFinishDocument(const std::string& body) {
  std::string doc;
  AppendU32LE(&doc, static_cast<uint32_t>(body.size() + 5));
  doc += body;
  doc.push_back('\0');
  return doc;
}

bool BsonFindElement(const uint8_t* doc, size_t available, const std::string& name, size_t* valueOffset,
                     uint8_t* type) {
  if (!doc || available < 5) return false;
  const size_t length = ReadU32LE(doc);
  if (length <= 5 || length > available) return false;
  size_t offset = 4;
  while (offset < length - 1) {
    const uint8_t t = doc[offset];
    const size_t nameStart = offset + 1;
    const void* nul = std::memchr(doc + nameStart, 0, length - nameStart);
    if (!nul) return false;
    const size_t nameEnd = static_cast<const uint8_t*>(nul) - doc;
    const size_t v = nameEnd + 1;
    const int64_t size = ValueSize(doc, length, v, t);
    if (size < 0 || v + static_cast<size_t>(size) > length - 1) return false;
    if (nameEnd - nameStart == name.size() && std::memcmp(doc + nameStart, name.data(), name.size()) == 0) {
      *valueOffset = v;
      *type = t;
      return true;
    }
    offset = v + static_cast<size_t>(size);
  }
  return false;
}

bool BsonFindNumber(const uint8_t* doc, size_t available, const std::string& path, double* value) {
  std::string last;
  if (!Descend(&doc, &available, path, &last)) return false;
  size_t v = 0;
  uint8_t type = 0;
  if (!BsonFindElement(doc, available, last, &v, &type)) return false;
  switch (type) {
    case kBsonDouble: {
      const uint64_t bits = ReadU64LE(doc + v);
      std::memcpy(value, &bits, sizeof bits);
      return true;
    }
    case kBsonInt32: *value = static_cast<int32_t>(ReadU32LE(doc + v)); return true;
    case kBsonInt64: *value = static_cast<double>(static_cast<int64_t>(ReadU64LE(doc + v))); return true;
    case kBsonBoolean: *value = doc[v] != 0 ? 1.0 : 0.0; return true;
    default: return false;
  }
}

bool BsonFindString(const uint8_t* doc, size_t available, const std::string& path, std::string* text) {
  std::string last;
  if (!Descend(&doc, &available, path, &last)) return false;
  size_t v = 0;
  uint8_t type = 0;
  if (!BsonFindElement(doc, available, last, &v, &type)) return false;
  const uint32_t n = ReadU32LE(doc + v);
  if (type == kBsonString && n > 0) {
    text->assign(reinterpret_cast<const char*>(doc + v + 4), n - 1);
    return true;
  }
  if (type == kBsonBinary) {
    text->assign(reinterpret_cast<const char*>(doc + v + 5), n);
    return true;
  }
  return false;
}

bool BsonFindNumber(const std::string& doc, const std::string& path, double* value) {
  return BsonFindNumber(reinterpret_cast<const uint8_t*>(doc.data()), doc.size(), path, value);
}

bool BsonFindString(const std::string& doc, const std::string& path, std::string* text) {
  return BsonFindString(reinterpret_cast<const uint8_t*>(doc.data()), doc.size(), path, text);
}
