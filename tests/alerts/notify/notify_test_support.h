// Test support for the notification tables: channel and rule rows, a
// recording send function, a log capture and a fixed clock.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "service/log/log.h"
#include "storage/dbu/dbu_bind.h"
#include "tests/alerts/alerts_test_db.h"

namespace notifytest {

// One call of the recording send function.
struct SentMessage {
  std::string ntype, nconfig, subject, body;
};

// Records every call; a channel whose settings hold "fail=1" fails with the
// text "refused by test", others answer 0 with "HTTP 200".
struct Recorder {
  static Recorder& Get() {
    static Recorder r;
    return r;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu);
    sent.clear();
  }
  std::vector<SentMessage> Sent() {
    std::lock_guard<std::mutex> lock(mu);
    return sent;
  }
  std::mutex mu;
  std::vector<SentMessage> sent;
};

inline int RecordingSend(const std::string& ntype, const std::string& nconfig, const std::string& subject,
                         const std::string& body, std::string* text) {
  Recorder& r = Recorder::Get();
  {
    std::lock_guard<std::mutex> lock(r.mu);
    r.sent.push_back({ntype, nconfig, subject, body});
  }
  if (nconfig.find("fail=1") != std::string::npos) {
    *text = "refused by test";
    return -1;
  }
  *text = "HTTP 200";
  return 0;
}

// The process log redirected to a temporary file for the life of the object.
class LogCapture {
 public:
  LogCapture() {
    char path[] = "/tmp/nv-notify-log-XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) close(fd);
    path_ = path;
    EXPECT_EQ(0, LogOpen(path_.c_str(), 0, 0));
  }
  ~LogCapture() {
    LogClose();
    unlink(path_.c_str());
  }
  std::string Text() const {
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  int Count(const std::string& needle) const {
    const std::string t = Text();
    int n = 0;
    for (size_t at = t.find(needle); at != std::string::npos; at = t.find(needle, at + 1)) ++n;
    return n;
  }

 private:
  std::string path_;
};

class NotifyDbTest : public alertstest::DialectTest {
 protected:
  void SetUp() override {
    alertstest::DialectTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Recorder::Get().Clear();
  }
  int64_t AddChannel(const std::string& ntype, const std::string& nconfig, int enabled = 1, int digestMin = 0,
                     int64_t fallback = 0) {
    CDBUBindList b;
    b.AddText(ntype.c_str());
    b.AddText(("channel " + ntype).c_str());
    b.AddText(nconfig.c_str());
    b.AddInt64(enabled);
    b.AddInt64(digestMin);
    b.AddInt64(fallback);
    int64_t id = 0;
    EXPECT_EQ(1, db()->InsertPrepared("INSERT INTO nrvn_s_notification_channel (ntype, ncname, nconfig, enabled, "
                                      "digest_min, fallback_ncid) VALUES (?, ?, ?, ?, ?, ?)",
                                      -1, &b, &id))
        << db()->LastErrorText();
    return id;
  }
  int64_t AddRule(int64_t ncid, const std::string& minSeverity, const std::string& filter = "",
                  const std::string& schedule = "", int srcMask = 3, int repeatMin = 0, int escalateAfter = 0,
                  int64_t escalateNcid = 0) {
    CDBUBindList b;
    b.AddInt64(ncid);
    b.AddText(minSeverity.c_str());
    b.AddText(filter.c_str());
    b.AddText(schedule.c_str());
    b.AddInt64(srcMask);
    b.AddInt64(repeatMin);
    b.AddInt64(escalateAfter);
    b.AddInt64(escalateNcid);
    int64_t id = 0;
    EXPECT_EQ(1, db()->InsertPrepared("INSERT INTO nrvn_s_notification_rule (ncid, min_severity, device_filter, "
                                      "schedule, src_mask, repeat_min, escalate_after, escalate_ncid, enabled) "
                                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1)",
                                      -1, &b, &id))
        << db()->LastErrorText();
    return id;
  }
  // "ncid|status|detail" of every log row in nlid order.
  std::vector<std::string> LogRows() {
    return Rows("SELECT ncid, nstatus, COALESCE(ndetail,'') FROM nrvn_s_notification_log ORDER BY nlid");
  }
};

}  // namespace notifytest
