// OP_MSG exchanges and the SCRAM-SHA-256 login over them.
#include "collectors/net/stores/mongo_wire.h"

#include <sys/socket.h>

#include <atomic>
#include <cerrno>

#include "collectors/net/stores/bson_coder.h"
#include "collectors/net/stores/scram_sha256.h"
#include "service/config/sealed_value.h"
#include "service/net/socket_helpers.h"

namespace {

std::atomic<uint32_t> g_requestCounter{0};
thread_local int t_replyWaitMs = 5000;

// Receives exactly size bytes, each receive after a readiness wait.
bool ReceiveAll(int socket, uint8_t* out, size_t size) {
  size_t have = 0;
  while (have < size) {
    int ready = 0;
    if (SocketWait(socket, 1, t_replyWaitMs, 0, &ready) != 1) return false;
    const ssize_t n = recv(socket, out + have, size - have, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) return false;
    have += static_cast<size_t>(n);
  }
  return true;
}

bool Ok(const std::string& reply) {
  double ok = 0;
  return BsonFindNumber(reply, "ok", &ok) && ok == 1.0;
}

// The reason of a refused step, with the server's words when it gave some.
std::string Refused(const std::string& step, const std::string& reply) {
  const std::string text = MongoErrorText(reply);
  return "The server refused the login at " + step + (text.empty() ? "." : ": " + text);
}

std::string SaslStep(const std::string& name, int32_t conversation, const std::string& payload) {
  std::string body;
  BsonAppendInt32(&body, name, 1);
  if (name == "saslStart") BsonAppendString(&body, "mechanism", "SCRAM-SHA-256");
  else BsonAppendInt32(&body, "conversationId", conversation);
  BsonAppendPayload(&body, payload);
  BsonAppendString(&body, "$db", "admin");
  return BsonFinishDocument(body);
}

}  // namespace

int32_t MongoNextRequestId() { return static_cast<int32_t>(g_requestCounter.fetch_add(1) + 1); }

std::string MongoCommandMessage(const std::string& document) {
  std::string message;
  AppendU32LE(&message, static_cast<uint32_t>(16 + 4 + 1 + document.size()));
  AppendU32LE(&message, static_cast<uint32_t>(MongoNextRequestId()));
  AppendU32LE(&message, 0);
  AppendU32LE(&message, static_cast<uint32_t>(kMongoOpMsg));
  AppendU32LE(&message, 0);
  message.push_back('\0');
  message += document;
  return message;
}

uint32_t MongoReplyLength(const uint8_t* header) {
  const uint32_t length = ReadU32LE(header);
  return length >= kMongoMinReply && length <= kMongoMaxReply ? length : 0;
}

bool MongoReplyDocument(const std::string& message, std::string* document, std::string* why) {
  if (message.size() < 16) {
    if (why) *why = "The reply ended inside its header.";
    return false;
  }
  const int32_t opCode = static_cast<int32_t>(ReadU32LE(reinterpret_cast<const uint8_t*>(message.data()) + 12));
  // An OP_REPLY carries responseFlags, cursorID, startingFrom and
  // numberReturned before its first document.
  const size_t skip = opCode == kMongoOpMsg ? 5 : opCode == kMongoOpReply ? 20 : 0;
  if (skip == 0) {
    if (why) *why = "The reply has the opCode " + std::to_string(opCode) + ", not OP_MSG or OP_REPLY.";
    return false;
  }
  if (message.size() - 16 < skip + 5) {
    if (why) *why = "The reply is too short to hold a document.";
    return false;
  }
  document->assign(message, 16 + skip, std::string::npos);
  return true;
}

void SetMongoReplyWait(int ms) { t_replyWaitMs = ms > 0 ? ms : 1; }

bool MongoRunCommand(int socket, const std::string& document, std::string* reply, std::string* why) {
  std::string message = MongoCommandMessage(document);
  const ssize_t sent = send(socket, message.data(), message.size(), MSG_NOSIGNAL);
  if (sent != static_cast<ssize_t>(message.size())) {
    if (why) *why = "The command could not be sent.";
    return false;
  }
  std::string received(16, '\0');
  uint8_t* header = reinterpret_cast<uint8_t*>(received.data());
  if (!ReceiveAll(socket, header, 16)) {
    if (why) *why = "No reply came in time.";
    return false;
  }
  const uint32_t length = MongoReplyLength(header);
  if (length == 0) {
    if (why) *why = "The reply's length " + std::to_string(ReadU32LE(header)) + " is outside 21 to 4,194,304 bytes.";
    return false;
  }
  received.resize(length);
  if (!ReceiveAll(socket, reinterpret_cast<uint8_t*>(received.data()) + 16, length - 16)) {
    if (why) *why = "The reply ended before its " + std::to_string(length) + " bytes.";
    return false;
  }
  return MongoReplyDocument(received, reply, why);
}

bool MongoScramLogin(int socket, const std::string& user, std::string* password, std::string* why) {
  std::string ignored;
  if (!why) why = &ignored;
  why->clear();
  const std::string nonce = RandomAlnumNonce();
  if (nonce.empty()) {
    WipeString(password);
    *why = "No random bytes could be had for the login.";
    return false;
  }
  const std::string bare = "n=" + user + ",r=" + nonce;
  std::string reply;
  if (!MongoRunCommand(socket, SaslStep("saslStart", 0, "n,," + bare), &reply, why) || !Ok(reply)) {
    WipeString(password);
    if (why->empty()) *why = Refused("saslStart", reply);
    return false;
  }
  double conversation = 0;
  BsonFindNumber(reply, "conversationId", &conversation);
  std::string serverFirst;
  if (!BsonFindString(reply, "payload", &serverFirst)) {
    WipeString(password);
    *why = "The server's answer to saslStart has no payload.";
    return false;
  }
  std::string withoutProof, proof, expected;
  const bool computed = ScramSha256ClientFinal(*password, nonce, serverFirst, bare, &withoutProof, &proof, nullptr,
                                               &expected);
  WipeString(password);
  if (!computed) {
    *why = "The server's first SCRAM message was refused (no nonce of ours, salt or iteration count from 1 to "
           "1,000,000).";
    return false;
  }
  const int32_t id = conversation >= -2147483648.0 && conversation <= 2147483647.0 ? static_cast<int32_t>(conversation) : 0;
  std::string clientFinal = withoutProof + ",p=" + proof;
  const bool answered = MongoRunCommand(socket, SaslStep("saslContinue", id, clientFinal), &reply, why);
  WipeString(&clientFinal);
  if (!answered) return false;
  if (!Ok(reply)) {
    *why = Refused("saslContinue", reply);
    return false;
  }
  std::string serverFinal;
  BsonFindString(reply, "payload", &serverFinal);
  if (!ScramAttr(serverFinal, 'e').empty() || ScramAttr(serverFinal, 'v') != expected) {
    *why = "The server's SCRAM signature is not the one its password gives.";
    return false;
  }
  double done = 0;
  if (BsonFindNumber(reply, "done", &done) && done == 1.0) return true;
  if (!MongoRunCommand(socket, SaslStep("saslContinue", id, ""), &reply, why)) return false;
  if (!Ok(reply)) {
    *why = Refused("the last saslContinue", reply);
    return false;
  }
  return true;
}

std::string MongoErrorText(const std::string& reply) {
  std::string raw;
  if (!BsonFindString(reply, "errmsg", &raw)) return "";
  std::string text;
  for (char c : raw.substr(0, 160)) text += (c >= 0x20 && c < 0x7F) ? c : '?';
  return text;
}
