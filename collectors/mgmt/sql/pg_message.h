// The byte layer of the PostgreSQL frontend/backend protocol 3.0 as the
// database sensor's client speaks it: frontend messages built, backend
// messages taken one by one from a receive buffer (with an upper bound on
// their length), and the few payloads the client reads (authentication
// requests, data rows, error fields). Pure functions over bytes; no socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The longest backend message accepted (length field, payload); a longer
// one fails the read before its bytes are received.
constexpr uint32_t kPgMaxMessage = 1u << 20;
constexpr uint32_t kPgProtocol3 = 196608;
constexpr uint32_t kPgSslRequestCode = 80877103;

// Startup message: user, then database only when not empty.
std::string PgStartupMessage(const std::string& user, const std::string& database);
// The 8-byte SSLRequest.
std::string PgSslRequest();
// A typed frontend message: type, 32-bit length (itself and payload), payload.
std::string PgFrontendMessage(char type, const std::string& payload);

// Takes the first whole backend message off the front of buffer:
// 1 taken (*type and *payload filled, the bytes removed, the rest kept),
// 0 more bytes are needed, -1 malformed (a length below 4 or above
// kPgMaxMessage): the read fails.
int PgTakeMessage(std::string* buffer, char* type, std::string* payload);

// The 32-bit code of an authentication request ('R'); false when the payload
// holds fewer than 4 bytes.
bool PgAuthCode(const std::string& payload, uint32_t* code);

// The MD5 answer: "md5" + hex(md5(hex(md5(password + user)) + salt)), salt
// being the 4 raw bytes after the code.
std::string PgMd5Answer(const std::string& password, const std::string& user, const std::string& salt4);

// The first field of a data row ('D') read as a number (SqlTextNumber):
// false for no column, NULL, a length past the payload, or text that is not
// one finite number; *why (when given) then says what a refused number held.
bool PgDataRowFirstValue(const std::string& payload, double* value, std::string* why = nullptr);

// The SQLSTATE of an error answer ('E'): five letters or digits, else empty.
std::string PgErrorSqlState(const std::string& payload);
