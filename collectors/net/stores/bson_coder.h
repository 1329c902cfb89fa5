// The small BSON coder of the MongoDB check: a writer of the top-level
// command document (int32, string and the binary "payload") and a reader
// that finds an element by name, a number or a text along a dotted path
// through embedded documents. Every read is bounded by the enclosing
// document's own length and by the bytes available; an element or an
// embedded length past either is "not found". Not the wire framing
// (mongo_wire.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint8_t kBsonDouble = 0x01;
constexpr uint8_t kBsonString = 0x02;
constexpr uint8_t kBsonDocument = 0x03;
constexpr uint8_t kBsonArray = 0x04;
constexpr uint8_t kBsonBinary = 0x05;
constexpr uint8_t kBsonBoolean = 0x08;
constexpr uint8_t kBsonInt32 = 0x10;
constexpr uint8_t kBsonInt64 = 0x12;

void AppendU32LE(std::string* out, uint32_t value);
uint32_t ReadU32LE(const uint8_t* bytes);
uint64_t ReadU64LE(const uint8_t* bytes);

// Elements appended to a document's body (without its length and end).
void BsonAppendInt32(std::string* body, const std::string& name, int32_t value);
void BsonAppendString(std::string* body, const std::string& name, const std::string& text);
// A binary element of subtype 0 named "payload".
void BsonAppendPayload(std::string* body, const std::string& data);
// The document: its total length, the body, and the closing 0x00.
std::string BsonFinishDocument(const std::string& body);

// The element of that exact name at the top level of the document at doc
// (available bytes there): true with the offset of its value from doc and
// its type. Not found: fewer than 5 bytes, a declared length of 5 or less
// or past available, a name without its NUL, a type this reader cannot
// size (so nothing after it is found), or a value past the document's end.
bool BsonFindElement(const uint8_t* doc, size_t available, const std::string& name, size_t* valueOffset,
                     uint8_t* type);

// The value at a dotted path (parent.child enters embedded documents, never
// arrays). A number is a double, an int32, an int64 or a boolean (1 or 0);
// a text is a string (without its NUL; a declared length of 0 is not
// found) or binary data.
bool BsonFindNumber(const uint8_t* doc, size_t available, const std::string& path, double* value);
bool BsonFindString(const uint8_t* doc, size_t available, const std::string& path, std::string* text);

// The same on a byte string (the reply document as received).
bool BsonFindNumber(const std::string& doc, const std::string& path, double* value);
bool BsonFindString(const std::string& doc, const std::string& path, std::string* text);
