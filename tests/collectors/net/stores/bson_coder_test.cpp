// The BSON coder of the MongoDB check: command documents byte for byte,
// numbers and texts of each accepted type along dotted paths, and
// documents whose lengths, names or element sizes run past their end,
// which are "not found" and never read beyond the bytes given.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "collectors/net/stores/bson_coder.h"

namespace {

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string Element(uint8_t type, const std::string& name, const std::string& value) {
  return std::string(1, static_cast<char>(type)) + name + std::string(1, '\0') + value;
}

std::string U32(uint32_t v) {
  std::string out;
  AppendU32LE(&out, v);
  return out;
}

std::string Double(double d) {
  std::string out(8, '\0');
  std::memcpy(out.data(), &d, 8);
  return out;
}

// A sample serverStatus-like reply.
std::string Sample() {
  std::string connections;
  BsonAppendInt32(&connections, "current", 12);
  connections += Element(kBsonInt64, "total", U32(0x2A) + U32(1));  // 2^32 + 42
  std::string tags;
  BsonAppendString(&tags, "0", "eu");
  std::string body;
  body += Element(kBsonDouble, "ok", Double(1.0));
  body += Element(7, "oid", std::string(12, 'x'));
  body += Element(9, "when", std::string(8, '\0'));
  body += Element(10, "none", "");
  BsonAppendString(&body, "host", "db1");
  body += Element(kBsonString, "empty", U32(0));
  body += Element(kBsonDocument, "connections", BsonFinishDocument(connections));
  body += Element(kBsonArray, "tags", BsonFinishDocument(tags));
  body += Element(kBsonBoolean, "yes", std::string(1, '\x02'));
  body += Element(kBsonBoolean, "no", std::string(1, '\0'));
  BsonAppendPayload(&body, "r=abc");
  BsonAppendInt32(&body, "negative", -5);
  body += Element(0x0B, "pattern", std::string("^a\0i\0", 5));  // a regular expression
  BsonAppendInt32(&body, "after", 1);
  return BsonFinishDocument(body);
}

TEST(BsonCoder, CommandDocumentsAreWrittenAsDriversWriteThem) {
  std::string body;
  BsonAppendInt32(&body, "i", 7);
  BsonAppendString(&body, "s", "hi");
  BsonAppendPayload(&body, "xy");
  // The bytes pymongo's encoder gives for {i: 7, s: "hi", payload: Binary(b"xy")}.
  EXPECT_EQ("260000001069000700000002730003000000686900057061796c6f6164000200000000787900",
            Hex(BsonFinishDocument(body)));
  EXPECT_EQ("0500000000", Hex(BsonFinishDocument("")));
  const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 0x80};
  EXPECT_EQ(0x04030201u, ReadU32LE(bytes));
  EXPECT_EQ(0x8007060504030201ull, ReadU64LE(bytes));
}

TEST(BsonCoder, NumbersAndTextsAreReadAlongPaths) {
  const std::string doc = Sample();
  struct Case {
    std::string path;
    bool found;
    double value;
  };
  const Case numbers[] = {
      {"ok", true, 1.0},
      {"connections.current", true, 12},
      {"connections.total", true, 4294967338.0},
      {"yes", true, 1},
      {"no", true, 0},
      {"negative", true, -5},
      {"host", false, 0},         // a string
      {"connections", false, 0},  // a document
      {"tags.0", false, 0},       // arrays are not entered
      {"oid", false, 0},
      {"when", false, 0},
      {"none", false, 0},
      {"payload", false, 0},
      {"after", false, 0},  // behind the regular expression
      {"missing", false, 0},
      {"connections.current.x", false, 0},
      {"ok.x", false, 0},
      {"", false, 0},
      {"connections.", false, 0},
  };
  for (const Case& c : numbers) {
    double v = -99;
    EXPECT_EQ(c.found, BsonFindNumber(doc, c.path, &v)) << c.path;
    if (c.found) {
      EXPECT_EQ(c.value, v) << c.path;
    }
  }
  std::string text;
  EXPECT_TRUE(BsonFindString(doc, "host", &text));
  EXPECT_EQ("db1", text);
  EXPECT_TRUE(BsonFindString(doc, "payload", &text));
  EXPECT_EQ("r=abc", text);
  EXPECT_FALSE(BsonFindString(doc, "empty", &text));  // a declared length of 0
  EXPECT_FALSE(BsonFindString(doc, "ok", &text));
  EXPECT_FALSE(BsonFindString(doc, "tags.0", &text));
}

// Each document is copied into a buffer of exactly its size so that the
// address sanitizer of the checks would see a read past it.
bool FindsOk(const std::string& bytes, size_t available) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() ? bytes.size() : 1]);
  std::memcpy(exact.get(), bytes.data(), bytes.size());
  double v = 0;
  return BsonFindNumber(exact.get(), available, "ok", &v);
}

TEST(BsonCoder, LengthsPastTheDocumentOrTheBytesAreNotFound) {
  const std::string okBody = Element(kBsonInt32, "ok", U32(1));
  const std::string good = BsonFinishDocument(okBody);
  ASSERT_TRUE(FindsOk(good, good.size()));
  struct Case {
    const char* what;
    std::string bytes;
    size_t available;  // 0: all the bytes
  };
  std::string tooLong = good;
  tooLong[0] = static_cast<char>(good.size() + 1);
  std::string tooShort = good;
  tooShort[0] = static_cast<char>(good.size() - 1);  // the value then runs into the end
  std::string unnamed = U32(9) + std::string("\x10okok\x01", 6);
  const std::string bigString = BsonFinishDocument(Element(kBsonString, "s", U32(1000) + "ab"));
  const std::string negative = BsonFinishDocument(Element(kBsonString, "s", U32(0xFFFFFFFF) + "ab") + okBody);
  const std::string inner = BsonFinishDocument(okBody);
  std::string longInner = inner;
  longInner[0] = static_cast<char>(inner.size() + 20);
  const Case cases[] = {
      {"fewer than 5 bytes", good.substr(0, 4), 0},
      {"length past the bytes", tooLong, 0},
      {"fewer bytes available than declared", good, good.size() - 1},
      {"value past the declared end", tooShort, 0},
      {"length of 5", BsonFinishDocument(""), 0},
      {"name without its NUL", unnamed, 0},
      {"string longer than the document", bigString + okBody, 0},
      {"negative string length", negative, 0},
      {"an unknown type first", BsonFinishDocument(Element(0x13, "d", std::string(16, '\0')) + okBody), 0},
      {"a NUL type inside", BsonFinishDocument(Element(0, "z", "") + okBody), 0},
  };
  for (const Case& c : cases) EXPECT_FALSE(FindsOk(c.bytes, c.available ? c.available : c.bytes.size())) << c.what;
  // An embedded document whose own length runs past its parent.
  const std::string outer = BsonFinishDocument(Element(kBsonDocument, "c", longInner) + okBody);
  double v = 0;
  EXPECT_FALSE(BsonFindNumber(outer, "c.ok", &v));
  EXPECT_FALSE(BsonFindNumber(outer, "ok", &v));
  const std::string fine = BsonFinishDocument(Element(kBsonDocument, "c", inner) + okBody);
  EXPECT_TRUE(BsonFindNumber(fine, "c.ok", &v));
  EXPECT_TRUE(BsonFindNumber(fine, "ok", &v));
  // Bytes after the document are never read.
  EXPECT_TRUE(FindsOk(good + "trailing", good.size() + 8));
}

}  // namespace
