// The database sensor's own PostgreSQL client: one call connects, asks for
// TLS as told, logs in (trust, MD5, SCRAM-SHA-256, or a cleartext password
// inside a verified TLS session only), runs one statement with the simple
// query protocol, takes the first column of the first row as a number and
// counts the rows, and closes. Nothing survives a call; any thread may call.
// Not a general PostgreSQL library.
#pragma once

#include <string>

enum class PgTls {
  kPrefer,  // SSLRequest; TLS without a certificate check when the server agrees, else plain
  kVerify,  // TLS required, chain (system roots) and host name checked
  kOff,     // no SSLRequest
};

// "prefer", "verify", "off"; false for any other text.
bool PgTlsFromText(const std::string& text, PgTls* out);

// 0 on success (*rows written, *value and *hasValue when the first row gave a
// number; otherwise *reason says why when its text was a number refused, see
// SqlTextNumber), -1 on failure with *rows 0 and, when reason is given, one
// sentence saying why (never the server's message text, never a secret).
// host: a name or address literal; database empty: the server's default. The
// time-out bounds each wait and is already cut to the collection deadline.
int PgConnectAndQuery(const std::string& host, int port, const std::string& user, const std::string& password,
                      const std::string& database, const std::string& query, int timeoutMs, double* value,
                      int* rows, bool* hasValue, PgTls tls = PgTls::kPrefer, std::string* reason = nullptr);
