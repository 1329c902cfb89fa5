// The enrolment driver over fake callbacks: a clock the sleeps move, a
// script of attempt results and of the settings each load reads.
#include "probes/agent/enrol_driver.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

struct FakeEnrol {
  int64_t now = 1000000;
  std::vector<int> sleeps;
  std::vector<std::string> lines;
  int loads = 0;
  int attempts = 0;
  // The result and reason of attempt n (from 1).
  std::function<int(int, std::string*)> result = [](int, std::string*) { return 1; };
  // Edits the settings of load n (from 1).
  std::function<void(int, EnrollSettings*)> settings = [](int, EnrollSettings*) {};
  int stopAfterSleeps = 1000;

  EnrollCallbacks Callbacks() {
    EnrollCallbacks c;
    c.context = this;
    c.now = [](void* x) { return static_cast<FakeEnrol*>(x)->now; };
    c.sleepSeconds = [](void* x, int s) {
      auto* f = static_cast<FakeEnrol*>(x);
      f->sleeps.push_back(s);
      f->now += s;
      return static_cast<int>(f->sleeps.size()) >= f->stopAfterSleeps ? 1 : 0;
    };
    c.loadSettings = [](void* x, EnrollSettings* out) {
      auto* f = static_cast<FakeEnrol*>(x);
      *out = EnrollSettings();
      out->usable = true;
      out->address = "198.51.100.1";
      out->port = 8444;
      out->secret = "secret-1";
      out->name = "site";
      out->dataFolder = "/var/lib/norvaneprobe";
      out->caPin.assign(32, 7);
      f->settings(++f->loads, out);
    };
    c.enrollOnce = [](void* x, const EnrollSettings&, std::string* reason) {
      auto* f = static_cast<FakeEnrol*>(x);
      return f->result(++f->attempts, reason);
    };
    c.logLine = [](void* x, const std::string& line) { static_cast<FakeEnrol*>(x)->lines.push_back(line); };
    return c;
  }
  int Run() {
    EnrollCallbacks c = Callbacks();
    return RunEnrollDriver(&c);
  }
  size_t Count(const std::string& needle) const {
    size_t n = 0;
    for (const std::string& l : lines) n += l.find(needle) != std::string::npos;
    return n;
  }
};

TEST(EnrollDriver, WithoutExpiryTriesForADayAndSaysSo) {
  FakeEnrol f;
  f.result = [](int n, std::string*) { return n < 4 ? 1 : 0; };
  EXPECT_EQ(1, f.Run());
  ASSERT_FALSE(f.lines.empty());
  EXPECT_EQ("[agent] enrolling with 198.51.100.1:8444 as 'site'... (the enrollment secret is tried until " +
                FormatLocalTime(1000000 + 86400) +
                ", 24 hours from this first attempt: norvand.cnf carries no enrollexpires)",
            f.lines[0]);
  // Back-off 5, 10, 20; one progress line, the next two within its 60 s.
  EXPECT_EQ((std::vector<int>{5, 10, 20}), f.sleeps);
  EXPECT_EQ(1u, f.Count("[agent] central unreachable at 198.51.100.1:8444 (TCP connect failed)"));
  EXPECT_EQ(1u, f.Count("(attempt 1; the next attempt in 5 s; attempts continue until " +
                        FormatLocalTime(1000000 + 86400) + ")"));
}

TEST(EnrollDriver, AnExpiryInThePastGoesStraightToTheExpiredWait) {
  FakeEnrol f;
  f.settings = [](int, EnrollSettings* s) { s->expires = 999000; };
  f.result = [](int, std::string* reason) {
    *reason = "connect refused";
    return 1;
  };
  f.stopAfterSleeps = 1;
  EXPECT_EQ(0, f.Run());
  EXPECT_EQ((std::vector<int>{600}), f.sleeps);
  EXPECT_EQ(1, f.attempts);
  EXPECT_EQ(1u, f.Count(", when it expires)"));
  EXPECT_EQ(1u, f.Count("(TCP connect failed): check the central's gateway port and firewall (connect refused)"));
  EXPECT_EQ(1u, f.Count("[agent] the enrollment secret expired at " + FormatLocalTime(999000) +
                        ": download a new probe package"));
  EXPECT_EQ(1u, f.Count("[agent] waiting for a new configuration: norvand.cnf is read again every 10 minutes"));
}

TEST(EnrollDriver, TheLastWaitIsCutToTheTimeLeftButAtLeastOneSecond) {
  struct Case {
    int64_t left;
    std::vector<int> sleeps;
  } cases[] = {{7, {5, 2}}, {5, {5, 600}}, {6, {5, 1}}};
  for (const Case& c : cases) {
    FakeEnrol f;
    const int64_t expiry = f.now + c.left;
    f.settings = [expiry](int, EnrollSettings* s) { s->expires = expiry; };
    f.stopAfterSleeps = static_cast<int>(c.sleeps.size());
    EXPECT_EQ(0, f.Run());
    EXPECT_EQ(c.sleeps, f.sleeps) << c.left;
  }
}

