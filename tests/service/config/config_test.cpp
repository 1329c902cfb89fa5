// CNVConfig: reading and writing norvand.cnf, key conversions, sealed
// secrets, the refusal and failure rules of Save.
#include "service/config/config.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "tests/service/data_home_env.h"
#include "platform/files/file_replace.h"
#include "service/config/config_start.h"
#include "service/config/sealed_value.h"

namespace {

std::string Lines(std::initializer_list<const char*> lines) {
  std::string s;
  for (const char* l : lines) s += std::string(l) + "\x0F\r\n";
  return s;
}

class ConfigTest : public DataHomeEnvTest {
 protected:
  void SetUp() override {
    DataHomeEnvTest::SetUp();
    home_ = Root() + "/home";
    std::filesystem::create_directories(home_);
    cnf_ = home_ + "/norvand.cnf";
  }
  // Loads bytes written to norvand.cnf into config.
  void LoadBytes(CNVConfig* config, const std::string& bytes) {
    WriteFile(cnf_, bytes);
    config->path.Assign(cnf_.data(), static_cast<int32_t>(cnf_.size()));
    ASSERT_EQ(0, config->Load());
  }
  std::string home_, cnf_;
};

// A file in the writer's layout with settings away from their defaults; the
// dbpass is sealed under a key this process does not hold.
std::string FixtureFile(const std::string& sealed) {
  std::string dbpass = "dbpass = " + sealed;
  return Lines({"[dbinfo]", "dbtype = 2", "dbaddr = db.internal", "dbport = 3307", "dbuser = monitor", dbpass.c_str(),
                "dbname = nv", "dbpath = /srv/nv/mynv.db", "dbconfirmed = 1", "[wwwinfo]", "httpaddr = ",
                "httpport = 8080", "httpsport = 8443", "consoleurl = https://nv.internal/", "sslcertpath = /srv/c.pem",
                "sslcertsource = store", "sslkeypath = /srv/c.key", "sslstorespec = LocalMachine/My",
                "tsdbretentiondays = 0", "alertarchivedays = 31", "datadir = ", "tsdbdir = /srv/tsdb", "logmaxmb = 7",
                "httpisen = 1", "httpsaddr = 0.0.0.0", "httpsisen = 1", "chatboten = 0", "wwwsescookie = 1",
                "wwwsslcert = ", "wwwsslpkey = ", "[probeinfo]", "mode = central", "probename = edge probe  ",
                "centraladdr = ", "centralport = 8444", "enrollsecret = ", "enrollexpires = 1700000000",
                "probelistenport = 0", "spoolmb = 64", "offline_after_s = 180", "sysloglistenport = 0",
                "traplistenport = 162", "qos_reflector_port = 5088", "wineventenable = 1", "wineventchannels = ",
                "wineventxpath = ", "wineventfromoldest = 0", "eventalertfloor = -2", "eventnotifymaxperpass = 20",
                "eventalertmaxage = -5", "flowlistenport = 2056", "flowtopn = 50", "flowretentiondays = 7",
                "sflowlistenport = 6343", "flowadvertiseaddr = ", "pollworkers = 16", "pollbudget = 0",
                "collecttimeout = 5000", "crashrpturl = https://reports.internal/", "weblogtls = FULL", "[loginfo]",
                "logpath = /srv/nv/logs/a.log", "logison = 1", "logrollison = 1", "logrollbytes = 2097152",
                "logfmt = 0", "lognewfreq = 0", "logdbpath = /srv/nv/logs/a.db", "logdbison = 1", "logdbrollison = 1",
                "logdbrolldays = 60", "[mailsend]", "mailsendaddr = ", "mailsendport = 25", "mailsenduser = ",
                "mailsendpass = ", "mailsendprot = 0", "[runinfo]", "manualstart = 0", "showquickstart = 0",
                "relnseslimit = 43200", "relntimeout = 0", "askseslimit = 43200", "asktimeout = 0"});
}

TEST_F(ConfigTest, FixtureRoundTripsByteForByteWithItsBackup) {
  std::string sealed;
  ASSERT_TRUE(SealWithKey(std::string(32, 'q'), "db secret", &sealed));
  const std::string fixture = FixtureFile(sealed);
  CNVConfig config;
  LoadBytes(&config, fixture);
  EXPECT_EQ(kSecretDbpass, config.pendingSecrets);  // no key: kept sealed, written back unchanged
  EXPECT_EQ(1u, config.mode == 0 ? 1u : 0u);
  EXPECT_EQ(1, config.weblogtlsMode);
  EXPECT_EQ(kFlowGivenListenPort | kFlowGivenTopN | kFlowGivenRetention | kFlowGivenSflowPort | kFlowGivenAdvertise,
            config.flowGiven);

  ASSERT_EQ(0, config.Save()) << config.saveError << config.sealError;
  EXPECT_EQ(fixture, ReadFile(cnf_));
  EXPECT_EQ(fixture, ReadFile(cnf_ + ".bak"));
  // And once more: the backup is now a copy of what the first save wrote.
  ASSERT_EQ(0, config.Save());
  EXPECT_EQ(fixture, ReadFile(cnf_ + ".bak"));
}

TEST_F(ConfigTest, ReaderRulesForKeysCaseRepeatsAndNoise) {
  CNVConfig config;
  LoadBytes(&config, "dbuser\x0F" "DBPORT = 1\x0F" "dbport = 2\x0F" "\r\n  dbaddr: host  \x0F" "bogus = 1\x0F"
                     "[never closed\x0F" "dbname other = nv\x0F" "# dbtype = 3\x0F" "httpaddr =");
  EXPECT_EQ(2u, config.dbport);
  EXPECT_STREQ("host  ", config.dbaddr.CStr());
  EXPECT_STREQ("", config.dbuser.CStr());
  EXPECT_STREQ("nv", config.dbname.CStr());
  EXPECT_EQ(1u, config.dbtype);
  EXPECT_EQ(0, config.httpaddr.Length());
  EXPECT_EQ(5, config.keysRead);  // two dbport, dbaddr, dbname, httpaddr
}

// A file the service wrote, with lines retyped in an editor that ends them
// with a plain line end (LF or CR LF) and no 0x0F: every line keeps its own
// setting, and the lines after it are not swallowed into its value.
TEST_F(ConfigTest, HandTypedLinesEndTheirRecordsAtTheirLineEnds) {
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"one line retyped with CR LF", Lines({"[wwwinfo]", "httpport = 8080"}) + "consoleurl = https://nv/\r\n" +
                                          Lines({"httpsport = 9443", "logmaxmb = 7"})},
      {"one line retyped with LF", Lines({"[wwwinfo]", "httpport = 8080"}) + "consoleurl = https://nv/\n" +
                                       Lines({"httpsport = 9443", "logmaxmb = 7"})},
      {"the whole file typed, CR LF",
       "[wwwinfo]\r\nhttpport = 8080\r\n# a note\r\nconsoleurl = https://nv/\r\n"
       "\r\nhttpsport = 9443\r\nlogmaxmb = 7\r\n"},
      {"the whole file typed, LF, no last line end",
       "[wwwinfo]\nhttpport = 8080\nconsoleurl = https://nv/\n"
       "httpsport = 9443\nlogmaxmb = 7"},
      {"a typed line after the last written one",
       Lines({"[wwwinfo]", "httpport = 8080", "consoleurl = https://nv/", "httpsport = 9443"}) + "logmaxmb = 7\n"},
  };
  for (const Case& c : cases) {
    CNVConfig config;
    LoadBytes(&config, c.bytes);
    EXPECT_EQ(4, config.keysRead) << c.what;
    EXPECT_EQ(8080u, config.httpport) << c.what;
    EXPECT_STREQ("https://nv/", config.consoleurl.CStr()) << c.what;
    EXPECT_EQ(9443u, config.httpsport) << c.what;
    EXPECT_EQ(7u, config.logmaxmb) << c.what;
  }
}

