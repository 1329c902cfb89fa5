// SqlQueryMysql: connect, query, stream the rows and free them, each step
// driven through the connector's start and continue calls.
#include "collectors/mgmt/sql/mysql_query.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include <mysql.h>

#include "collect/collect_stop.h"
#include "collectors/mgmt/sql/sql_number.h"
#include "platform/host/monotonic_clock.h"
#include "service/net/net_failure_text.h"
#include "service/net/resolve_host.h"
#include "service/net/socket_helpers.h"
#include "service/net/wait_budget.h"
#include "storage/dbu/dbu.h"

namespace {

int64_t Now() { return static_cast<int64_t>(MonotonicMs()); }

// The system error number the connector puts at the end of a connect
// failure's text, as in "... (111)"; 0 when there is none.
int TrailingSystemError(const char* text) {
  if (!text) return 0;
  const std::string t = text;
  const size_t close = t.rfind(')');
  const size_t open = t.rfind('(');
  if (close == std::string::npos || open == std::string::npos || open > close || close + 1 != t.size()) return 0;
  int n = 0;
  for (size_t i = open + 1; i < close; ++i) {
    if (t[i] < '0' || t[i] > '9' || n > 100000) return 0;
    n = n * 10 + (t[i] - '0');
  }
  return close > open + 1 ? n : 0;
}

const char* LoginErrorMeaning(unsigned err) {
  if (err == 1045) return ": the user name or the password is wrong";
  if (err == 1044) return ": the user may not use the database";
  return ": the database does not exist";
}

}  // namespace

int MysqlWaitForStatus(st_mysql* mysql, int status, int64_t deadline, bool* stopped) {
  if (status & MYSQL_WAIT_TIMEOUT) {
    const int64_t own = Now() + mysql_get_timeout_value_ms(mysql);
    if (deadline <= 0 || own < deadline) deadline = own;
  }
  int wanted = 0;
  if (status & (MYSQL_WAIT_READ | MYSQL_WAIT_EXCEPT)) wanted |= 1;
  if (status & MYSQL_WAIT_WRITE) wanted |= 2;
  int ms = 0;
  if (deadline > 0) {
    const int64_t left = deadline - Now();
    if (left <= 0) return MYSQL_WAIT_TIMEOUT;
    ms = static_cast<int>(std::min<int64_t>(left, INT_MAX));
  }
  if (wanted == 0) {
    if (SleepInterruptible(ms)) return MYSQL_WAIT_TIMEOUT;
    if (stopped) *stopped = true;
    return MYSQL_WAIT_TIMEOUT;
  }
  int ready = 0;
  const int rc = SocketWait(static_cast<int>(mysql_get_socket(mysql)), wanted, ms, 0, &ready);
  if (rc == -1) {
    if (stopped) *stopped = true;
    return MYSQL_WAIT_TIMEOUT;
  }
  if (rc != 1) return MYSQL_WAIT_TIMEOUT;
  int answer = 0;
  if (ready & 1) answer |= status & (MYSQL_WAIT_READ | MYSQL_WAIT_EXCEPT);
  if ((ready & 2) && (status & MYSQL_WAIT_WRITE)) answer |= MYSQL_WAIT_WRITE;
  return answer ? answer : status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE | MYSQL_WAIT_EXCEPT);
}

