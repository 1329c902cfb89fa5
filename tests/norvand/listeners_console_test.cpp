// The event listeners in a running norvand: a console run in a
// loopback-only namespace on the standard ports 514 and 162 with the journal
// source on a fixture folder prints the three started lines, and logger,
// snmptrap and the journal's entry become rows of events.db.
#include <stdlib.h>

#include <fstream>

#include "tests/norvand/console_poll_fixture.h"
#include "tests/telemetry/event_store_view.h"

namespace {

class ListenersConsoleTest : public nvtest::ConsolePollFixture {
 protected:
  std::string EventRows(const std::string& file, const std::string& sql) {
    // Every file of the store, read as one table.
    std::string out = Shell("/usr/bin/sqlite3 -batch '" + file + "' \"" + teltest::EventStoreViewScript(file) + sql +
                            "\" 2>/dev/null");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
};

TEST_F(ListenersConsoleTest, SyslogTrapsAndTheJournalBecomeRows) {
  const std::filesystem::path journal = home_.parent_path() / "journal";
  std::filesystem::create_directories(journal);
  {
    std::ofstream((journal.parent_path() / "entry.export").string())
        // A time of today: retention keeps it.
        << "__REALTIME_TIMESTAMP=" << static_cast<uint64_t>(time(nullptr)) * 1000000ull
        << "\n__MONOTONIC_TIMESTAMP=1000\n"
           "_BOOT_ID=0123456789abcdef0123456789abcdef\nMESSAGE=from the journal\nPRIORITY=3\n"
           "SYSLOG_IDENTIFIER=fixture\n_HOSTNAME=jhost\n\n";
  }
  ASSERT_EQ("", Shell("/lib/systemd/systemd-journal-remote -o '" + (journal / "a.journal").string() + "' '" +
                      (journal.parent_path() / "entry.export").string() + "' 2>&1 | grep -v 'Finishing after'"));
  setenv("NORVANE_JOURNAL_DIR", journal.c_str(), 1);
  WriteConfig([](CNVConfig& c) {
    c.qos_reflector_port = 0;
    c.sysloglistenport = 514;
    c.traplistenport = 162;
    c.wineventfromoldest = 1;
  });
  SeedDatabase();
  const std::string events = (home_ / "events.db").string();
  InNamespace([&] {
    Start({"-console"});
    ASSERT_TRUE(WaitForStdout("[receivers] winevent started")) << Stdout() << Log();
    EXPECT_NE(std::string::npos, Log().find("[winevent] subscribing to channel 'System'")) << Log();
    EXPECT_NE(std::string::npos, Stdout().find("[receivers] syslog started\n")) << Stdout();
    EXPECT_NE(std::string::npos, Stdout().find("[receivers] snmptrap started\n")) << Stdout();
    EXPECT_EQ("", Shell("logger --udp -n 127.0.0.1 -P 514 --rfc5424 -t cons-udp 'over udp' 2>&1"));
    EXPECT_EQ("", Shell("logger --tcp -n 127.0.0.1 -P 514 --rfc3164 -t cons-tcp 'over tcp' 2>&1"));
    EXPECT_EQ("", Shell("MIBS= snmptrap -v 2c -c public 127.0.0.1 '' 1.3.6.1.6.3.1.1.5.3 2>&1"));
    bool stored = false;
    for (int i = 0; i < 6000 && !stored; ++i) {
      stored = EventRows(events, "SELECT COUNT(*) FROM nv_event WHERE kind IN (1, 2, 3);") == "4";
      if (!stored) nvtest::SleepMs(20);
    }
    EXPECT_TRUE(stored) << EventRows(events, "SELECT * FROM nv_event;") << Log();
    kill(pid_, SIGINT);
    const int st = WaitExit();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  });
  unsetenv("NORVANE_JOURNAL_DIR");
  EXPECT_EQ("1|127.0.0.1|cons-tcp|over tcp\n1|127.0.0.1|cons-udp|over udp\n2|127.0.0.1|linkDown|SNMP trap linkDown\n"
            "3||fixture|from the journal",
            EventRows(events, "SELECT kind, COALESCE(source_ip,''), app, message FROM nv_event WHERE kind IN (1, 2, 3) "
                      "ORDER BY kind, app;"));
}

}  // namespace