// A value holding a line end (or 0x0F) would come back cut at it: Save
// refuses it with the key's name and leaves the file as it was.
TEST_F(ConfigTest, SaveRefusesAValueTheFileCannotHold) {
  const std::string before = Lines({"[wwwinfo]", "consoleurl = https://nv/"});
  for (const char* value : {"https://nv/\nhttpsport = 1", "https://nv/\x0F", "a\r\nb"}) {
    CNVConfig config;
    LoadBytes(&config, before);
    config.consoleurl.Assign(value, static_cast<int32_t>(strlen(value)));
    EXPECT_EQ(3, config.Save()) << value;
    EXPECT_NE(std::string::npos, config.saveError.find("the value of consoleurl holds a line break")) << value;
    EXPECT_EQ(before, ReadFile(cnf_)) << value;
  }
}

TEST_F(ConfigTest, NumberConversionsFollowTheCLibraryRules) {
  struct Case {
    const char* line;
    uint32_t CNVConfig::*member;
    uint32_t expected;
  } unsignedCases[] = {
      {"dbport = 99999999999", &CNVConfig::dbport, 4294967295u},
      {"dbport = -1", &CNVConfig::dbport, 4294967295u},
      {"dbport = -5", &CNVConfig::dbport, 4294967291u},
      {"dbport =  12abc", &CNVConfig::dbport, 12u},
      {"dbport = x", &CNVConfig::dbport, 0u},
      {"mode = PROBE", &CNVConfig::mode, 1u},
      {"mode = probe ", &CNVConfig::mode, 0u},
      {"sslcertsource = Store", &CNVConfig::sslcertsource, 1u},
  };
  for (const Case& c : unsignedCases) {
    CNVConfig config;
    LoadBytes(&config, c.line);
    EXPECT_EQ(c.expected, config.*c.member) << c.line;
  }
  CNVConfig s;
  LoadBytes(&s, Lines({"eventalertfloor = 99999999999", "eventnotifymaxperpass = -99999999999",
                       "eventalertmaxage = -77", "logmaxmb = 3"}));
  EXPECT_EQ(2147483647, s.eventalertfloor);
  EXPECT_EQ(-2147483647 - 1, s.eventnotifymaxperpass);
  EXPECT_EQ(-77, s.eventalertmaxage);
  EXPECT_EQ(1, s.logmaxmbGiven);
}

