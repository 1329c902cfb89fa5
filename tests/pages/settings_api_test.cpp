// The settings page and its APIs over a real console server, on SQLite and
// MariaDB: the page by tier (senior blocks, audit rows, escaping), the
// notification channels (the save rules as a table, the keep rules, the
// sealed password, removal, test sends to aiosmtpd, a webhook receiver and
// programs in the data home's notify-programs folder), the API tokens
// (secret shown once and working as a bearer, owner-only list and revoke,
// expiry, token-made requests refused) and the device types (counts,
// params with thresholds and categories, add twice, a refused second delete
// rolled back, the threshold form's checks); a list that cannot be read
// answers 503 with its reason, never an empty list.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "pages/settings/api_tokens_api.h"
#include "pages/settings/channel_config.h"
#include "pages/settings/device_types_api.h"
#include "pages/settings/settings_page.h"
#include "collect/settings/settings_text.h"
#include "service/config/sealed_value.h"
#include "service/config/sealed_value_key.h"
#include "storage/audit_log_write.h"
#include "tests/peers/smtp_sink.h"
#include "tests/storage/db_test_peer.h"
#include "tests/alerts/delivery/webhook_receiver.h"
#include "tests/pages/console_pages_fixture.h"

namespace fs = std::filesystem;

namespace {

// A port of 127.0.0.1 where nothing listens (bound and released).
int SettingsClosedPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  const bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  close(s);
  return ok ? ntohs(a.sin_port) : 9;
}

