// The MongoDB wire framing: the OP_MSG message around a command, request
// identifiers from one counter, the reply length limits, and the reply
// document of OP_MSG and legacy OP_REPLY answers.
#include <gtest/gtest.h>

#include "collectors/net/stores/bson_coder.h"
#include "collectors/net/stores/mongo_wire.h"

namespace {

std::string Header(uint32_t length, int32_t opCode) {
  std::string h;
  AppendU32LE(&h, length);
  AppendU32LE(&h, 0);
  AppendU32LE(&h, 1);
  AppendU32LE(&h, static_cast<uint32_t>(opCode));
  return h;
}

std::string OkDocument() {
  std::string body;
  BsonAppendInt32(&body, "ok", 1);
  return BsonFinishDocument(body);
}

TEST(MongoWire, CommandsGoOutAsOneBodySectionWithTheNextRequestId) {
  const std::string doc = OkDocument();
  const std::string first = MongoCommandMessage(doc);
  const std::string second = MongoCommandMessage(doc);
  ASSERT_EQ(21 + doc.size(), first.size());
  const auto* a = reinterpret_cast<const uint8_t*>(first.data());
  const auto* b = reinterpret_cast<const uint8_t*>(second.data());
  EXPECT_EQ(first.size(), ReadU32LE(a));
  EXPECT_EQ(ReadU32LE(a + 4) + 1, ReadU32LE(b + 4));  // one process-wide counter
  EXPECT_EQ(0u, ReadU32LE(a + 8));
  EXPECT_EQ(2013u, ReadU32LE(a + 12));
  EXPECT_EQ(0u, ReadU32LE(a + 16));
  EXPECT_EQ('\0', first[20]);
  EXPECT_EQ(doc, first.substr(21));
}

TEST(MongoWire, ReplyLengthsOutsideTheLimitsAreRefused) {
  struct Case {
    uint32_t length;
    uint32_t accepted;
  };
  const Case cases[] = {{0, 0}, {16, 0}, {20, 0}, {21, 21}, {4194304, 4194304}, {4194305, 0}, {0xFFFFFFFF, 0}};
  for (const Case& c : cases) {
    const std::string h = Header(c.length, 2013);
    EXPECT_EQ(c.accepted, MongoReplyLength(reinterpret_cast<const uint8_t*>(h.data()))) << c.length;
  }
}

TEST(MongoWire, TheReplyDocumentIsTakenByTheLayoutOfItsOpCode) {
  const std::string doc = OkDocument();
  std::string msgBody;
  AppendU32LE(&msgBody, 0);
  msgBody.push_back('\0');
  msgBody += doc + "rest";
  std::string replyBody(20, '\x07');  // flags, cursor, start and count
  replyBody += doc;
  struct Case {
    const char* what;
    std::string message;
    bool accepted;
    const char* why;
  };
  const Case cases[] = {
      {"OP_MSG", Header(16 + msgBody.size(), 2013) + msgBody, true, ""},
      {"OP_REPLY", Header(16 + replyBody.size(), 1) + replyBody, true, ""},
      {"OP_QUERY", Header(16 + msgBody.size(), 2004) + msgBody, false, "opCode 2004"},
      {"OP_MSG of 9 bytes", Header(25, 2013) + msgBody.substr(0, 9), false, "too short"},
      {"OP_REPLY of 24 bytes", Header(40, 1) + replyBody.substr(0, 24), false, "too short"},
      {"no header", std::string("\x15\0\0", 3), false, "inside its header"},
  };
  for (const Case& c : cases) {
    std::string out, why;
    EXPECT_EQ(c.accepted, MongoReplyDocument(c.message, &out, &why)) << c.what;
    if (c.accepted) {
      double ok = 0;
      EXPECT_TRUE(BsonFindNumber(out, "ok", &ok)) << c.what;
      EXPECT_EQ(1.0, ok) << c.what;
    } else {
      EXPECT_NE(std::string::npos, why.find(c.why)) << c.what << ": " << why;
    }
  }
}

}  // namespace