TEST_F(ConfigTest, RetentionDaysAcceptsOnlyPlainDigitsAndNotesTheRest) {
  struct Case {
    const char* value;
    uint32_t days;
    const char* note;
  } cases[] = {
      {"0", 0, "[retention] tsdbretentiondays=0: history is kept forever (set a number of days to purge)"},
      {" 30 ", 30, ""},
      {"30d", 90, "[retention] tsdbretentiondays '30d' is not a number of days; the default of 90 applies"},
      {"-5", 90, "[retention] tsdbretentiondays '-5' is not a number of days; the default of 90 applies"},
      {"", 90, "[retention] tsdbretentiondays '' is not a number of days; the default of 90 applies"},
      {"1234567890", 90, "[retention] tsdbretentiondays '1234567890' is not a number of days; the default of 90 applies"},
      {"abcdefghijklmnopqrstuvwxyz0123456789ABCD", 90,
       "[retention] tsdbretentiondays 'abcdefghijklmnopqrstuvwxyz012345...' is not a number of days; the default of 90 "
       "applies"},
      {"a\tb", 90, "[retention] tsdbretentiondays 'a?b' is not a number of days; the default of 90 applies"},
  };
  for (const Case& c : cases) {
    CNVConfig config;
    LoadBytes(&config, std::string("tsdbretentiondays = ") + c.value);
    EXPECT_EQ(c.days, config.tsdbretentiondays) << c.value;
    std::string note;
    EXPECT_EQ(c.note[0] ? 1 : 0, RetentionSettingNote(config, &note)) << c.value;
    EXPECT_EQ(c.note, note);
  }
}