std::string Enc(const std::string& s) {
  std::string out;
  char buf[4];
  for (unsigned char c : s) {
    if (isalnum(c) || c == '.' || c == '-' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else {
      snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class SettingsApi : public pagestest::ConsolePages {
 protected:
  void SetUp() override {
    uint8_t key[kCredentialKeyBytes];
    memset(key, 0x5a, sizeof key);
    CredentialKeySet(key);
    ConsolePages::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    home_ = (fs::temp_directory_path() / ("nv-settings-" + std::to_string(getpid()) + "-" +
                                          std::to_string(reinterpret_cast<uintptr_t>(this))))
                .string();
    fs::create_directories(home_ + "/notify-programs");
    routes_.dataHome = home_;
    discovery_.SetRouteContext(routes_);
    senior_ = SignIn("senior");
    mid_ = SignIn("mid");
  }
  void TearDown() override {
    ConsolePages::TearDown();
    if (!home_.empty()) fs::remove_all(home_);
    CredentialKeyWipe();
  }
  std::string Program(const std::string& name, const std::string& body) {
    const std::string path = home_ + "/notify-programs/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
    return path;
  }
  int64_t Audits(const std::string& action) {
    return Db().Scalar("SELECT COUNT(*) FROM nrvn_s_audit_log WHERE action='" + action + "'");
  }
  std::string SignInAs(const std::string& user) {
    nv_http_reply_t r = HttpPost(port_, "/api/login", "application/x-www-form-urlencoded",
                                 "username=" + Enc(user) + "&password=pw");
    EXPECT_EQ(200, r.status) << r.body;
    std::string cookie = r.HeaderValue("Set-Cookie");
    return cookie.substr(0, cookie.find(';'));
  }
  nv_http_reply_t Save(const std::string& form) { return Post("/api/notify/channel/save", senior_, form); }
  int64_t SavedId(const nv_http_reply_t& r) {
    std::smatch m;
    if (!std::regex_search(r.body, m, std::regex("\"ncid\":(\\d+)"))) return 0;
    return std::stoll(m[1]);
  }

  std::string home_;
  std::string senior_, mid_;
};

TEST_P(SettingsApi, ThePageShowsEachTierItsSections) {
  Db().Run("UPDATE nrvn_s_user SET username='a<&b' WHERE username='senior-user'");
  const std::string senior = SignInAs("a<&b");
  AuditLogWrite(Db().Db(), "settings.save", 1, "setting", "x", "a row of the trail", 100);

  const nv_http_reply_t mine = Get("/settings", senior);
  ASSERT_EQ(200, mine.status);
  EXPECT_TRUE(Has(mine.body, "a row of the trail"));
  EXPECT_TRUE(Has(mine.body, "id=\"st-notif\""));
  EXPECT_TRUE(Has(mine.body, "data-dlg=\"token\""));
  EXPECT_TRUE(Has(mine.body, "a&lt;&amp;b"));
  EXPECT_FALSE(Has(mine.body, "a<&b"));
  EXPECT_TRUE(Has(mine.body, "data-nv-tier=\"senior\""));
  EXPECT_FALSE(Has(mine.body, "SENIOR_ONLY"));
  EXPECT_FALSE(Has(mine.body, "{{"));

  const nv_http_reply_t mid = Get("/settings", mid_);
  ASSERT_EQ(200, mid.status);
  EXPECT_FALSE(Has(mid.body, "a row of the trail"));
  for (const char* id : {"st-creds", "st-notif", "st-tokens", "st-tls", "st-audit", "st-probes"}) {
    EXPECT_FALSE(Has(mid.body, std::string("id=\"") + id + "\"")) << id;
  }
  EXPECT_TRUE(Has(mid.body, "id=\"st-types\""));
  EXPECT_TRUE(Has(mid.body, "id=\"st-maint\""));
  EXPECT_FALSE(Has(mid.body, "SENIOR_ONLY"));
  EXPECT_FALSE(Has(mid.body, "data-dlg=\"channel\""));

  const nv_http_reply_t junior = Get("/settings", SignIn("junior"));
  EXPECT_EQ(403, junior.status);
  EXPECT_TRUE(Has(junior.body, "<code>mid</code>")) << junior.body;

  // An empty user name shows "operator".
  Db().Run("UPDATE nrvn_s_user SET username='' WHERE username='mid-user'");
  EXPECT_TRUE(Has(Get("/settings", mid_).body, "<div class=\"nv-user\">operator</div>"));
}

TEST(SettingsPageText, SeniorBlocksAndAnUnclosedMarker) {
  EXPECT_EQ("a b c", ApplySeniorBlocks("a <!--{{SENIOR_ONLY_BEGIN}}-->b<!--{{SENIOR_ONLY_END}}--> c", true));
  EXPECT_EQ("a  c", ApplySeniorBlocks("a <!--{{SENIOR_ONLY_BEGIN}}-->b<!--{{SENIOR_ONLY_END}}--> c", false));
  EXPECT_EQ("a ", ApplySeniorBlocks("a <!--{{SENIOR_ONLY_BEGIN}}-->b c", true));
  EXPECT_EQ("a b", ApplySeniorBlocks("a <!--{{SENIOR_ONLY_END}}-->b", false));
}

TEST_P(SettingsApi, ChannelSavesFollowTheirRules) {
  const std::string longName(256, 'n');
  struct nv_case_t {
    std::string form;
    std::string answerHas;
  } refusals[] = {
      {"ntype=sms&name=x", "\"error\":\"bad_type\""},
      {"ntype=email&name=" + longName + "x&cfg_to=a%40b", "\"field\":\"channel name\""},
      {"ntype=email&schedule=" + std::string(129, 's') + "&cfg_to=a%40b", "\"field\":\"notification schedule\""},
      {"ntype=email&cfg_to=a%40b%3Bc", "The send-to address cannot contain a semicolon or a line break."},
      {"ntype=webhook&cfg_url=http%3A%2F%2Fx%0A", "The webhook URL cannot contain a semicolon"},
      {"ntype=email&cfg_to=a%40b&cfg_smtp_timeout=4", "The SMTP timeout must be a whole number"},
      {"ntype=email&cfg_smtp_host=h", "Email needs a recipient address."},
      {"ntype=webhook", "Webhook needs a URL."},
      {"ntype=exec", "Script needs a program path."},
      {"ntype=exec&cfg_exec_path=%2Fbin%2Ftrue", "notify-programs"},
      // What the delivery would refuse at every alert, in its own words.
      {"ntype=email&cfg_to=not%20an%20address&cfg_smtp_host=h",
       "\"message\":\"The recipient \\\"not an address\\\" is no mail address: write it as name@domain (several "
       "separated by commas).\""},
      {"ntype=email&cfg_to=ops%40example.com%2C%20%3Cx%3E&cfg_smtp_host=h", "The recipient \\\"<x>\\\" is no mail"},
      {"ntype=email&cfg_to=ops%40example.com&cfg_smtp_host=h&cfg_smtp_port=70000",
       "\"message\":\"The SMTP port must be a whole number from 1 to 65535.\""},
      {"ntype=email&cfg_to=ops%40example.com&cfg_smtp_host=h&cfg_smtp_port=2x5", "The SMTP port must be"},
      {"ntype=email&cfg_to=ops%40example.com", "Email needs the SMTP server's address."},
      {"ntype=webhook&cfg_url=ftp%3A%2F%2Fx", "The webhook URL must begin with http:// or https://"},
      {"ntype=webhook&cfg_url=http%3A%2F%2Fh%3A70000%2Fin", "The port in the webhook URL must be a whole number"},
      {"ntype=webhook&cfg_url=https%3A%2F%2Ftoken%40h%2Fin", "cannot carry a user name or password"},
      {"ntype=webhook&cfg_url=http%3A%2F%2F%2Fin", "The webhook URL names no host."},
  };
  for (const nv_case_t& c : refusals) {
    const nv_http_reply_t r = Save(c.form);
    EXPECT_EQ(200, r.status);
    EXPECT_TRUE(Has(r.body, "\"ok\":false")) << c.form << " " << r.body;
    EXPECT_TRUE(Has(r.body, c.answerHas)) << c.form << " " << r.body;
  }
  EXPECT_EQ(0, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_notification_channel"));
  EXPECT_EQ(0, Audits("notifychannel.save"));

  // Clamps, the did= prefix, a name of exactly 256 units.
  nv_http_reply_t r = Save("ntype=email&name=" + longName + "&cfg_to=ops%40example.com&cfg_smtp_host=mx&cfg_smtp_pass=s3cret"
                           "&repeat_min=99999&escalate_after=-5&digest_min=2000&device_filter=12&min_severity=loud"
                           "&enabled=true&cfg_encrypt=ssl&cfg_auth=cram");
  ASSERT_TRUE(Has(r.body, "\"ok\":true")) << r.body;
  const int64_t mail = SavedId(r);
  const std::string sealedRow = Db().Text("SELECT nconfig FROM nrvn_s_notification_channel WHERE ncid=" + std::to_string(mail));
  EXPECT_FALSE(Has(sealedRow, "s3cret")) << sealedRow;
  EXPECT_TRUE(IsSealedText(SettingGet(sealedRow, "smtp_pass", ""))) << sealedRow;
  EXPECT_FALSE(Has(sealedRow, "encrypt=")) << sealedRow;
  EXPECT_FALSE(Has(sealedRow, "auth=")) << sealedRow;
  EXPECT_EQ("did=12", Db().Text("SELECT device_filter FROM nrvn_s_notification_rule"));
  EXPECT_EQ(44640, Db().Scalar("SELECT repeat_min FROM nrvn_s_notification_rule"));
  EXPECT_EQ(0, Db().Scalar("SELECT escalate_after FROM nrvn_s_notification_rule"));
  EXPECT_EQ(1440, Db().Scalar("SELECT digest_min FROM nrvn_s_notification_channel"));
  EXPECT_EQ("warning", Db().Text("SELECT min_severity FROM nrvn_s_notification_rule"));

  // The list masks the secret.
  const nv_http_reply_t list = Get("/api/notify/channels", senior_);
  EXPECT_TRUE(Has(list.body, "\"has_smtp_pass\":true")) << list.body;
  EXPECT_FALSE(Has(list.body, "s3cret"));
  EXPECT_FALSE(Has(list.body, "NVE1"));
  EXPECT_TRUE(Has(list.body, "\"device_filter\":\"did=12\""));

  // Keep rules: blank password, same server; blank port against 25 keeps it,
  // 587 does not; a changed server asks to re-enter it.
  const std::string id = std::to_string(mail);
  const std::string stored = SettingGet(sealedRow, "smtp_pass", "");
  r = Save("ncid=" + id + "&ntype=email&name=m&cfg_to=other%40example.com&cfg_smtp_host=mx&device_filter=did%3D7&fallback_ncid=" + id);
  ASSERT_TRUE(Has(r.body, "\"ok\":true")) << r.body;
  std::string row = Db().Text("SELECT nconfig FROM nrvn_s_notification_channel WHERE ncid=" + id);
  EXPECT_EQ(stored, SettingGet(row, "smtp_pass", ""));
  EXPECT_EQ("other@example.com", SettingGet(row, "to", ""));
  EXPECT_EQ(0, Db().Scalar("SELECT fallback_ncid FROM nrvn_s_notification_channel WHERE ncid=" + id));
  EXPECT_EQ(1, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_notification_rule WHERE ncid=" + id));
  EXPECT_EQ("did=7", Db().Text("SELECT device_filter FROM nrvn_s_notification_rule"));
  r = Save("ncid=" + id + "&ntype=email&cfg_to=a%40b&cfg_smtp_host=mx&cfg_smtp_port=25&device_filter=12a");
  ASSERT_TRUE(Has(r.body, "\"ok\":true")) << r.body;
  EXPECT_EQ(stored, SettingGet(Db().Text("SELECT nconfig FROM nrvn_s_notification_channel"), "smtp_pass", ""));
  EXPECT_EQ("12a", Db().Text("SELECT device_filter FROM nrvn_s_notification_rule"));
  for (const char* change : {"cfg_smtp_host=mx&cfg_smtp_port=587", "cfg_smtp_host=other", "cfg_smtp_host=mx&cfg_encrypt=tls"}) {
    r = Save("ncid=" + id + "&ntype=email&cfg_to=a%40b&" + change);
    EXPECT_TRUE(Has(r.body, "Re-enter the SMTP password \\u2014 the server, port, username or encryption changed."))
        << change << r.body;
  }
  EXPECT_EQ("mx", SettingGet(Db().Text("SELECT nconfig FROM nrvn_s_notification_channel"), "smtp_host", ""));

  // A webhook keeps its stored URL; a new one without a URL is refused.
  r = Save("ntype=webhook&name=hook&cfg_url=http%3A%2F%2F127.0.0.1%3A9%2Fin");
  const std::string hook = std::to_string(SavedId(r));
  r = Save("ncid=" + hook + "&ntype=webhook&name=hook2");
  ASSERT_TRUE(Has(r.body, "\"ok\":true")) << r.body;
  EXPECT_EQ("url=http://127.0.0.1:9/in", Db().Text("SELECT nconfig FROM nrvn_s_notification_channel WHERE ncid=" + hook));
  // Saved again unchanged: MariaDB counts no changed row, and that is no failure.
  r = Save("ncid=" + hook + "&ntype=webhook&name=hook2");
  ASSERT_TRUE(Has(r.body, "\"ok\":true")) << r.body;
  // A vanished channel is not recreated.
  r = Save("ncid=999999&ntype=webhook&cfg_url=http%3A%2F%2Fx");
  EXPECT_TRUE(Has(r.body, "\"error\":\"unknown_ncid\"")) << r.body;
  EXPECT_EQ(6, Audits("notifychannel.save"));

  // Remove: 0 and below refused, a missing id succeeds with an audit row.
  EXPECT_TRUE(Has(Post("/api/notify/channel/remove", senior_, "ncid=0").body, "bad_ncid"));
  EXPECT_TRUE(Has(Post("/api/notify/channel/remove", senior_, "ncid=-3").body, "bad_ncid"));
  EXPECT_TRUE(Has(Post("/api/notify/channel/remove", senior_, "ncid=424242").body, "{\"ok\":true}"));
  Db().Insert("INSERT INTO nrvn_s_notification_last (aid, ncid, last_at) VALUES (5, " + id + ", 100), (5, " + hook +
              ", 100)");
  EXPECT_TRUE(Has(Post("/api/notify/channel/remove", senior_, "ncid=" + id).body, "{\"ok\":true}"));
  EXPECT_EQ(0, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_notification_rule WHERE ncid=" + id));
  // The channel's latest notices go with its log; another channel's stay.
  EXPECT_EQ(hook, Db().Text("SELECT ncid FROM nrvn_s_notification_last"));
  EXPECT_EQ(2, Audits("notifychannel.delete"));
  // A channel without a rule lists the defaults.
  Db().Insert("INSERT INTO nrvn_s_notification_channel (ntype, ncname, nconfig, enabled) VALUES ('exec', 'bare', "
              "'path=/x;', 0)");
  const nv_http_reply_t bare = Get("/api/notify/channels", senior_);
  EXPECT_TRUE(Has(bare.body, "\"name\":\"bare\",\"enabled\":false,\"min_severity\":\"warning\",\"device_filter\":\"\","
                             "\"repeat_min\":0,\"escalate_after\":0,\"escalate_ncid\":0,\"schedule\":\"\",\"digest_min\":0,"
                             "\"fallback_ncid\":0,\"cfg\":{\"has_exec\":true,\"timeout_s\":\"\"}"))
      << bare.body;
  EXPECT_FALSE(Has(bare.body, "/x"));
  // The channels need a senior.
  EXPECT_EQ(403, Get("/api/notify/channels", mid_).status);
}

TEST_P(SettingsApi, TestSendsReachTheirPeers) {
  smtptest::CSmtpSink sink;
  ASSERT_TRUE(sink.Start({}));
  const std::string port = std::to_string(sink.Port());
  nv_http_reply_t r = Post("/api/notify/channel/test", senior_,
                           "ntype=email&cfg_to=ops%40example.com&cfg_smtp_host=127.0.0.1&cfg_smtp_port=" + port);
  EXPECT_TRUE(Has(r.body, "\"ok\":true")) << r.body;
  std::vector<std::string> mails = sink.Messages();
  ASSERT_EQ(1u, mails.size());
  EXPECT_TRUE(Has(mails[0], "Subject: [Norvane]")) << mails[0];
  EXPECT_TRUE(Has(mails[0], "This is a test from Norvane notification settings.")) << mails[0];

  webhooktest::CWebhookReceiver* hook = webhooktest::CWebhookReceiver::Shared("");
  ASSERT_NE(nullptr, hook);
  r = Save("ntype=webhook&name=hook&cfg_url=" + Enc("http://127.0.0.1:" + std::to_string(hook->Port()) + "/hook"));
  const std::string hid = std::to_string(SavedId(r));
  r = Post("/api/notify/channel/test", senior_, "ncid=" + hid);
  EXPECT_TRUE(Has(r.body, "\"ok\":true")) << r.body;
  ASSERT_EQ(1u, hook->Controller().Posts().size());
  EXPECT_TRUE(Has(hook->Controller().Posts()[0].body, "notification")) << hook->Controller().Posts()[0].body;
  // A webhook where nothing listens: the answer says so, as the page shows
  // it after "Test failed: ", without the url's path that holds its token.
  const std::string closed = std::to_string(SettingsClosedPort());
  r = Post("/api/notify/channel/test", senior_,
           "ntype=webhook&cfg_url=" + Enc("http://127.0.0.1:" + closed + "/hooks/t0ken"));
  EXPECT_EQ("{\"ok\":false,\"detail\":\"Refused: the webhook at 127.0.0.1 (TCP port " + closed +
                ") refused the connection; nothing listens on that port\"}",
            r.body);

  const std::string got = home_ + "/got.txt";
  const std::string writer = Program("write.sh", "cat > '" + got + "'");
  r = Post("/api/notify/channel/test", senior_, "ntype=exec&cfg_exec_path=" + Enc(writer));
  EXPECT_TRUE(Has(r.body, "\"ok\":true")) << r.body;
  std::ifstream in(got);
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(Has(body, "This is a test from Norvane notification settings.")) << body;

  const std::string failing = Program("fail.sh", "exit 1");
  r = Post("/api/notify/channel/test", senior_, "ntype=exec&cfg_exec_path=" + Enc(failing));
  EXPECT_TRUE(Has(r.body, "\"ok\":false")) << r.body;
  EXPECT_TRUE(Has(r.body, "exit")) << r.body;
  EXPECT_EQ(2, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_audit_log WHERE action='notify.test' AND detail LIKE "
                           "'% -- delivery failed'"));

  // Outside the folder, or through a link that leaves it: refused, not run.
  fs::create_symlink("/bin/true", home_ + "/notify-programs/link");
  for (const std::string& path : {std::string("/bin/true"), home_ + "/notify-programs/link",
                                  home_ + "/notify-programs/../got.txt", home_ + "/notify-programs/missing"}) {
    r = Post("/api/notify/channel/test", senior_, "ntype=exec&cfg_exec_path=" + Enc(path));
    EXPECT_TRUE(Has(r.body, "\"ok\":false")) << path << r.body;
    EXPECT_TRUE(Has(r.body, "notify-programs")) << path << r.body;
  }
  // Each test send wrote one audit row; the refusals none.
  EXPECT_EQ(5, Audits("notify.test"));
  EXPECT_EQ(1, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_audit_log WHERE action='notify.test' AND detail='ran a test "
                           "notification through a webhook channel (channel " + hid + ")'"));
  EXPECT_TRUE(Has(Post("/api/notify/channel/test", senior_, "ncid=777").body, "unknown_ncid"));
}

TEST_P(SettingsApi, TokensAreTheCallersAndMadeOnlyFromASession) {
  EXPECT_EQ(0, TokenExpiresAt(1000, 0));
  EXPECT_EQ(0, TokenExpiresAt(1000, -4));
  EXPECT_EQ(1000 + 2592000, TokenExpiresAt(1000, 30));
  EXPECT_EQ(1000 + 36500LL * 86400, TokenExpiresAt(1000, INT64_MAX));

  nv_http_reply_t r = Post("/api/token/create", senior_, "tname=ci&can_write=1&expires_days=30");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.body, m, std::regex("\"atid\":(\\d+),\"secret\":\"(nvtk_[0-9a-f]{40})\""))) << r.body;
  const std::string atid = m[1];
  const std::string secret = m[2];
  EXPECT_EQ(2592000, Db().Scalar("SELECT expires_at - created_at FROM nrvn_s_api_token WHERE atid=" + atid));
  EXPECT_EQ(200, Get("/api/status", "Bearer " + secret).status);
  const nv_http_reply_t list = Get("/api/token/list", senior_);
  EXPECT_TRUE(Has(list.body, "\"name\":\"ci\"")) << list.body;
  EXPECT_FALSE(Has(list.body, secret));
  EXPECT_EQ(1, Audits("apitoken.create"));

  // A read-write token cannot mint or revoke; a read-only one is stopped by
  // the gate.
  r = Post("/api/token/create", "Bearer " + secret, "tname=more");
  EXPECT_TRUE(Has(r.body, "\"error\":\"session_required\"")) << r.body;
  r = Post("/api/token/revoke", "Bearer " + secret, "atid=" + atid);
  EXPECT_TRUE(Has(r.body, "\"error\":\"session_required\"")) << r.body;
  r = Post("/api/token/create", senior_, "tname=ro");
  ASSERT_TRUE(std::regex_search(r.body, m, std::regex("\"secret\":\"(nvtk_[0-9a-f]{40})\""))) << r.body;
  r = Post("/api/token/create", "Bearer " + std::string(m[1]), "tname=more");
  EXPECT_EQ(403, r.status);
  EXPECT_TRUE(Has(r.body, "read_only_token")) << r.body;
  EXPECT_EQ(0, Db().Scalar("SELECT expires_at FROM nrvn_s_api_token WHERE tname='ro'"));

  // Names: empty, 128 and 129 units.
  EXPECT_TRUE(Has(Post("/api/token/create", senior_, "tname=").body, "name required"));
  EXPECT_TRUE(Has(Post("/api/token/create", senior_, "tname=" + std::string(128, 't')).body, "\"ok\":true"));
  EXPECT_TRUE(Has(Post("/api/token/create", senior_, "tname=" + std::string(129, 't')).body, "\"field\":\"token name\""));

  // A mid lists but cannot create.
  EXPECT_EQ(200, Get("/api/token/list", mid_).status);
  EXPECT_EQ(403, Post("/api/token/create", mid_, "tname=x").status);
  // Another user's list and revoke.
  Db().Run("UPDATE nrvn_s_user SET tier='senior' WHERE username='mid-user'");
  const std::string other = SignIn("mid");
  EXPECT_TRUE(Has(Get("/api/token/list", other).body, "\"tokens\":[]"));
  r = Post("/api/token/revoke", other, "atid=" + atid);
  EXPECT_TRUE(Has(r.body, "no such token (or not yours)")) << r.body;
  EXPECT_EQ(1, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_api_token WHERE atid=" + atid));
  EXPECT_TRUE(Has(Post("/api/token/revoke", senior_, "atid=" + atid).body, "{\"ok\":true}"));
  EXPECT_EQ(401, Get("/api/status", "Bearer " + secret).status);
  EXPECT_EQ(1, Audits("apitoken.delete"));
}

// A section's list whose table cannot be read answers 503 with the reason
// the settings page shows, not an empty list; a table another client holds
// locked (MariaDB) reads as busy; once the table is back the list answers.
TEST_P(SettingsApi, AListThatCannotBeReadSaysWhy) {
  const struct {
    const char* uri;
    const char* table;
  } lists[] = {
      {"/api/maintenance/list", "nrvn_s_maint_window"},
      {"/api/token/list", "nrvn_s_api_token"},
      {"/api/notify/channels", "nrvn_s_notification_channel"},
      {"/api/devicetypes", "nrvn_s_device_type"},
      {"/api/devicetype/params?dtid=1", "nrvn_s_device_type_param"},
  };
  const std::string unreadable =
      "{\"ok\":false,\"error\":\"db_read_failed\",\"message\":\"the product database could not be read\"}";
  for (const auto& l : lists) {
    SCOPED_TRACE(l.uri);
    Db().Run(std::string("ALTER TABLE ") + l.table + " RENAME TO nvt_away");
    const nv_http_reply_t failed = Get(l.uri, senior_);
    Db().Run(std::string("ALTER TABLE nvt_away RENAME TO ") + l.table);
    EXPECT_EQ(503, failed.status);
    EXPECT_EQ(unreadable, failed.body);
    const nv_http_reply_t again = Get(l.uri, senior_);
    EXPECT_EQ(200, again.status);
    EXPECT_TRUE(Has(again.body, "\"ok\":true")) << again.body;
  }
  if (GetParam() != CDBU::kMysql) return;
  std::unique_ptr<CDBU> holder = dbtest::MysqlSecondClient(Db().Db());
  ASSERT_TRUE(holder);
  // The console's session gives up a lock wait after a second; the other
  // client's write lock on the windows holds it past that, twice.
  Db().Run("SET SESSION lock_wait_timeout = 1");
  ASSERT_GE(holder->Update("LOCK TABLES nrvn_s_maint_window WRITE", -1), 0) << holder->LastErrorText();
  const nv_http_reply_t busy = Get("/api/maintenance/list", senior_);
  ASSERT_GE(holder->Update("UNLOCK TABLES", -1), 0);
  EXPECT_EQ(503, busy.status);
  EXPECT_EQ("{\"ok\":false,\"error\":\"db_busy\",\"message\":\"the product database is busy\"}", busy.body);
  EXPECT_EQ(200, Get("/api/maintenance/list", senior_).status);
}

TEST_P(SettingsApi, DeviceTypesListEditAndThresholds) {
  const int64_t dtid = Db().Insert("INSERT INTO nrvn_s_device_type (dtname, dtdesc, match_criteria, is_builtin, "
                                   "is_custom, created_at) VALUES ('Printer <x>', 'paper', '', 0, 1, 0)");
  const std::string d = std::to_string(dtid);
  const int64_t did = Db().AddDevice("p1", "10.0.0.1");
  Db().Run("UPDATE nrvn_s_device SET device_type_id=" + d + " WHERE did=" + std::to_string(did));
  const int64_t self = Db().AddSelfDevice();
  Db().Run("UPDATE nrvn_s_device SET device_type_id=" + d + " WHERE did=" + std::to_string(self));
  const int64_t ping = Db().AddType("ping", "ping.rtt", "Ping time");
  Db().Run("UPDATE nrvn_s_parameter_def SET category='availability', subcategory='ping', default_poll_interval=0 "
           "WHERE pid=" + std::to_string(ping));
  const int64_t odd = Db().AddType("snmp", "odd.code", "Odd one");
  Db().Run("UPDATE nrvn_s_parameter_def SET category='nowhere' WHERE pid=" + std::to_string(odd));
  Db().AddType("self", "self.cpu", "Own CPU");

  nv_http_reply_t r = Get("/api/devicetypes", mid_);
  EXPECT_TRUE(Has(r.body, "\"name\":\"Printer <x>\",\"desc\":\"paper\",\"sensors\":0,\"devices\":1")) << r.body;

  // Add twice: one row, its interval the effective default of 0.
  const std::string p = std::to_string(ping);
  EXPECT_TRUE(Has(Post("/api/devicetype/param/add", senior_, "dtid=" + d + "&pid=" + p).body, "{\"ok\":true}"));
  EXPECT_TRUE(Has(Post("/api/devicetype/param/add", senior_, "dtid=" + d + "&pid=" + p).body, "\"already\":true"));
  EXPECT_EQ(1, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_device_type_param WHERE dtid=" + d));
  EXPECT_EQ(60, Db().Scalar("SELECT default_poll_interval FROM nrvn_s_device_type_param WHERE dtid=" + d));
  EXPECT_EQ(1, Audits("settings.save"));
  EXPECT_TRUE(Has(Post("/api/devicetype/param/add", senior_, "dtid=0&pid=" + p).body, "bad_args"));
  // A mid reads but does not change.
  EXPECT_EQ(403, Post("/api/devicetype/param/add", mid_, "dtid=" + d + "&pid=" + std::to_string(odd)).status);

  const std::string dtpid = std::to_string(Db().Scalar("SELECT dtpid FROM nrvn_s_device_type_param"));
  // The threshold form's checks, first failure wins.
  struct nv_case_t {
    const char* form;
    const char* error;
  } checks[] = {
      {"warn=abc", "Warning value must be a number."},
      {"warn=1&crit=1e400", "Critical value must be a number."},
      {"warn=1&dur=5s", "Sustain must be a whole number of seconds, 0 or more."},
      {"warn=1&dur=-5", "Sustain must be a whole number of seconds, 0 or more."},
      {"warn=%20%20&crit=", "Enter a warning or critical value, or use Reset to default."},
      {"dir=gt&warn=80&crit=70", "For an \\\"above\\\" threshold, critical must be at or above warning."},
      {"dir=lt&warn=70&crit=80", "For a \\\"below\\\" threshold, critical must be at or below warning."},
      {"dir=LT&warn=70&crit=60", "For an \\\"above\\\" threshold"},
  };
  for (const nv_case_t& c : checks) {
    r = Post("/api/devicetype/threshold/set", senior_, "dtpid=" + dtpid + "&" + c.form);
    EXPECT_TRUE(Has(r.body, c.error)) << c.form << " " << r.body;
  }
  EXPECT_TRUE(Has(Post("/api/devicetype/threshold/set", senior_, "dtpid=0&warn=1").body, "bad_dtpid"));
  EXPECT_TRUE(Has(Post("/api/devicetype/threshold/set", senior_, "dtpid=999999&warn=1").body, "unknown_dtpid"));
  EXPECT_TRUE(
      Has(Post("/api/devicetype/threshold/set", senior_, "dtpid=" + dtpid + "&dir=gt&warn=80&crit=80&dur=0").body,
          "{\"ok\":true}"));
  EXPECT_EQ(0, Db().Scalar("SELECT MAX(duration_seconds) FROM nrvn_s_device_type_threshold"));
  r = Post("/api/devicetype/threshold/set", senior_, "dtpid=" + dtpid + "&dir=lt&crit=%205%20");
  EXPECT_TRUE(Has(r.body, "{\"ok\":true}")) << r.body;
  EXPECT_EQ(1, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_audit_log WHERE action='threshold.save' AND "
                           "detail='set type threshold < warn=- crit=5.000000'"));

  r = Get("/api/devicetype/params?dtid=" + d, mid_);
  EXPECT_TRUE(Has(r.body, "\"name\":\"Printer <x>\",\"sensors\":[{\"pid\":" + p)) << r.body;
  EXPECT_TRUE(Has(r.body, "\"threshold\":{\"dir\":\"lt\",\"warn\":\"\",\"crit\":\"5\"}")) << r.body;
  EXPECT_TRUE(Has(r.body, "\"category\":\"availability\",\"subcategory\":\"ping\",\"category_label\":\"Device availability > Reachability (Ping)\"")) << r.body;
  EXPECT_TRUE(Has(r.body, "\"category_label\":\"Uncategorized\"")) << r.body;
  EXPECT_FALSE(Has(r.body, "self.cpu")) << r.body;
  EXPECT_TRUE(Has(Get("/api/devicetype/params?dtid=x", mid_).body, "bad_dtid"));
  EXPECT_TRUE(Has(Get("/api/devicetype/params", mid_).body, "bad_dtid"));

  EXPECT_TRUE(Has(Post("/api/devicetype/threshold/clear", senior_, "dtpid=" + dtpid).body, "{\"ok\":true}"));
  EXPECT_EQ(0, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_device_type_threshold"));
  EXPECT_TRUE(Has(Get("/api/devicetype/params?dtid=" + d, mid_).body, "\"threshold\":null"));

  // A remove whose second delete is refused keeps the thresholds too.
  Post("/api/devicetype/threshold/set", senior_, "dtpid=" + dtpid + "&warn=3");
  if (GetParam() == CDBU::kMysql) {
    Db().Run("CREATE TRIGGER nv_refuse_param_delete BEFORE DELETE ON nrvn_s_device_type_param FOR EACH ROW "
             "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by the test'");
  } else {
    Db().Run("CREATE TRIGGER nv_refuse_param_delete BEFORE DELETE ON nrvn_s_device_type_param BEGIN SELECT "
             "RAISE(ABORT, 'refused by the test'); END");
  }
  r = Post("/api/devicetype/param/remove", senior_, "dtid=" + d + "&pid=" + p);
  EXPECT_TRUE(Has(r.body, "\"error\":\"delete_failed\"")) << r.body;
  EXPECT_TRUE(Has(r.body, "Nothing was removed: ")) << r.body;
  EXPECT_EQ(1, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_device_type_threshold"));
  Db().Run("DROP TRIGGER nv_refuse_param_delete");
  EXPECT_TRUE(Has(Post("/api/devicetype/param/remove", senior_, "dtid=" + d + "&pid=" + p).body, "{\"ok\":true}"));
  EXPECT_EQ(0, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_device_type_threshold"));
  EXPECT_EQ(0, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_device_type_param"));
}

NV_ENGINE_DIALECTS(SettingsApi);

}  // namespace
