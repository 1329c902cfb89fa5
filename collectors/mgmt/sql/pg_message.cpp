// PostgreSQL protocol 3.0 messages: building, framing and the payloads read.
#include "collectors/mgmt/sql/pg_message.h"

#include <openssl/evp.h>

#include <cctype>
#include <cstring>

#include "collectors/mgmt/sql/sql_number.h"

namespace {

void AppendU32(std::string* out, uint32_t v) {
  out->push_back(static_cast<char>((v >> 24) & 0xFF));
  out->push_back(static_cast<char>((v >> 16) & 0xFF));
  out->push_back(static_cast<char>((v >> 8) & 0xFF));
  out->push_back(static_cast<char>(v & 0xFF));
}

uint32_t ReadU32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | uint32_t{u[3]};
}

std::string Md5Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr) != 1) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0xF]);
  }
  return hex;
}

}  // namespace

std::string PgStartupMessage(const std::string& user, const std::string& database) {
  std::string body;
  AppendU32(&body, kPgProtocol3);
  body += "user";
  body.push_back('\0');
  body += user;
  body.push_back('\0');
  if (!database.empty()) {
    body += "database";
    body.push_back('\0');
    body += database;
    body.push_back('\0');
  }
  body.push_back('\0');
  std::string message;
  AppendU32(&message, static_cast<uint32_t>(body.size() + 4));
  return message + body;
}

std::string PgSslRequest() {
  std::string message;
  AppendU32(&message, 8);
  AppendU32(&message, kPgSslRequestCode);
  return message;
}

std::string PgFrontendMessage(char type, const std::string& payload) {
  std::string message(1, type);
  AppendU32(&message, static_cast<uint32_t>(payload.size() + 4));
  return message + payload;
}

int PgTakeMessage(std::string* buffer, char* type, std::string* payload) {
  if (buffer->size() < 5) return 0;
  const uint32_t length = ReadU32(buffer->data() + 1);
  if (length < 4 || length > kPgMaxMessage) return -1;
  if (buffer->size() < size_t{length} + 1) return 0;
  *type = (*buffer)[0];
  payload->assign(*buffer, 5, length - 4);
  buffer->erase(0, size_t{length} + 1);
  return 1;
}

bool PgAuthCode(const std::string& payload, uint32_t* code) {
  if (payload.size() < 4) return false;
  *code = ReadU32(payload.data());
  return true;
}

std::string PgMd5Answer(const std::string& password, const std::string& user, const std::string& salt4) {
  const std::string inner = Md5Hex(password + user);
  if (inner.empty()) return {};
  const std::string outer = Md5Hex(inner + salt4);
  return outer.empty() ? std::string() : "md5" + outer;
}

bool PgDataRowFirstValue(const std::string& payload, double* value, std::string* why) {
  if (why) why->clear();
  if (payload.size() <= 5) return false;
  const auto* u = reinterpret_cast<const unsigned char*>(payload.data());
  const unsigned columns = (unsigned{u[0]} << 8) | u[1];
  if (columns == 0 || payload.size() < 6) return false;
  const int32_t length = static_cast<int32_t>(ReadU32(payload.data() + 2));
  if (length < 0 || size_t(length) > payload.size() - 6) return false;
  std::string refused;
  if (!SqlTextNumber(payload.substr(6, static_cast<size_t>(length)), value, &refused)) {
    if (why) *why = refused;
    return false;
  }
  return true;
}

std::string PgErrorSqlState(const std::string& payload) {
  size_t i = 0;
  while (i < payload.size() && payload[i] != '\0') {
    const char field = payload[i++];
    const size_t end = payload.find('\0', i);
    if (end == std::string::npos) return {};
    if (field == 'C') {
      const std::string code = payload.substr(i, end - i);
      if (code.size() != 5) return {};
      for (char c : code)
        if (!std::isalnum(static_cast<unsigned char>(c))) return {};
      return code;
    }
    i = end + 1;
  }
  return {};
}