TEST(EnrollDriver, ProgressLinesComeAtMostOnceAMinuteWithTheCountOfTheOthers) {
  FakeEnrol f;
  f.result = [](int n, std::string*) { return n < 12 ? 4 : 0; };
  EXPECT_EQ(1, f.Run());
  // Sleeps 5 10 20 40 60 60 ...: lines after attempts 1, 4 (75 s), 6 (195 s) ...
  EXPECT_EQ(1u, f.Count("(attempt 1; the next attempt in 5 s"));
  EXPECT_EQ(1u, f.Count("(attempt 5, 3 more since the previous line; the next attempt in 60 s"));
  EXPECT_EQ(1u, f.Count("(attempt 6; the next attempt in 60 s"));
  EXPECT_EQ(1u, f.Count("accepted the connection, but no enrollment answer arrived (attempt 11;"));
}

TEST(EnrollDriver, ARefusalWaitsForANewSecretAndTheSameOneDoesNothing) {
  FakeEnrol f;
  f.result = [](int n, std::string* reason) {
    *reason = "the enrollment secret was already used";
    return n == 1 ? 3 : 0;
  };
  // Loads: 1 start, 2 after the first wait (same secret), 3 a new one.
  f.settings = [](int n, EnrollSettings* s) {
    if (n >= 3) s->secret = "secret-2";
  };
  EXPECT_EQ(1, f.Run());
  EXPECT_EQ((std::vector<int>{600, 600}), f.sleeps);
  EXPECT_EQ(2, f.attempts);
  EXPECT_EQ(1u, f.Count("[agent] central refused the enrollment: the enrollment secret was already used"));
  EXPECT_EQ(1u, f.Count("[agent] download a new probe package from the central console"));
  EXPECT_EQ(1u, f.Count("[agent] norvand.cnf holds a new enrollment secret: enrolling again"));
  EXPECT_EQ(2u, f.Count("[agent] enrolling with "));
}

TEST(EnrollDriver, ARefusalSayingTryAgainIsRetriedWithBackOff) {
  FakeEnrol f;
  f.result = [](int n, std::string* reason) {
    *reason = "busy, try again later";
    return n == 1 ? 3 : 0;
  };
  EXPECT_EQ(1, f.Run());
  EXPECT_EQ((std::vector<int>{5}), f.sleeps);
}

TEST(EnrollDriver, AnUnusableConfigurationIsReportedOnceEachAndStartsWhenComplete) {
  FakeEnrol f;
  f.settings = [](int n, EnrollSettings* s) {
    if (n <= 3) {
      s->usable = false;
      s->reason = n <= 2 ? "ca.pem not found in /x -- copy it from the probe package" : "ca.pem in /x did not parse";
    }
  };
  f.result = [](int, std::string*) { return 0; };
  EXPECT_EQ(1, f.Run());
  EXPECT_EQ((std::vector<int>{600, 600, 600}), f.sleeps);
  EXPECT_EQ(1u, f.Count("[agent] enrollment cannot start: ca.pem not found"));
  EXPECT_EQ(1u, f.Count("[agent] enrollment cannot start: ca.pem in /x did not parse"));
  EXPECT_EQ(1u, f.Count("[agent] waiting for a usable configuration"));
  EXPECT_EQ(1u, f.Count("[agent] norvand.cnf and ca.pem are usable now: enrolling"));
}

TEST(EnrollDriver, ResultsThatEndTheDriver) {
  struct Case {
    int result;
    int end;
  } cases[] = {{0, 1}, {100, -1}, {6, 0}};
  for (const Case& c : cases) {
    FakeEnrol f;
    f.result = [&](int, std::string*) { return c.result; };
    EXPECT_EQ(c.end, f.Run()) << c.result;
  }
  EnrollCallbacks none;
  EXPECT_EQ(-1, RunEnrollDriver(&none));
  EXPECT_EQ(-1, RunEnrollDriver(nullptr));
}

TEST(EnrollDriver, NamesAreSanitisedAndCut) {
  FakeEnrol f;
  const std::string name = "a\tb\x7f" + std::string(200, 'n');
  f.settings = [&](int, EnrollSettings* s) { s->name = name; };
  f.result = [](int, std::string*) { return 0; };
  EXPECT_EQ(1, f.Run());
  EXPECT_EQ(1u, f.Count("as 'a b " + std::string(124, 'n') + "'..."));
  EXPECT_EQ(std::string(128, ' '), SanitizeLine(std::string(300, '\n'), 128));
}

TEST(EnrollDriver, LinkFailureReasons) {
  EXPECT_EQ("no reason given", LinkFailureReason(2, ""));
  EXPECT_EQ("the TLS handshake failed: certificate verify failed", LinkFailureReason(3, "certificate verify failed"));
  EXPECT_EQ("TLS handshake: alert", LinkFailureReason(3, "TLS handshake: alert"));
  EXPECT_EQ("an unknown time", FormatLocalTime(INT64_MAX));
}

}  // namespace