TEST_F(ConfigTest, EnrollExpiresAndWebLogTlsSpecialForms) {
  struct Case {
    const char* value;
    int64_t expected;
  } cases[] = {{"1700000000", 1700000000}, {"1234567890123456789", 0}, {"12 3", 0}, {"+5", 0}, {" 42\t", 42}};
  for (const Case& c : cases) {
    CNVConfig config;
    LoadBytes(&config, std::string("enrollexpires = ") + c.value);
    EXPECT_EQ(c.expected, config.enrollexpires) << c.value;
  }
  struct Mode {
    const char* value;
    int mode;
    int unknown;
  } modes[] = {{"FULL", 1, 0}, {" o f f ", 2, 0}, {"Summary", 0, 0}, {"", 0, 0}, {"verbose", 0, 1}};
  for (const Mode& m : modes) {
    int unknown = 0;
    EXPECT_EQ(m.mode, ParseWebLogTlsMode(m.value, &unknown)) << m.value;
    EXPECT_EQ(m.unknown, unknown) << m.value;
  }
}

TEST_F(ConfigTest, WriterEmitsConditionalKeysOnlyWhenSet) {
  CNVConfig config;
  config.path.Assign(cnf_.data(), static_cast<int32_t>(cnf_.size()));
  config.mode = 1;
  config.pollbudget = -1;
  ASSERT_EQ(0, config.Save());
  std::string text = ReadFile(cnf_);
  EXPECT_FALSE(std::filesystem::exists(cnf_ + ".bak"));  // nothing to back up
  EXPECT_NE(std::string::npos, text.find("\x0F\r\nmode = probe\x0F\r\n"));
  for (const char* absent : {"pollbudget", "wmitimeout", "collecttimeout", "enrollexpires", "sslcertsource",
                             "sslkeypath", "sslpassword", "crashrpturl", "weblogtls", "wwwsslpkeypp"})
    EXPECT_EQ(std::string::npos, text.find(absent)) << absent;
  EXPECT_EQ(std::string::npos, text.find("snmpcommunity")) << "the default community is not written";
  EXPECT_NE(std::string::npos, text.find("\r\ndbpass = \x0F\r\n"));
  EXPECT_NE(std::string::npos, text.find("\r\nmailsendpass = \x0F\r\n"));
  EXPECT_EQ(0u, text.find("[dbinfo]\x0F\r\ndbtype = 1\x0F\r\n"));
  config.pollbudget = 0;
  ASSERT_EQ(0, config.Save());
  EXPECT_NE(std::string::npos, ReadFile(cnf_).find("\r\npollbudget = 0\x0F\r\n"));
}

TEST_F(ConfigTest, TheProbesSnmpCommunityIsPublicUntilSetAndWrittenOnlyWhenChanged) {
  CNVConfig fresh;
  EXPECT_STREQ("public", fresh.snmpcommunity.CStr());
  CNVConfig config;
  LoadBytes(&config, Lines({"[probeinfo]", "SnmpCommunity = site-Ro7"}));
  EXPECT_STREQ("site-Ro7", config.snmpcommunity.CStr());
  ASSERT_EQ(0, config.Save()) << config.saveError;
  EXPECT_NE(std::string::npos, ReadFile(cnf_).find("\r\nsnmpcommunity = site-Ro7\x0F\r\n"));
  CNVConfig unset;
  LoadBytes(&unset, Lines({"[probeinfo]", "pollworkers = 8"}));
  EXPECT_STREQ("public", unset.snmpcommunity.CStr());
  unset.snmpcommunity.Assign("public", 6);
  ASSERT_EQ(0, unset.Save()) << unset.saveError;
  EXPECT_EQ(std::string::npos, ReadFile(cnf_).find("snmpcommunity"));
}

