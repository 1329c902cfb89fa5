// The MongoDB wire exchange of the "mongodb" check: one OP_MSG command and
// its reply over a connected socket, the framing of a reply (OP_MSG, or a
// legacy OP_REPLY read by its own layout), and the SCRAM-SHA-256 login on
// "admin". Not the collector (store_collectors.h) and not BSON
// (bson_coder.h).
#pragma once

#include <cstdint>
#include <string>

constexpr int32_t kMongoOpMsg = 2013;
constexpr int32_t kMongoOpReply = 1;
constexpr uint32_t kMongoMinReply = 21;
constexpr uint32_t kMongoMaxReply = 4194304;

// The next request identifier of the process: 1, 2, ... (atomic).
int32_t MongoNextRequestId();

// The OP_MSG message around a command document (flag bits 0, one body
// section).
std::string MongoCommandMessage(const std::string& document);

// The messageLength of a 16-byte reply header when it lies from
// kMongoMinReply to kMongoMaxReply, else 0.
uint32_t MongoReplyLength(const uint8_t* header);

// The reply document of a whole reply message (header included): an
// OP_MSG's bytes after its flag bits and section kind, an OP_REPLY's after
// its 20 bytes of flags, cursor, start and count. False, with the reason,
// for another opCode or a body too short to hold a document.
bool MongoReplyDocument(const std::string& message, std::string* document, std::string* why);

// The wait before each receive of this thread's exchanges (ms); the
// collector sets it before its first one.
void SetMongoReplyWait(int ms);

// Sends the command in one send and reads the reply, each receive after a
// wait of at most the reply wait: true with the reply document. False with
// the reason on a short send, a wait that ends or a closed connection, a
// reply length outside the limits (refused before its body is read), or a
// framing MongoReplyDocument refuses.
bool MongoRunCommand(int socket, const std::string& document, std::string* reply, std::string* why);

// The SCRAM-SHA-256 conversation on "admin": saslStart, saslContinue, and an
// empty third step unless the server said done. The password is wiped as
// soon as the proof is computed. False with the reason (the server's own
// errmsg when it gave one; never the password) when any step fails or the
// server's signature is not the one expected.
bool MongoScramLogin(int socket, const std::string& user, std::string* password, std::string* why);

// The server's "errmsg" of a reply, printable and short, or empty.
std::string MongoErrorText(const std::string& reply);