int SqlQueryMysql(const std::string& host, int32_t port, const std::string& user, const std::string& password,
                  const std::string& database, const std::string& query, int32_t t, SqlQueryOutcome* outcome,
                  bool verifyTls) {
  CDBU keep(CDBU::kMysql);  // keeps the connector initialised during the call
  const std::string where = host + ":" + std::to_string(port);
  auto fail = [&](const std::string& why) {
    if (outcome->reason.empty()) outcome->reason = why;
    return -1;
  };
  const int allowed = std::max(t, 2000);
  std::string ip;
  if (!ResolveDeviceAddress(host, allowed, &ip)) return fail("The name " + host + " did not resolve.");
  MYSQL* m = mysql_init(nullptr);
  if (!m) return fail("The MySQL client could not be set up.");
  int c = t;
  const WaitBudget& budget = ThreadWaitBudget();
  if (budget.active) {
    if (budget.capMs > 0 && budget.capMs < c) c = budget.capMs;
    if (budget.deadline > 0) c = static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(c, budget.deadline - Now())));
  }
  const unsigned connectSeconds = static_cast<unsigned>(std::max(1, (c + 999) / 1000));
  const unsigned ioSeconds = static_cast<unsigned>(std::max(1, (t + 999) / 1000));
  mysql_options(m, MYSQL_OPT_NONBLOCK, nullptr);
  mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &connectSeconds);
  mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &ioSeconds);
  mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &ioSeconds);
  if (verifyTls) {
    my_bool on = 1;
    mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &on);
    mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
  }
  bool stopped = false;
  int64_t deadline = Now() + std::min<int64_t>(t, int64_t{connectSeconds} * 1000);
  MYSQL* connected = nullptr;
  int status = mysql_real_connect_start(&connected, m, ip.c_str(), user.c_str(),
                                        password.empty() ? nullptr : password.c_str(),
                                        database.empty() ? nullptr : database.c_str(), static_cast<unsigned>(port),
                                        nullptr, CLIENT_REMEMBER_OPTIONS);
  while (status) status = mysql_real_connect_cont(&connected, m, MysqlWaitForStatus(m, status, deadline, &stopped));
  if (!connected) {
    const unsigned err = mysql_errno(m);
    const int osError = TrailingSystemError(mysql_error(m));
    mysql_close(m);
    const bool late = Now() >= deadline;
    if (stopped) return fail("The collection was stopped while connecting to " + where + ".");
    if (err == 1045 || err == 1044 || err == 1049)
      return fail("The MySQL server at " + where + " refused the login" + LoginErrorMeaning(err) + " (error " +
                  std::to_string(err) + ").");
    if (err == 2026) return fail("The TLS connection to " + where + " failed (is its certificate trusted and for this name?).");
    if (err == 2002 || err == 2003)
      return fail(ConnectFailureText(host, port, c, late || osError == EINPROGRESS ? ETIMEDOUT : osError));
    if (err == 2013 && late) return fail("The MySQL server at " + where + " did not answer the login in time.");
    if (err == 2013) return fail("The MySQL server at " + where + " closed the connection during the login (error 2013).");
    return fail("The MySQL server at " + where + " could not be reached or did not answer in time (error " +
                std::to_string(err) + ").");
  }
  deadline = Now() + t;
  int qerr = 0;
  status = mysql_real_query_start(&qerr, m, query.data(), static_cast<unsigned long>(query.size()));
  while (status) status = mysql_real_query_cont(&qerr, m, MysqlWaitForStatus(m, status, deadline, &stopped));
  if (qerr) {
    const unsigned err = mysql_errno(m);
    mysql_close(m);
    if (stopped) return fail("The collection was stopped while the statement ran.");
    if (err == 2013 || err == 2006)
      return fail("The MySQL server at " + where + " did not answer the statement in time.");
    return fail("The MySQL server at " + where + " refused the statement (error " + std::to_string(err) + ").");
  }
  int result = 0;
  bool examined = false;  // the first row whose first column is not NULL gives the value
  std::string refused;    // why its text gave none
  MYSQL_RES* res = mysql_use_result(m);
  if (!res) {
    result = mysql_errno(m) ? -1 : 0;
    if (result < 0) fail("The MySQL server at " + where + " gave no result (error " + std::to_string(mysql_errno(m)) + ").");
  } else {
    for (;;) {
      MYSQL_ROW row = nullptr;
      status = mysql_fetch_row_start(&row, res);
      while (status) status = mysql_fetch_row_cont(&row, res, MysqlWaitForStatus(m, status, deadline, &stopped));
      if (!row) break;
      ++outcome->rows;
      if (!examined && mysql_num_fields(res) >= 1 && row[0]) {
        examined = true;
        const unsigned long* lengths = mysql_fetch_lengths(res);
        const std::string text(row[0], lengths ? lengths[0] : strlen(row[0]));
        outcome->hasValue = SqlTextNumber(text, &outcome->value, &refused);
      }
    }
    result = outcome->rows;
    if (mysql_errno(m) || stopped) {
      result = -1;
      fail(stopped ? "The collection was stopped while the rows were read."
                   : "The MySQL server at " + where + " did not send all rows in time (error " +
                         std::to_string(mysql_errno(m)) + ").");
    }
    if (!mysql_eof(res)) {
      status = mysql_free_result_start(res);
      while (status) status = mysql_free_result_cont(res, MysqlWaitForStatus(m, status, deadline, &stopped));
    } else {
      mysql_free_result(res);
    }
  }
  outcome->endTime = std::chrono::steady_clock::now();
  outcome->ended = true;
  if (result >= 0) outcome->reason = refused;
  mysql_close(m);
  return result;
}