TEST_F(ConfigTest, TrapCommunitiesAndCaptureInterfacesAreReadAndWrittenOnlyWhenSet) {
  const struct {
    const char* key;
    CStringBuffer CNVConfig::*field;
    const char* value;
  } keys[] = {
      {"trapcommunities", &CNVConfig::trapcommunities, "ops-Tr4p, lab"},
      {"captureinterfaces", &CNVConfig::captureinterfaces, "eth1, br-lan.10"},
  };
  for (const auto& k : keys) {
    SCOPED_TRACE(k.key);
    CNVConfig config;
    LoadBytes(&config, Lines({"[probeinfo]", "pollworkers = 8"}));
    EXPECT_EQ(0, (config.*k.field).Length());
    ASSERT_EQ(0, config.Save()) << config.saveError;
    EXPECT_EQ(std::string::npos, ReadFile(cnf_).find(k.key));
    CNVConfig set;
    const std::string line = std::string(k.key) + " = " + k.value;
    LoadBytes(&set, Lines({"[probeinfo]", line.c_str()}));
    EXPECT_STREQ(k.value, (set.*k.field).CStr());
    ASSERT_EQ(0, set.Save()) << set.saveError;
    EXPECT_NE(std::string::npos, ReadFile(cnf_).find("\r\n" + std::string(k.key) + " = " + k.value + "\x0F\r\n"));
  }
}

TEST_F(ConfigTest, PlainTextDbpassReadsAsUnusableAndIsSavedEmpty) {
  CNVConfig config;
  LoadBytes(&config, Lines({"dbpass = hunter2", "wwwsslpkeypp = old"}));
  EXPECT_EQ(0, config.dbpass.Length());
  EXPECT_EQ(static_cast<uint32_t>(kSecretDbpass), config.unusableSecrets);
  std::vector<std::string> notices = ConfigStartNotices(config);
  ASSERT_EQ(2u, notices.size());
  EXPECT_EQ("[conf] note: wwwsslpkeypp in norvand.cnf is a retired setting (an old private-key passphrase nothing "
            "used): it is ignored, and the control panel's next save drops the line",
            notices[0]);
  EXPECT_EQ("[conf] WARNING: dbpass in norvand.cnf could not be opened (it is not in the encrypted form): it is used "
            "as EMPTY -- enter it again in the control panel",
            notices[1]);
  ASSERT_EQ(0, config.Save());
  std::string text = ReadFile(cnf_);
  EXPECT_EQ(std::string::npos, text.find("hunter2"));
  EXPECT_NE(std::string::npos, text.find("\r\ndbpass = \x0F\r\n"));
}

TEST_F(ConfigTest, SealedSecretsOpenWithTheKeyAndReportOtherwise) {
  const std::string key(32, 'k');
  std::string sealed;
  ASSERT_TRUE(SealWithKey(key, "db pw", &sealed));
  const std::string file = Lines({("dbpass = " + sealed).c_str(), ("mailsendpass = " + sealed).c_str()});

  CNVConfig pending;
  LoadBytes(&pending, file);
  EXPECT_EQ(static_cast<uint32_t>(kSecretDbpass | kSecretMailsendpass), pending.pendingSecrets);
  EXPECT_EQ("[conf] WARNING: dbpass in norvand.cnf could not be opened (no credential key is loaded): it is used as "
            "EMPTY -- enter it again in the control panel",
            ConfigStartNotices(pending).at(0));

  CredentialKeySet(reinterpret_cast<const uint8_t*>(std::string(32, 'x').data()));
  CNVConfig other;
  LoadBytes(&other, file);
  EXPECT_EQ(static_cast<uint32_t>(kSecretDbpass | kSecretMailsendpass), other.unusableSecrets);
  EXPECT_EQ("[conf] WARNING: mailsendpass in norvand.cnf could not be opened with the credential key (it was sealed "
            "under another key, or altered): it is used as EMPTY -- enter it again in the control panel",
            ConfigStartNotices(other).at(1));

  CredentialKeySet(reinterpret_cast<const uint8_t*>(key.data()));
  CNVConfig opened;
  LoadBytes(&opened, file);
  EXPECT_EQ(0u, opened.pendingSecrets | opened.unusableSecrets);
  EXPECT_STREQ("db pw", opened.dbpass.CStr());
  EXPECT_TRUE(opened.StoredSecretMatches(kSecretDbpass, key));
  EXPECT_TRUE(ConfigStartNotices(opened).empty());
  EXPECT_TRUE(opened.ForgetOpenedSecret(kSecretDbpass));
  EXPECT_EQ(0, opened.dbpass.Length());
  EXPECT_EQ(static_cast<uint32_t>(kSecretDbpass), opened.pendingSecrets);
  opened.OpenSealedSecrets(false);
  EXPECT_STREQ("db pw", opened.dbpass.CStr());
}

