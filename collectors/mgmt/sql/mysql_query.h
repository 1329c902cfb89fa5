// The database sensor's MySQL/MariaDB query over MariaDB Connector/C's
// non-blocking calls, with every wait done here on the connection's socket:
// bounded by the step's deadline and cut short by a stop request.
#pragma once

#include <cstdint>
#include <string>

#include "collectors/mgmt/sql/sql_collector.h"

struct st_mysql;  // MYSQL of the connector

// Rows read (0 or more) or -1 with outcome->reason. verifyTls: TLS
// required, the server's chain and name checked (system roots,
// SSL_CERT_FILE honoured).
int SqlQueryMysql(const std::string& host, int32_t port, const std::string& user, const std::string& password,
                  const std::string& database, const std::string& query, int32_t timeoutMs, SqlQueryOutcome* outcome,
                  bool verifyTls = false);

// The status to hand back to the connector's continue call after waiting
// for wanted (the connector's bits: 1 read, 2 write, 4 exception, 8
// time-out) until deadline (MonotonicMs, 0 or less: none). *stopped is set
// when a stop request ended the wait.
int MysqlWaitForStatus(st_mysql* mysql, int status, int64_t deadline, bool* stopped);
