// The "script" collector against real programs: values, name-value lines,
// exit codes (a signal death as minus its number), failing commands and
// their first line of standard error, the latency, "%addr%" put inside
// words and refused addresses, the output cap, and the notes of a time-out
// with and without a poll-interval deadline and of a stop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <thread>

#include "collect/collect_context.h"
#include "collectors/net/host/host_collectors.h"
#include "platform/host/monotonic_clock.h"
#include "tests/collectors/net/collect_outcome.h"
#include "tests/collectors/net/peer_fixtures.h"

namespace {

CollectOutcome Script(const std::string& cfg, const std::string& address = "127.0.0.1", int timeoutMs = 20000) {
  return CollectWithNote(CollectScript, NetJob("script", address, cfg), timeoutMs);
}

std::vector<nv_reading_t> Readings(const std::string& cfg) {
  std::vector<nv_reading_t> out;
  int timeout = 20000;
  EXPECT_EQ(CollectScript(&timeout, NetJob("script", "127.0.0.1", cfg), &out), 0) << cfg;
  return out;
}

}  // namespace

TEST(ScriptCollector, ReadsTheOutputTheExitCodeOrTheTime) {
  const struct {
    const char* cfg;
    int rc;
    double value;
  } cases[] = {
      {"command=/bin/echo 42", 0, 42},
      {"command=/bin/sh -c 'echo took 35 ms >&2'", 0, 35},
      {"ignore_exit=1;command=/bin/sh -c 'echo 7; exit 1'", 0, 7},  // the exit code asked to play no part
      {"metric=exit_code;command=/bin/sh -c 'exit 3'", 0, 3},
      {"metric=exit_code;command=/bin/sh -c 'kill -SEGV $$'", 0, -11},
      {"metric=exit_code;command=cat", 0, 0},  // end of input at once
      {"command=/bin/sh -c 'echo no number'", -1, 0},
      {"command=/bin/sh -c 'echo \"5;6\"'", 0, 5},  // ';' belongs to the command
      {"metric=value", -1, 0},
      {"command=/nonexistent/tool", -1, 0},
      {"command=/bin/echo 'open", -1, 0},
  };
  for (const auto& c : cases) {
    const CollectOutcome o = Script(c.cfg);
    EXPECT_EQ(o.rc, c.rc) << c.cfg << ": " << o.note;
    if (c.rc == 0) {
      EXPECT_DOUBLE_EQ(o.value, c.value) << c.cfg;
    }
    if (c.rc != 0) {
      EXPECT_FALSE(o.note.empty()) << c.cfg;
    }
  }
  const CollectOutcome latency = Script("metric=latency;lines=1;command=/bin/sh -c 'sleep 0.2; echo a 1'");
  EXPECT_EQ(latency.rc, 0);
  EXPECT_GE(latency.value, 200.0);
  EXPECT_EQ(Script("command=/bin/echo 1", "", 1000).rc, 0);  // no "%addr%": the address is not looked at
  EXPECT_EQ(CollectWithNote(CollectScript, NetJob("file", "", "command=/bin/echo 1"), 1000).rc, -1);
}

// A command that exits non-zero or is ended by a signal is the sensor's
// failure, its first line of standard error the reason, whatever it printed;
// a sensor that ignores the exit code reads the output.
TEST(ScriptCollector, AFailingCommandFailsWithItsFirstLineOfStandardError) {
  const struct {
    const char* what;
    std::string cfg;
    std::string note;
  } cases[] = {
      {"a number, then exit 1", "command=/bin/sh -c 'echo 7; exit 1'",
       "The command exited with code 1 and wrote nothing to standard error."},
      {"a removed script", "command=/bin/sh -c '/nonexistent/check.sh'",
       "The command exited with code 127: /bin/sh: 1: /nonexistent/check.sh: not found"},
      {"blank lines before the error",
       "command=/bin/sh -c 'echo 5; echo >&2; echo \"  disk full \" >&2; echo more >&2; exit 2'",
       "The command exited with code 2: disk full"},
      {"lines mode", "lines=1;command=/bin/sh -c 'echo a 1; echo oops >&2; exit 4'",
       "The command exited with code 4: oops"},
      {"latency", "metric=latency;command=/bin/sh -c 'exit 9'",
       "The command exited with code 9 and wrote nothing to standard error."},
      {"a signal", "command=/bin/sh -c 'echo 3; kill -SEGV $$'",
       "The command was ended by signal 11 (Segmentation fault) and wrote nothing to standard error."},
      {"a control byte", "command=/bin/sh -c 'printf \"bad\\033[31m\\n\" >&2; exit 1'",
       "The command exited with code 1: bad?[31m"},
  };
  for (const auto& c : cases) {
    const CollectOutcome o = Script(c.cfg);
    EXPECT_EQ(-1, o.rc) << c.what;
    EXPECT_EQ(c.note, o.note) << c.what;
  }
  const CollectOutcome ignored = Script("ignore_exit=1;lines=1;command=/bin/sh -c 'echo a 1; echo oops >&2; exit 4'");
  EXPECT_EQ(0, ignored.rc) << ignored.note;
  const CollectOutcome exitCode = Script("metric=exit_code;command=/bin/sh -c 'echo oops >&2; exit 4'");
  EXPECT_EQ(0, exitCode.rc) << exitCode.note;
  EXPECT_DOUBLE_EQ(4, exitCode.value);
}