TEST_F(ConfigTest, OpeningPendingSecretsAsksForTheKeyWithoutCreatingOne) {
  LoadTestKey(3);
  std::string sealed;
  ASSERT_TRUE(SealPayload("mail pw", &sealed));
  CredentialKeyWipe();
  CNVConfig config;
  LoadBytes(&config, "mailsendpass = " + sealed);
  EXPECT_EQ(static_cast<uint32_t>(kSecretMailsendpass), config.pendingSecrets);
  CredentialKeyInstallProvider(
      [](bool mayCreate, std::string*) {
        EXPECT_FALSE(mayCreate);
        LoadTestKey(3);
        return 0;
      },
      nullptr);
  EXPECT_EQ(0u, config.OpenSealedSecrets(true));
  EXPECT_STREQ("mail pw", config.mailsendpass.CStr());
}

TEST_F(ConfigTest, SaveSealsEnteredSecretsAndWritesEmptyWithoutAKey) {
  CNVConfig config;
  config.path.Assign(cnf_.data(), static_cast<int32_t>(cnf_.size()));
  const char* pw = "typed in";
  config.dbpass.Assign(pw, 8);
  EXPECT_EQ(1, config.Save());
  EXPECT_EQ("no credential key could be loaded or created: no credential key is loaded, and this program has no key "
            "file to load one from",
            config.sealError);
  EXPECT_EQ(std::string::npos, ReadFile(cnf_).find(pw));

  // With a key provider that loads a key on demand the value is sealed.
  CredentialKeyInstallProvider(
      [](bool mayCreate, std::string* reason) {
        EXPECT_TRUE(mayCreate);
        LoadTestKey(7);
        return 0;
      },
      nullptr);
  config.dbpass.Assign(pw, 8);
  ASSERT_EQ(0, config.Save()) << config.sealError;
  std::string text = ReadFile(cnf_);
  EXPECT_EQ(std::string::npos, text.find(pw));
  CNVConfig back;
  back.path.Assign(cnf_.data(), static_cast<int32_t>(cnf_.size()));
  ASSERT_EQ(0, back.Load());
  EXPECT_STREQ(pw, back.dbpass.CStr());
  EXPECT_TRUE(back.StoredSecretIsSealed(kSecretDbpass));
}

TEST_F(ConfigTest, SaveRefusesAFileItCouldNotRead) {
  const std::string original = Lines({"dbport = 1"});
  WriteFile(cnf_, original);
  CNVConfig config;
  config.path.Assign(cnf_.data(), static_cast<int32_t>(cnf_.size()));
  config.readError = EIO;
  EXPECT_EQ(3, config.Save());
  EXPECT_EQ(cnf_ + " was not saved: the last read of it failed (error 5), so the settings shown are not the file's -- "
                   "make the file readable, then close and reopen the control panel",
            config.saveError);
  EXPECT_EQ(original, ReadFile(cnf_));

  // A path that exists but cannot be opened (a link loop) is never written.
  std::filesystem::remove(cnf_);
  std::filesystem::create_symlink(cnf_, cnf_);
  CNVConfig loop;
  loop.path.Assign(cnf_.data(), static_cast<int32_t>(cnf_.size()));
  EXPECT_EQ(-1, loop.Load());
  EXPECT_EQ(static_cast<uint32_t>(ELOOP), loop.readError);
  loop.readError = 0;
  EXPECT_EQ(3, loop.Save());
  EXPECT_NE(std::string::npos, loop.saveError.find(" was not saved: it exists but cannot be read (error " +
                                                   std::to_string(ELOOP) + ")"));
  EXPECT_TRUE(std::filesystem::is_symlink(cnf_));
}

