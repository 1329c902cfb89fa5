// Feeds arbitrary bytes to the reply readers of the login checks: BER
// elements and LDAP bind and StartTLS responses, RADIUS answers (checked
// as is and re-signed, so the Message-Authenticator and attribute walk are
// reached), and Redis replies parsed directly and read from a socket pair.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "collectors/net/directory/ldap_ber.h"
#include "collectors/net/directory/radius_packet.h"
#include "collectors/net/stores/redis_protocol.h"

namespace {

const uint8_t kAuth[16] = {7, 1, 7, 1, 7, 1, 7, 1, 7, 1, 7, 1, 7, 1, 7, 1};
const char kSecret[] = "fuzz-secret";

void Ldap(const std::vector<uint8_t>& bytes) {
  uint8_t tag = 0;
  int length = 0;
  for (int offset = 0; offset < static_cast<int>(bytes.size()) && offset < 64; ++offset) {
    const int content = BerReadTlv(bytes, offset, &tag, &length);
    if (content != 0 && (content < offset || content + length > static_cast<int>(bytes.size()))) __builtin_trap();
  }
  uint32_t code = 0;
  int used = 0;
  for (uint8_t op : {kLdapBindResponse, kLdapExtendedResponse})
    if (LdapReadResponse(bytes, op, &code, &used) && (used <= 0 || used > static_cast<int>(bytes.size())))
      __builtin_trap();
}

void Radius(std::vector<uint8_t> bytes) {
  int code = 0;
  RadiusRefusal why;
  RadiusCheckResponse(bytes, kAuth, kSecret, &code, &why);
  // The same bytes with a Response Authenticator the secret signs.
  if (bytes.size() < 20) return;
  const size_t length = std::min(bytes.size(), (static_cast<size_t>(bytes[2]) << 8) | bytes[3]);
  std::vector<uint8_t> s(bytes.begin(), bytes.begin() + 4);
  s.insert(s.end(), kAuth, kAuth + 16);
  s.insert(s.end(), bytes.begin() + 20, bytes.begin() + static_cast<long>(std::max<size_t>(length, 20)));
  s.insert(s.end(), kSecret, kSecret + sizeof kSecret - 1);
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), bytes.data() + 4, &n, EVP_md5(), nullptr);
  RadiusCheckResponse(bytes, kAuth, kSecret, &code, &why);
}

void Redis(const std::vector<uint8_t>& bytes) {
  const std::string text(bytes.begin(), bytes.end());
  char type = 0;
  std::string reply;
  if (RedisParseReply(text, &type, &reply) == 1) {
    double value = 0;
    InfoFieldValue(reply, "used_memory", &value);
  }
  int sv[2];
  if (bytes.size() > 60000 || socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
  if (write(sv[1], text.data(), text.size()) == static_cast<ssize_t>(text.size())) {
    shutdown(sv[1], SHUT_WR);
    SetRedisReplyTimeout(50);
    RedisReadReply(sv[0], &reply);
  }
  close(sv[0]);
  close(sv[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  Ldap(bytes);
  Radius(bytes);
  Redis(bytes);
  return 0;
}
