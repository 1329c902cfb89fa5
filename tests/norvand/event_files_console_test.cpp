// The event files of a running norvand hurt between runs, logger sending
// syslog over TCP while the service starts on them: an events file made
// immutable, then deleted, the events folder made immutable, then a file
// truncated. After each, the events API answers every line that was sent,
// less those of the deleted file and those of the truncated file's pages
// that no longer read, which a sentence naming the file accounts for; the
// events page shows that sentence. And the event files on a small file
// system of the run's own that fills up while lines arrive, then gets room
// back: the log, /api/events and the events page each count every line lost.
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "telemetry/event_store_files.h"
#include "tests/norvand/console_poll_fixture.h"
#include "tests/telemetry/event_loss_count.h"
#include "web/access/accounts/api_token.h"

namespace {

// Five runs of kLines each stay within the 500 rows one API answer lists.
constexpr int kLines = 80;

// chattr -i on the path when the scope ends, however it ends, so that the
// run's folder can be removed after a failure too.
struct ImmutableUntilEnd {
  ~ImmutableUntilEnd() {
    if (std::system(("chattr -i '" + path + "' 2>/dev/null").c_str()) != 0) {
    }
  }
  std::string path;
};

class EventFilesConsoleTest : public nvtest::ConsolePollFixture {
 protected:
  std::string Events() const { return (home_ / "events.db").string(); }

  // norvand -console started, its syslog listener up, a token for the API.
  void StartService() {
    // The last run's output is not this one's.
    std::filesystem::remove(dir_ / "stdout");
    Start({"-console"});
    ASSERT_TRUE(WaitForStdout("Successfully started Web interface")) << Stdout() << Log();
    ASSERT_TRUE(WaitForStdout("[receivers] syslog started")) << Stdout();
    if (token_.empty()) {
      int64_t uid = 0, atid = 0;
      CDBU::SelectFirstInt64(db_.get(), "SELECT MIN(uid) FROM nrvn_s_user", &uid);
      ASSERT_GT(uid, 0);
      ASSERT_EQ(0, CreateApiToken(db_.get(), "events", uid, false, 0, time(nullptr), &token_, &atid));
    }
  }

  void StopService() {
    kill(pid_, SIGINT);
    const int st = WaitExit();
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st << Log();
  }

  std::string Get(const std::string& path) {
    return Curl("-H 'Authorization: Bearer " + token_ + "' 'http://127.0.0.1:8080" + path + "'");
  }

  // The lines of the run's tag the events API lists.
  int Listed(const std::string& tag) {
    const std::string body = Get("/api/events?kind=1&limit=500");
    return static_cast<int>(Occurrences(body, "\"message\":\"" + tag + " "));
  }

  static size_t Occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  // Waits (two minutes at most) until the API lists want lines of the tag.
  bool WaitListed(const std::string& tag, int want) {
    for (int i = 0; i < 1200; ++i) {
      if (Listed(tag) >= want) return true;
      nvtest::SleepMs(100);
    }
    return false;
  }

  // kLines lines of the tag from logger over TCP, in bursts of 20 a little
  // apart (so that they go to more than one of the store's writers).
  void Send(const std::string& tag) {
    for (int burst = 0; burst < kLines / 20; ++burst) {
      const std::string file = (dir_ / ("lines-" + tag)).string();
      {
        std::ofstream out(file, std::ios::trunc);
        for (int i = 0; i < 20; ++i) out << tag << " " << burst * 20 + i << "\n";
      }
      EXPECT_EQ("", Shell("logger --tcp -n 127.0.0.1 -P 5514 --rfc5424 -t nvfiles -f '" + file + "' 2>&1"));
      nvtest::SleepMs(150);
    }
  }

  // The lines of every run so far the API lists.
  int ListedSoFar() {
    const std::string body = Get("/api/events?kind=1&limit=500");
    int n = 0;
    for (const char* tag : {"first", "second", "third", "fourth"})
      n += static_cast<int>(Occurrences(body, std::string("\"message\":\"") + tag + " "));
    return n;
  }