long FailAfterFirstWrite(int fd, const void* data, size_t n) {
  static int calls = 0;
  if (++calls % 2 == 0) {
    errno = ENOSPC;
    return -1;
  }
  return static_cast<long>(write(fd, data, n < 100 ? n : 100));
}

TEST_F(ConfigTest, FailedWriteLeavesTheOldFileAndSaysSo) {
  const std::string original = Lines({"dbport = 1", "dbname = old"});
  CNVConfig config;
  LoadBytes(&config, original);
  config.dbname.Assign("new", 3);
  FileReplaceSetWriteHook(FailAfterFirstWrite);
  int rc = config.Save();
  FileReplaceSetWriteHook(nullptr);
  EXPECT_EQ(1, rc);
  EXPECT_NE(std::string::npos, config.saveError.find(" was not saved: "));
  EXPECT_NE(std::string::npos, config.saveError.find("(error 28, "));
  EXPECT_NE(std::string::npos, config.saveError.find("the file is left as it was"));
  EXPECT_EQ(original, ReadFile(cnf_));
  for (const auto& e : std::filesystem::directory_iterator(home_))
    EXPECT_EQ(std::string::npos, e.path().filename().string().find(".new")) << e.path();
}

TEST_F(ConfigTest, FullVolumeLeavesTheOldFile) {
  if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "needs root and a private mount namespace";
  if (mount("tmpfs", home_.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) GTEST_SKIP() << "tmpfs not permitted";
  const std::string original = Lines({"dbport = 1", "dbname = old"});
  CNVConfig config;
  LoadBytes(&config, original);
  {
    std::ofstream fill(home_ + "/filler", std::ios::binary);
    std::string block(4096, 'f');
    while (fill.write(block.data(), block.size())) {
    }
  }
  config.dbname.Assign("new", 3);
  EXPECT_EQ(1, config.Save());
  EXPECT_NE(std::string::npos, config.saveError.find("the file is left as it was")) << config.saveError;
  EXPECT_NE(std::string::npos, config.saveError.find("(error 28, ")) << config.saveError;
  EXPECT_EQ(original, ReadFile(cnf_));
  umount2(home_.c_str(), MNT_DETACH);
}

}  // namespace

namespace {

class ConfigDbTlsTest : public ConfigTest {};

TEST_F(ConfigDbTlsTest, DatabaseTlsAndEncryptionKeysAreWrittenOnlyAwayFromTheirDefaultsAndReadBack) {
  CNVConfig config;
  config.path.Assign(cnf_.data(), static_cast<int32_t>(cnf_.size()));
  ASSERT_EQ(0, config.Save()) << config.saveError;
  EXPECT_EQ(std::string::npos, ReadFile(cnf_).find("dbtls"));  // the defaults leave the file as it was
  EXPECT_EQ(std::string::npos, ReadFile(cnf_).find("dbencrypt"));

  config.dbtls = 1;
  config.dbtlsca.Assign("/srv/ca.pem", 11);
  config.dbtlsverify = 0;
  config.dbencrypt = 1;
  ASSERT_EQ(0, config.Save()) << config.saveError;
  const std::string text = ReadFile(cnf_);
  EXPECT_NE(std::string::npos, text.find("dbconfirmed = 0\x0F\r\ndbtls = 1\x0F\r\ndbtlsca = /srv/ca.pem\x0F\r\n"
                                         "dbtlsverify = 0\x0F\r\ndbencrypt = 1\x0F\r\n[wwwinfo]"))
      << text;
  CNVConfig back;
  back.path.Assign(cnf_.data(), static_cast<int32_t>(cnf_.size()));
  ASSERT_EQ(0, back.Load());
  EXPECT_EQ(1u, back.dbtls);
  EXPECT_STREQ("/srv/ca.pem", back.dbtlsca.CStr());
  EXPECT_EQ(0u, back.dbtlsverify);
  EXPECT_EQ(1u, back.dbencrypt);
}

}  // namespace
