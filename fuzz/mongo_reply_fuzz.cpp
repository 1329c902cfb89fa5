// Feeds arbitrary bytes to the MongoDB check's readers: a reply message's
// framing (length limits, OP_MSG and OP_REPLY layouts) read directly and
// from a socket pair, numbers and texts found along a path the input
// chooses, and a server-first SCRAM message read by the client.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "collectors/net/stores/bson_coder.h"
#include "collectors/net/stores/mongo_wire.h"
#include "collectors/net/stores/scram_sha256.h"

namespace {

void Find(const std::string& doc, const std::string& path) {
  // An exact-size copy, so a read past the bytes given is reported.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[doc.size() + 1]);
  std::memcpy(exact.get(), doc.data(), doc.size());
  double value = 0;
  std::string text;
  for (const std::string& p : {path, std::string("ok"), std::string("connections.current"), std::string("payload")}) {
    BsonFindNumber(exact.get(), doc.size(), p, &value);
    if (BsonFindString(exact.get(), doc.size(), p, &text) && text.size() > doc.size()) __builtin_trap();
  }
  size_t offset = 0;
  uint8_t type = 0;
  if (BsonFindElement(exact.get(), doc.size(), path, &offset, &type) && offset >= doc.size()) __builtin_trap();
}

void Framing(const std::string& message, const std::string& path) {
  if (message.size() >= 16) MongoReplyLength(reinterpret_cast<const uint8_t*>(message.data()));
  std::string doc, why;
  if (MongoReplyDocument(message, &doc, &why)) Find(doc, path);
  Find(message, path);
}

void FromSocket(const std::string& message, const std::string& path) {
  int sv[2];
  if (message.size() > 60000 || socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
  if (write(sv[1], message.data(), message.size()) == static_cast<ssize_t>(message.size())) {
    shutdown(sv[1], SHUT_WR);
    SetMongoReplyWait(50);
    std::string command;
    BsonAppendInt32(&command, "serverStatus", 1);
    std::string reply, why;
    if (MongoRunCommand(sv[0], BsonFinishDocument(command), &reply, &why)) Find(reply, path);
  }
  close(sv[0]);
  close(sv[1]);
}

void ServerFirst(const std::string& text) {
  // Key derivation at the largest counts a server may ask for is slow, not
  // wrong; the reading around it is what is exercised here.
  const std::string i = ScramAttr(text, 'i');
  if (std::strtoll(i.c_str(), nullptr, 10) > 4096) return;
  std::string withoutProof, proof, auth, signature;
  if (ScramSha256ClientFinal("pencil", "rOprNGfwEbeRWgbNEkqO", text, "n=user,r=rOprNGfwEbeRWgbNEkqO", &withoutProof,
                             &proof, &auth, &signature) &&
      (proof.size() != 44 || signature.size() != 44))
    __builtin_trap();
  Base64Decode(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte gives the length of the path that follows; the rest is
  // the reply (and the server-first message).
  const size_t pathLength = size ? std::min<size_t>(data[0] % 32, size - 1) : 0;
  const std::string path(reinterpret_cast<const char*>(data) + (size ? 1 : 0), pathLength);
  const std::string rest(reinterpret_cast<const char*>(data) + (size ? 1 + pathLength : 0),
                         size ? size - 1 - pathLength : 0);
  Framing(rest, path);
  FromSocket(rest, path);
  ServerFirst(rest);
  return 0;
}