  // The lines of the tag in one file of the store, read directly.
  int InFile(const std::string& file, const std::string& tag) {
    const std::string out = Shell("/usr/bin/sqlite3 -batch '" + file + "' \"SELECT COUNT(*) FROM nv_event WHERE "
                                  "message LIKE '" + tag + " %';\" 2>&1");
    return std::atoi(out.c_str());
  }

  std::string token_;
};

TEST_F(EventFilesConsoleTest, AHurtEventFileOrFolderLosesNoLineWithoutASentenceNamingIt) {
  WriteConfig([](CNVConfig& c) {
    c.sysloglistenport = 5514;
    c.traplistenport = 0;
    c.qos_reflector_port = 0;
    c.wineventenable = 0;
  });
  SeedDatabase();
  {
    const std::string probe = (home_ / "immutable-probe").string();
    std::ofstream(probe) << "x";
    const std::string refused = Shell("chattr +i '" + probe + "' 2>&1");
    Shell("chattr -i '" + probe + "' 2>&1");
    if (!refused.empty()) GTEST_SKIP() << "chattr +i is refused here (" << refused << "): a file system with it";
  }
  const std::string hurt = EventStoreFolder(Events()) + "/events-1.db";
  InNamespace([&] {
    // A first run: every line sent is listed.
    ASSERT_NO_FATAL_FAILURE(StartService());
    Send("first");
    EXPECT_TRUE(WaitListed("first", kLines)) << Listed("first") << Log();
    ASSERT_NO_FATAL_FAILURE(StopService());
    ASSERT_TRUE(std::filesystem::exists(hurt)) << "a store of two files or more";

    // The file made immutable: the service starts on it with the sender
    // running, reads its lines and writes the new ones elsewhere.
    const ImmutableUntilEnd fileFlag{hurt};
    ASSERT_EQ("", Shell("chattr +i '" + hurt + "' 2>&1"));
    {
      ASSERT_NO_FATAL_FAILURE(StartService());
      std::thread sender([&] { Send("second"); });
      sender.join();
      EXPECT_TRUE(WaitListed("second", kLines)) << Listed("second") << Log();
      EXPECT_EQ(kLines, Listed("first")) << "the immutable file's lines are still listed";
      const std::string api = Get("/api/events?limit=1");
      EXPECT_NE(std::string::npos, api.find("\"store_notes\":[\"" + hurt + " takes no writes: it is read-only"))
          << api;
      const std::string page = Get("/events");
      EXPECT_NE(std::string::npos, page.find("Event files need attention.")) << page;
      EXPECT_NE(std::string::npos, page.find(hurt + " takes no writes: it is read-only (Operation not permitted)"))
          << page;
      EXPECT_NE(std::string::npos, Log().find("[eventstore] " + hurt + " takes no writes")) << Log();
      ASSERT_NO_FATAL_FAILURE(StopService());
      Shell("chattr -i '" + hurt + "' 2>&1");
      EXPECT_EQ(0, InFile(hurt, "second")) << "no new line went to it";
    }

    // The file deleted: what it held is gone, said with its name; every
    // line sent since is listed.
    const int gone = InFile(hurt, "first") + InFile(hurt, "second");
    ASSERT_TRUE(std::filesystem::remove(hurt));
    ASSERT_NO_FATAL_FAILURE(StartService());
    std::thread sender([&] { Send("third"); });
    sender.join();
    EXPECT_TRUE(WaitListed("third", kLines)) << Listed("third") << Log();
    EXPECT_EQ(2 * kLines - gone, Listed("first") + Listed("second"))
        << Shell("for f in '" + Events() + "' '" + EventStoreFolder(Events()) + "'/*.db*; do echo $f; /usr/bin/sqlite3 "
                 "\"$f\" \"SELECT substr(message, 1, instr(message, ' ')), COUNT(*) FROM nv_event GROUP BY 1\" "
                 "2>&1; done");
    const std::string page = Get("/events");
    EXPECT_NE(std::string::npos, page.find(hurt + " is missing: the events it held are gone from every answer"))
        << page;
    const int held = ListedSoFar();
    ASSERT_NO_FATAL_FAILURE(StopService());

    // The events folder made immutable: its files are read and take no
    // writes, every new line goes to events.db beside it.
    const std::string folder = EventStoreFolder(Events());
    const ImmutableUntilEnd folderFlag{folder};
    ASSERT_EQ("", Shell("chattr +i '" + folder + "' 2>&1"));
    int before = 0;
    {
      ASSERT_NO_FATAL_FAILURE(StartService());
      std::thread sender([&] { Send("fourth"); });
      sender.join();
      EXPECT_TRUE(WaitListed("fourth", kLines)) << Listed("fourth") << Log();
      EXPECT_EQ(held, ListedSoFar() - Listed("fourth")) << "the folder's files are still read";
      const std::string page = Get("/events");
      EXPECT_NE(std::string::npos, page.find(hurt + " takes no writes: its folder takes no new files")) << page;
      before = ListedSoFar();
      ASSERT_NO_FATAL_FAILURE(StopService());
      Shell("chattr -i '" + folder + "' 2>&1");
      EXPECT_EQ(0, InFile(hurt, "fourth")) << "no new line went to the folder";
    }

    // A file cut short (the one holding the most lines): kept aside under a
    // name the sentence gives, the rows of its pages that still read back
    // in a new file of its name, and the lines lost are those of the pages
    // cut off, no more.
    const char* const tags[] = {"first", "second", "third", "fourth"};
    std::string cut;
    int inCut = -1;
    for (const std::string& file : EventStoreFiles(Events())) {
      int n = 0;
      for (const char* tag : tags) n += InFile(file, tag);
      if (n > inCut) {
        cut = file;
        inCut = n;
      }
    }
    ASSERT_GT(inCut, 0);
    std::filesystem::resize_file(cut, std::filesystem::file_size(cut) * 6 / 10);
    ASSERT_NO_FATAL_FAILURE(StartService());
    std::thread fifth([&] { Send("fifth"); });
    fifth.join();
    EXPECT_TRUE(WaitListed("fifth", kLines)) << Listed("fifth") << Log();
    const int after = ListedSoFar();
    const std::string notes = Get("/events");
    const std::string said = cut + " is damaged (database disk image is malformed): it is kept aside as ";
    const size_t at = notes.find(said);
    ASSERT_NE(std::string::npos, at) << notes << Log();
    const size_t end = notes.find("; ", at + said.size());
    ASSERT_NE(std::string::npos, end) << notes;
    const std::string aside = notes.substr(at + said.size(), end - at - said.size());
    EXPECT_NE(std::string::npos, Log().find("[eventstore] " + said)) << Log();
    ASSERT_NO_FATAL_FAILURE(StopService());
    EXPECT_TRUE(std::filesystem::exists(aside)) << "kept, not deleted: " << aside;
    int back = 0;
    for (const char* tag : tags) back += InFile(cut, tag);
    EXPECT_LE(back, inCut);
    EXPECT_EQ(before - inCut + back, after) << "what reads is listed; what is gone is the cut pages' rows";
  });
}

// The "not_stored" count of /api/events' "lost", 0 without one.
int64_t NotStored(const std::string& api) {
  const std::string key = "\"lost\":{\"not_stored\":";
  const size_t at = api.find(key);
  return at == std::string::npos ? 0 : std::atoll(api.c_str() + at + key.size());
}

// "12,345".
std::string Grouped(int64_t n) {
  std::string digits = std::to_string(n);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<size_t>(at), ",");
  return digits;
}