TEST(ScriptCollector, TurnsNameValueLinesIntoReadings) {
  const auto out = Readings("lines=1;command=/usr/bin/printf '# header\\n\\na 1\\nb\\t2.5\\nc x\\nd 4 5\\n'");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].instance, "a");
  EXPECT_EQ(out[0].label, "a");
  EXPECT_DOUBLE_EQ(out[0].value, 1);
  EXPECT_EQ(out[1].instance, "b");
  EXPECT_DOUBLE_EQ(out[1].value, 2.5);
  EXPECT_EQ(Readings("lines=1;command=/bin/sh -c 'i=0; while [ $i -lt 600 ]; do echo n$i $i; i=$((i+1)); done'").size(),
            512u);
  EXPECT_EQ(Script("lines=1;command=/bin/echo nothing").rc, -1);
}

TEST(ScriptCollector, PutsTheAddressInsideWordsAndRefusesOneThatCouldBeAnOption) {
  CScratchDir dir;
  const std::string marker = dir.Path() + "/ran";
  std::vector<nv_reading_t> twice;
  int timeout = 20000;
  ASSERT_EQ(CollectScript(&timeout, NetJob("script", "7", "command=/bin/echo x%addr%%addr%"), &twice), 0);
  ASSERT_EQ(twice.size(), 1u);
  EXPECT_DOUBLE_EQ(twice[0].value, 77.0);
  const std::string touch = "command=/usr/bin/touch " + marker + " %addr%";
  for (const char* address : {"-oProxyCommand=x", "a b", "a;b", "$(id)", "x\ny", ""}) {
    EXPECT_EQ(Script(touch, address).rc, -1) << address;
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << address << " ran the command";
  }
  for (const char* address : {"10.0.0.5", "::1", "fe80::1", "host-1.example.net"})
    EXPECT_TRUE(ScriptAddressAllowed(address)) << address;
  // The address is one part of its word, never a word of its own.
  const auto out = Readings("lines=1;command=/bin/sh -c 'echo \"$1\" 5' sh %addr%");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].instance, "127.0.0.1");
}

TEST(ScriptCollector, KeepsTheFirstPartOfALongOutput) {
  // 1 MiB of "7\n": the kept part is read, and the program is never blocked.
  const CollectOutcome o = Script("command=/bin/sh -c 'yes 7 | head -c 1048576'");
  EXPECT_EQ(o.rc, 0) << o.note;
  EXPECT_DOUBLE_EQ(o.value, 7);
  const auto lines = Readings("lines=1;command=/bin/sh -c 'yes \"n 1\" | head -c 1048576'");
  EXPECT_EQ(lines.size(), 512u);
}

TEST(ScriptCollector, StopsACommandAtItsOwnTimeOutWithoutAPollDeadline) {
  PublishCollectTimeout(0);
  const uint64_t start = MonotonicMs();
  const CollectOutcome o = Script("command=sleep 60", "127.0.0.1", 10000);
  const uint64_t took = MonotonicMs() - start;
  EXPECT_EQ(o.rc, -1);
  EXPECT_EQ(o.note, "The command did not finish within 10000 ms and was stopped");
  EXPECT_GE(took, 10000u);
}

TEST(ScriptCollector, StopsACommandAtThePollDeadline) {
  PublishCollectTimeout(0);
  BeginCollectContext(nullptr, CollectNowMs() + 4000, -1);
  ClearCollectNote();
  std::vector<nv_reading_t> out;
  int timeout = 10000;
  const int rc = CollectScript(&timeout, NetJob("script", "127.0.0.1", "command=sleep 60"), &out);
  CollectNote note;
  TakeCollectNote(&note);
  EndCollectContext();
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(note.code, CollectNote::kIntervalEnd);
  EXPECT_EQ(note.reason.rfind("The command did not finish within ", 0), 0u) << note.reason;
  EXPECT_NE(note.reason.find(" ms and was stopped (the time this sensor's poll interval allows)"), std::string::npos)
      << note.reason;
  // With a fixed collecttimeout (the engine's context then holds it) the
  // time-out is the sensor's own.
  PublishCollectTimeout(2000);
  timeout = 2000;
  BeginCollectContext(nullptr, CollectNowMs() + 60000, -1);
  ClearCollectNote();
  EXPECT_EQ(CollectScript(&timeout, NetJob("script", "127.0.0.1", "command=sleep 60"), &out), -1);
  TakeCollectNote(&note);
  EndCollectContext();
  PublishCollectTimeout(0);
  EXPECT_EQ(note.code, CollectNote::kFailed);
  EXPECT_EQ(note.reason, "The command did not finish within 2000 ms and was stopped");
}

TEST(ScriptCollector, EndsTheCommandWhenTheCollectionIsStopped) {
  volatile uint8_t stop = 0;
  BeginCollectContext(&stop, CollectNowMs() + 60000, -1);
  ClearCollectNote();
  std::thread stopper([&stop] {
    usleep(300000);
    stop = 1;
  });
  std::vector<nv_reading_t> out;
  int timeout = 60000;
  const int rc = CollectScript(&timeout, NetJob("script", "127.0.0.1", "command=sleep 60"), &out);
  stopper.join();
  CollectNote note;
  TakeCollectNote(&note);
  EndCollectContext();
  EXPECT_EQ(rc, -3);
  EXPECT_EQ(note.code, CollectNote::kFailed);
  EXPECT_EQ(note.reason, "Not finished: the command was stopped because the service is stopping");
}

TEST(ScriptCollector, EndsTheCommandsBackgroundChildWithTheRun) {
  CScratchDir dir;
  const std::string pidFile = dir.Path() + "/pid";
  const CollectOutcome o = Script("command=/bin/sh -c 'sleep 60 & echo $! > " + pidFile + "; echo 1'");
  EXPECT_EQ(o.rc, 0) << o.note;
  std::ifstream in(pidFile);
  long pid = 0;
  in >> pid;
  ASSERT_GT(pid, 1);
  EXPECT_TRUE(WaitUntil(
      [pid] {
        if (kill(static_cast<pid_t>(pid), 0) != 0) return true;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
      },
      5000));
}