TEST_F(EventFilesConsoleTest, AFullEventsVolumeLosesLinesThatTheLogAndThePageCountInFull) {
  // The series and the product database live off the small volume.
  dbPath_ = (dir_ / "mynv.db").string();
  WriteConfig([&](CNVConfig& c) {
    c.sysloglistenport = 5514;
    c.traplistenport = 0;
    c.qos_reflector_port = 0;
    c.wineventenable = 0;
    const std::string tsdb = (dir_ / "tsdb").string();
    c.tsdbdir.Assign(tsdb.data(), static_cast<int32_t>(tsdb.size()));
  });
  SeedDatabase();
  // The data home (with the event files) on a 32 MiB tmpfs of norvand's own
  // mount namespace, what the home holds copied onto it; its log folder the
  // home's own, so that the log is read here.
  std::filesystem::create_directories(home_ / "logs");
  std::filesystem::create_directories(dir_ / "seed");
  std::filesystem::create_directories(dir_ / "logs-view");
  const std::string home = home_.string(), seed = (dir_ / "seed").string(), logs = (dir_ / "logs-view").string();
  mountSetup_ = "cp -a '" + home + "/.' '" + seed + "/' && mount --bind '" + home + "/logs' '" + logs +
                "' && mount -t tmpfs -o size=32m,mode=$(stat -c %a '" + home + "') tmpfs '" + home + "' && cp -a '" +
                seed + "/.' '" + home + "/' && mount --bind '" + logs + "' '" + home + "/logs'";
  InNamespace([&] {
    ASSERT_NO_FATAL_FAILURE(StartService());
    Send("first");
    ASSERT_TRUE(WaitListed("first", kLines)) << Listed("first") << Log();
    // The volume filled: a file as large as it takes, written where norvand
    // sees its home.
    const std::string filler = "/proc/" + std::to_string(pid_) + "/root" + home + "/filler";
    {
      std::ofstream fill(filler, std::ios::binary);
      const std::string block(1 << 16, 'f');
      while (fill.write(block.data(), static_cast<std::streamsize>(block.size())) && fill.flush()) {
      }
    }
    ASSERT_TRUE(std::filesystem::exists(filler));
    Send("second");
    // Every line of the run is stored or counted lost.
    int64_t lost = 0;
    for (int i = 0; i < 1200; ++i) {
      lost = NotStored(Get("/api/events?limit=1"));
      if (Listed("second") + lost >= kLines) break;
      nvtest::SleepMs(100);
    }
    ASSERT_EQ(kLines, Listed("second") + lost) << Get("/api/events?limit=1") << Log();
    EXPECT_GT(lost, 0) << "the full volume took no line";
    // Room given back: every line after it is stored, and the log says so
    // with the count of the lines lost before.
    std::filesystem::remove(filler);
    Send("third");
    EXPECT_TRUE(WaitListed("third", kLines)) << Listed("third") << Log();
    EXPECT_TRUE(WaitForLog("[eventstore] writes succeed again (")) << Log();
    EXPECT_EQ(lost, teltest::CountedInLog(Log())) << Log();
    const std::string api = Get("/api/events?limit=1");
    EXPECT_EQ(lost, NotStored(api)) << api;
    EXPECT_NE(std::string::npos, api.find("\"reason\":\"database or disk is full\"")) << api;
    const std::string page = Get("/events");
    EXPECT_NE(std::string::npos, page.find("Event lines were lost.")) << page;
    EXPECT_NE(std::string::npos, page.find(Grouped(lost) + " received event line" + (lost == 1 ? " was" : "s were") +
                                           " not stored since the service started, "))
        << page;
    EXPECT_NE(std::string::npos, page.find(": the event files did not take them (database or disk is full).")) << page;
    ASSERT_NO_FATAL_FAILURE(StopService());
    // At the stop nothing is left unsaid, and the run's total is given.
    EXPECT_EQ(lost, teltest::CountedInLog(Log())) << Log();
    EXPECT_NE(std::string::npos, Log().find("[eventstore] at the stop (0" + std::string(CEventStore::kCountWords) +
                                            "): " + std::to_string(lost) + " event line(s) received in this run were "
                                            "not stored"))
        << Log();
  });
}

}  // namespace
