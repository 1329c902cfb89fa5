// The credential handlers as the console posts them, over a real server and
// the product database on SQLite and MariaDB: every user and API kind read,
// saved, kept and cleared with its audit rows; the http meta password sealed
// and never answered; the SQL, SSH and WMI tests against real peers; the SNMP
// credential read, saves and tests against the snmpd test agent. No secret
// appears in any answer, nor in clear in the database.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "inventory/credentials/api_credential.h"
#include "inventory/credentials/snmp_credential.h"
#include "inventory/credentials/user_credential.h"
#include "pages/device/device_credentials_api.h"
#include "pages/device/device_snmp_credentials_api.h"
#include "service/config/sealed_value_key.h"
#include "tests/pages/device_console_fixture.h"
#include "tests/protocols/snmp/snmp_test_agent.h"

namespace {

using pagestest::DeviceConsole;

int64_t gNow = 0;
int64_t FixedNow() { return gNow; }

class DeviceCredentialsApi : public DeviceConsole {
 protected:
  void SetUp() override {
    DeviceConsole::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    uint8_t key[kCredentialKeyBytes];
    memset(key, 0x3c, sizeof key);
    CredentialKeySet(key);
    gNow = 1800000000;
    device_.SetClock(FixedNow);
    senior_ = SignIn("senior");
  }
  void TearDown() override {
    SetCredentialTestPorts(0, 0);
    SetSnmpCredentialTestPort(0);
    CredentialKeyWipe();
    DeviceConsole::TearDown();
  }
  // The answer body; every secret of the test is checked absent from it.
  std::string Ask(const std::string& method, const std::string& target, const std::string& body = "",
                  const std::string& who = "") {
    nv_http_reply_t r = method == "GET" ? Get(target, who.empty() ? senior_ : who)
                                        : Post(target, who.empty() ? senior_ : who, body);
    EXPECT_EQ(200, r.status) << target << " " << r.body;
    for (const std::string& s : secrets_) EXPECT_EQ(std::string::npos, r.body.find(s)) << s << " in " << r.body;
    return r.body;
  }
  std::string Detail(const std::string& entityId) {
    return Db().Text("SELECT detail FROM nrvn_s_audit_log WHERE action='settings.save' AND entity_id='" + entityId +
                     "' ORDER BY alid DESC");
  }
  // Every stored text of the credential rows, to look for clear secrets.
  std::string StoredTexts() {
    std::string all;
    Db().Db()->Select("SELECT non_secret_config, secret_payload FROM nrvn_s_credential", -1,
                      [](void* u, void* row, const unsigned long* lengths, int columns) {
                        for (int i = 0; i < columns; ++i)
                          *static_cast<std::string*>(u) += CDBU::ColumnText(row, lengths, i) + "\n";
                        return 0;
                      },
                      &all);
    return all;
  }
  std::vector<std::string> secrets_ = {"dev-Pw-1", "glob-Pw-2", "api-Sec-3", "http-Pw-4", "http-Pw-5"};
  std::string senior_;
};

struct UserKindCase {
  const char* kind;
  const char* word;
  bool address;
};

TEST_P(DeviceCredentialsApi, EveryUserKindReadsSavesKeepsAndClears) {
  const int64_t did = Db().AddDevice("core", "10.0.0.5");
  const std::string d = std::to_string(did);
  for (const UserKindCase& c : {UserKindCase{"wmi", "WMI", true}, UserKindCase{"sql", "SQL", true},
                                UserKindCase{"ssh", "SSH", true}, UserKindCase{"vmware", "vCenter", false}}) {
    SCOPED_TRACE(c.kind);
    const std::string k = c.kind;
    // The vCenter and WMI kinds also answer whether the certificate is checked.
    const bool verifyBox = k == "vmware" || k == "wmi";
    const std::string addr = (verifyBox ? ",\"tls_verify\":true" : "") +
                             std::string(c.address ? ",\"address\":\"10.0.0.5\"" : "");
    EXPECT_EQ("{\"ok\":true}", Ask("POST", "/api/" + k + "/global", "user=CORP%5Cg&password=glob-Pw-2"));
    EXPECT_EQ("{\"ok\":true,\"user\":\"CORP\\\\g\",\"has_password\":true" +
                  std::string(verifyBox ? ",\"tls_verify\":true" : "") + "}",
              Ask("GET", "/api/" + k + "/global"));
    EXPECT_EQ("{\"ok\":true,\"custom\":false,\"user\":\"\",\"has_password\":false" + addr +
                  ",\"effective\":{\"source\":\"global\",\"user\":\"CORP\\\\g\"}}",
              Ask("GET", "/api/device/" + k + "?did=" + d));
    EXPECT_EQ("{\"ok\":true}", Ask("POST", "/api/device/" + k + "/save", "did=" + d + "&user=u1&password=dev-Pw-1"));
    EXPECT_EQ("saved " + std::string(c.word) + " credentials for device " + d, Detail(d));
    // A new user name with a blank password keeps the stored password.
    EXPECT_EQ("{\"ok\":true}", Ask("POST", "/api/device/" + k + "/save", "did=" + d + "&user=u%222&password="));
    EXPECT_EQ("{\"ok\":true,\"custom\":true,\"user\":\"u\\\"2\",\"has_password\":true" + addr +
                  ",\"effective\":{\"source\":\"custom\",\"user\":\"u\\\"2\"}}",
              Ask("GET", "/api/device/" + k + "?did=" + d));
    UserCredential stored;
    ASSERT_EQ(0, k == "wmi" ? WmiCredentialLoad(Db().Db(), did, &stored)
                 : k == "sql"                ? SqlCredentialLoad(Db().Db(), did, &stored)
                 : k == "ssh"                ? SshCredentialLoad(Db().Db(), did, &stored)
                                             : VmwareCredentialLoad(Db().Db(), did, &stored));
    EXPECT_EQ("dev-Pw-1", stored.password);
    EXPECT_TRUE(stored.tlsVerify);
    if (verifyBox) {
      // The form's cleared box turns the vCenter's or the WinRM listener's
      // certificate check off, for the device and for the global default.
      EXPECT_EQ("{\"ok\":true}", Ask("POST", "/api/device/" + k + "/save", "did=" + d + "&user=u1&tls_verify=0"));
      ASSERT_EQ(0, k == "wmi" ? WmiCredentialLoad(Db().Db(), did, &stored) : VmwareCredentialLoad(Db().Db(), did, &stored));
      EXPECT_FALSE(stored.tlsVerify);
      EXPECT_EQ("dev-Pw-1", stored.password);
      EXPECT_NE(std::string::npos, Ask("GET", "/api/device/" + k + "?did=" + d).find("\"tls_verify\":false"));
      EXPECT_EQ("{\"ok\":true}", Ask("POST", "/api/" + k + "/global", "user=CORP%5Cg&password=&tls_verify=0"));
      EXPECT_NE(std::string::npos, Ask("GET", "/api/" + k + "/global").find("\"tls_verify\":false"));
    }
    EXPECT_EQ("{\"ok\":true,\"cleared\":true}", Ask("POST", "/api/device/" + k + "/save", "did=" + d + "&user="));
    EXPECT_EQ("cleared " + std::string(c.word) + " credentials for device " + d, Detail(d));
    EXPECT_EQ("{\"ok\":true,\"cleared\":true}", Ask("POST", "/api/" + k + "/global", "user="));
    EXPECT_EQ("cleared " + std::string(c.word) +
                  " credentials (global default, inherited by every device that has none of its own)",
              Detail(std::string(c.word) + ".global"));
    EXPECT_EQ("{\"ok\":true,\"custom\":false,\"user\":\"\",\"has_password\":false" + addr +
                  ",\"effective\":{\"source\":\"none\",\"user\":\"\"}}",
              Ask("GET", "/api/device/" + k + "?did=" + d));
    EXPECT_EQ(
        "{\"ok\":false,\"error\":\"bad_args\",\"message\":\"The request was incomplete: reload the page and try "
        "again.\"}",
        Ask("GET", "/api/device/" + k + "?did=0"));
    EXPECT_EQ(
        "{\"ok\":false,\"error\":\"bad_args\",\"message\":\"The request was incomplete: reload the page and try "
        "again.\"}",
        Ask("POST", "/api/device/" + k + "/save", "did=-3&user=x"));
  }
  for (const std::string& s : secrets_) EXPECT_EQ(std::string::npos, StoredTexts().find(s)) << s;
}

TEST_P(DeviceCredentialsApi, ApiKindsKeepTheirMetaAndTheHttpPasswordIsSealedAndNeverAnswered) {
  const int64_t did = Db().AddDevice("cloud", "10.0.0.9");
  const std::string d = std::to_string(did);
  EXPECT_EQ("{\"ok\":true}", Ask("POST", "/api/device/aws/save", "did=" + d + "&key=AKIA1&secret=api-Sec-3&region=eu-west-1"));
  EXPECT_EQ("{\"ok\":true,\"custom\":true,\"key\":\"AKIA1\",\"has_secret\":true,\"region\":\"eu-west-1\","
            "\"host\":\"\",\"port\":\"\",\"effective\":{\"source\":\"custom\",\"key\":\"AKIA1\"}}",
            Ask("GET", "/api/device/aws?did=" + d));
  // Only the posted meta fields are stored; the read answers every one.
  EXPECT_EQ("{\"ok\":true}", Ask("POST", "/api/azure/global",
                                 "key=app&secret=api-Sec-3&subscription=s-1&auth_host=login.example&auth_port=8443"));
  EXPECT_EQ("{\"ok\":true,\"key\":\"app\",\"has_secret\":true,\"tenant\":\"\",\"subscription\":\"s-1\","
            "\"host\":\"\",\"port\":\"\",\"auth_host\":\"login.example\",\"auth_port\":\"8443\",\"scope\":\"\"}",
            Ask("GET", "/api/azure/global"));
  EXPECT_EQ("{\"ok\":true,\"custom\":false,\"key\":\"\",\"has_secret\":false,\"tenant\":\"\",\"subscription\":\"\","
            "\"host\":\"\",\"port\":\"\",\"auth_host\":\"\",\"auth_port\":\"\",\"scope\":\"\","
            "\"effective\":{\"source\":\"global\",\"key\":\"app\"}}",
            Ask("GET", "/api/device/azure?did=" + d));
  EXPECT_EQ("{\"ok\":true}", Ask("POST", "/api/device/ipmi/save", "did=" + d + "&key=admin&secret=api-Sec-3"));
  EXPECT_EQ("{\"ok\":true,\"custom\":true,\"key\":\"admin\",\"has_secret\":true,\"effective\":{\"source\":\"custom\","
            "\"key\":\"admin\"}}",
            Ask("GET", "/api/device/ipmi?did=" + d));
  // webauth and http are one credential.
  EXPECT_EQ("{\"ok\":true}", Ask("POST", "/api/device/webauth/save",
                                 "did=" + d + "&key=u&secret=api-Sec-3&kind=form&username=ops&password=http-Pw-4"));
  const std::string httpRead = Ask("GET", "/api/device/http?did=" + d);
  EXPECT_NE(std::string::npos, httpRead.find("\"kind\":\"form\",\"token_url\":\"\"")) << httpRead;
  EXPECT_NE(std::string::npos, httpRead.find("\"username\":\"ops\",\"password\":\"\",\"login\":\"\"")) << httpRead;
  ApiCredential http;
  ASSERT_EQ(0, ApiCredentialLoad(Db().Db(), "http", did, &http));
  EXPECT_EQ("{\"kind\":\"form\",\"username\":\"ops\",\"password\":\"http-Pw-4\"}", http.meta);
  // Posted back with the password blank: kept; with a new one: replaced.
  EXPECT_EQ("{\"ok\":true}", Ask("POST", "/api/device/http/save", "did=" + d + "&key=u&kind=form&username=ops2&ttl=60"));
  ASSERT_EQ(0, ApiCredentialLoad(Db().Db(), "http", did, &http));
  EXPECT_EQ("{\"kind\":\"form\",\"username\":\"ops2\",\"password\":\"http-Pw-4\",\"ttl\":\"60\"}", http.meta);
  EXPECT_EQ("api-Sec-3", http.secret);
  EXPECT_EQ("{\"ok\":true}", Ask("POST", "/api/device/webauth/save", "did=" + d + "&key=u&password=http-Pw-5"));
  ASSERT_EQ(0, ApiCredentialLoad(Db().Db(), "http", did, &http));
  EXPECT_EQ("{\"password\":\"http-Pw-5\"}", http.meta);
  EXPECT_EQ("saved http credentials for device " + d, Detail(d));
  EXPECT_EQ("{\"ok\":true,\"cleared\":true}", Ask("POST", "/api/webauth/global", "key="));
  EXPECT_EQ("cleared http credentials (global default, inherited by every device that has none of its own)",
            Detail("http.global"));
  const std::string stored = StoredTexts();
  for (const std::string& s : secrets_) EXPECT_EQ(std::string::npos, stored.find(s)) << s << " in " << stored;
}

TEST(ApiMetaFromFields, FlatObjectsOfThePostedFieldsInOrder) {
  struct Form {
    std::vector<std::pair<std::string, std::string>> fields;
  };
  const auto read = [](void* c, const char* name) {
    for (const auto& [k, v] : static_cast<Form*>(c)->fields)
      if (k == name) return v;
    return std::string();
  };
  Form aws{{{"region", "eu-west-1"}, {"other", "x"}}};
  EXPECT_EQ("{\"region\":\"eu-west-1\"}", ApiMetaFromFields("aws", read, &aws));
  Form none{};
  EXPECT_EQ("{}", ApiMetaFromFields("azure", read, &none));
  EXPECT_EQ("{}", ApiMetaFromFields("ipmi", read, &aws));
  Form odd{{{"ttl", "9"}, {"kind", "a\"b\\c\nd"}}};
  EXPECT_EQ("{\"kind\":\"a\\\"b\\\\c d\",\"ttl\":\"9\"}", ApiMetaFromFields("http", read, &odd));
  EXPECT_EQ(",\"tenant\":\"\",\"subscription\":\"s\",\"host\":\"\",\"port\":\"\",\"auth_host\":\"127.0.0.1\","
            "\"auth_port\":\"\",\"scope\":\"\"",
            ApiMetaJsonFields("azure", "{\"subscription\":\"s\",\"auth_host\":\"127.0.0.1\"}"));
  EXPECT_EQ(",\"region\":\"eu-west-1\",\"host\":\"\",\"port\":\"\"", ApiMetaJsonFields("aws", "{\"region\":\"eu-west-1\"}"));
  Form endpoint{{{"project", "p"}, {"host", "127.0.0.1"}, {"auth_port", "8443"}}};
  EXPECT_EQ("{\"project\":\"p\",\"host\":\"127.0.0.1\",\"auth_port\":\"8443\"}", ApiMetaFromFields("gcp", read, &endpoint));
  EXPECT_EQ("", ApiMetaJsonFields("ipmi", "{\"x\":\"y\"}"));
}

// A loopback port nothing listens on.
int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

TEST_P(DeviceCredentialsApi, SqlSshAndWmiTestsAnswerTheirVerdicts) {
  const int64_t local = Db().AddDevice("db", "127.0.0.1");
  const int64_t bare = Db().AddDevice("bare", "");
  const std::string l = std::to_string(local);
  const char* port = getenv("NV_TEST_MYSQL_PORT");
  const char* user = getenv("NV_TEST_MYSQL_USER");
  const char* pass = getenv("NV_TEST_MYSQL_PASSWORD");
  if (GetParam() == CDBU::kMysql && port && user && pass) {
    secrets_.push_back(pass);
    SetCredentialTestPorts(atoi(port), 0);
    // The stored password is used for a blank one.
    ASSERT_EQ("{\"ok\":true}", Ask("POST", "/api/device/sql/save", "did=" + l + "&user=" + user + "&password=" + pass));
    EXPECT_EQ("{\"ok\":true,\"verdict\":\"ok\",\"detail\":\"MySQL/MariaDB accepted the connection\","
              "\"address\":\"127.0.0.1\"}",
              Ask("POST", "/api/device/sql/test", "did=" + l + "&user=" + user));
    EXPECT_EQ("{\"ok\":true,\"verdict\":\"no_response\",\"detail\":\"connection failed (credentials, port 3306 "
              "reachability, or server down)\",\"address\":\"127.0.0.1\"}",
              Ask("POST", "/api/device/sql/test", "did=" + l + "&user=" + user + "&password=wrong"));
    // inherit=1 tests the global default, whatever the form posts.
    ASSERT_EQ("{\"ok\":true}", Ask("POST", "/api/sql/global", std::string("user=") + user + "&password=wrong"));
    EXPECT_NE(std::string::npos,
              Ask("POST", "/api/device/sql/test", "did=" + l + "&inherit=1&user=" + user + "&password=" + pass)
                  .find("\"verdict\":\"no_response\""));
  }
  EXPECT_EQ("{\"ok\":true,\"verdict\":\"no_response\",\"detail\":\"no host address\",\"address\":\"\"}",
            Ask("POST", "/api/device/sql/test", "did=" + std::to_string(bare) + "&user=a&password=b"));
  EXPECT_EQ("{\"ok\":true,\"verdict\":\"no_response\",\"detail\":\"no host address\",\"address\":\"\"}",
            Ask("POST", "/api/device/ssh/test", "did=" + std::to_string(bare) + "&user=a&password=b"));
  const int closed = ClosedPort();
  SetCredentialTestPorts(0, closed);
  EXPECT_EQ("{\"ok\":true,\"verdict\":\"no_response\",\"detail\":\"port " + std::to_string(closed) +
                " unreachable\",\"address\":\"127.0.0.1\"}",
            Ask("POST", "/api/device/ssh/test", "did=" + l + "&user=a&password=b"));
  EXPECT_EQ("{\"ok\":true,\"verdict\":\"no_response\",\"detail\":\"unresolvable host\"}",
            Ask("POST", "/api/ssh/global/test", "host=no-such-host.invalid&user=a&password=b"));
  const std::string wmi = Ask("POST", "/api/device/wmi/test", "did=" + l + "&user=a&password=b");
  EXPECT_EQ(0u, wmi.find("{\"ok\":true,\"verdict\":\"no_response\",\"detail\":")) << wmi;
  EXPECT_EQ(
      "{\"ok\":false,\"error\":\"bad_args\",\"message\":\"The request was incomplete: reload the page and try "
      "again.\"}",
      Ask("POST", "/api/sql/global/test", "user=a"));
  // The stored global password is not sent to a host outside the inventory.
  ASSERT_EQ("{\"ok\":true}", Ask("POST", "/api/ssh/global", "user=root&password=glob-Pw-2"));
  const std::string refused = Ask("POST", "/api/ssh/global/test", "host=192.0.2.7&user=root");
  EXPECT_EQ(0u, refused.find("{\"ok\":false,\"error\":\"bad_args\",\"message\":\"That host is not the address of a "
                             "device in the inventory")) << refused;
  EXPECT_NE(std::string::npos,
            Ask("POST", "/api/ssh/global/test", "host=127.0.0.1&user=root").find("\"detail\":\"port "));
}

TEST_P(DeviceCredentialsApi, SnmpSavesLeaveOneFormAndOnlyCredentialHoldersSeeTheCommunity) {
  const int64_t did = Db().AddDevice("sw", "10.1.1.1");
  const std::string d = std::to_string(did);
  secrets_ = {"Comm-Secret-9", "v3-Pass-phrase", "v3-Priv-phrase"};
  ASSERT_EQ("{\"ok\":true}", Ask("POST", "/api/snmp/global", "version=v3&v3_user=gmon&v3_auth=sha&v3_auth_pass=v3-Pass-phrase"));
  EXPECT_EQ("{\"ok\":true,\"custom\":false,\"community\":\"\",\"has_community\":false,\"address\":\"10.1.1.1\","
            "\"version\":\"v2c\",\"v3\":{\"user\":\"\",\"auth\":\"none\",\"priv\":\"none\",\"has_auth_pass\":false,"
            "\"has_priv_pass\":false},\"effective\":{\"source\":\"global\",\"version\":\"v3\",\"id\":\"gmon\"}}",
            Ask("GET", "/api/device/snmp?did=" + d));
  EXPECT_EQ("{\"ok\":true}", Ask("POST", "/api/device/snmp/save", "did=" + d + "&version=v2c&community=Comm-Secret-9"));
  // The senior (who may save credentials) is shown the community; others not.
  const nv_http_reply_t seen = Get("/api/device/snmp?did=" + d, senior_);
  EXPECT_NE(std::string::npos, seen.body.find("\"community\":\"Comm-Secret-9\",\"has_community\":true")) << seen.body;
  EXPECT_NE(std::string::npos, seen.body.find("\"id\":\"Comm-Secret-9\"")) << seen.body;
  for (const char* tier : {"junior", "mid"}) {
    const std::string body = Ask("GET", "/api/device/snmp?did=" + d, "", SignIn(tier));
    EXPECT_NE(std::string::npos, body.find("\"custom\":true,\"community\":\"\",\"has_community\":true")) << body;
    EXPECT_NE(std::string::npos, body.find("\"effective\":{\"source\":\"custom\",\"version\":\"v2c\",\"id\":\"\"}"));
  }
  // The same through API tokens: a senior's token reads the community, a
  // read-only one may not save.
  const std::string token = Token("senior", true);
  EXPECT_NE(std::string::npos, Get("/api/device/snmp?did=" + d, token).body.find("\"community\":\"Comm-Secret-9\""));
  const nv_http_reply_t readOnly =
      Post("/api/device/snmp/save", Token("senior", false), "did=" + d + "&version=v2c&community=x");
  EXPECT_EQ(403, readOnly.status);
  EXPECT_EQ("{\"ok\":false,\"error\":\"read_only_token\"}", readOnly.body);
  EXPECT_EQ("{\"ok\":true}", Ask("POST", "/api/device/snmp/save", "did=" + d + "&version=v2c&community=Comm-Secret-9", token));
  // v3 replaces the community; blank passphrases keep the stored ones.
  EXPECT_EQ("{\"ok\":true}", Ask("POST", "/api/device/snmp/save",
                                 "did=" + d + "&version=v3&v3_user=mon&v3_auth=md5&v3_priv=des&v3_auth_pass=v3-Pass-"
                                             "phrase&v3_priv_pass=v3-Priv-phrase"));
  EXPECT_EQ("{\"ok\":true}", Ask("POST", "/api/device/snmp/save",
                                 "did=" + d + "&version=v3&v3_user=mon2&v3_auth=md5&v3_priv=des"));
  std::string community;
  FiveStringRecord v3;
  ASSERT_EQ(0, SnmpV2cCommunityLoad(Db().Db(), did, &community));
  ASSERT_EQ(0, SnmpV3CredentialLoad(Db().Db(), did, &v3));
  EXPECT_EQ("", community);
  EXPECT_EQ("mon2", v3.user);
  EXPECT_EQ("v3-Pass-phrase", v3.authPass);
  EXPECT_EQ("v3-Priv-phrase", v3.privPass);
  EXPECT_EQ("saved SNMP credentials for device " + d, Detail(d));
  // "global" removes both forms.
  EXPECT_EQ("{\"ok\":true}", Ask("POST", "/api/device/snmp/save", "did=" + d + "&version=global"));
  EXPECT_EQ("cleared SNMP credentials for device " + d, Detail(d));
  ASSERT_EQ(0, SnmpV3CredentialLoad(Db().Db(), did, &v3));
  EXPECT_EQ("", v3.user);
  // The global v2c save removes the global v3 user.
  EXPECT_EQ("{\"ok\":true}", Ask("POST", "/api/snmp/global", "version=v2c&community=Comm-Secret-9"));
  ASSERT_EQ(0, SnmpV3CredentialLoadGlobal(Db().Db(), &v3));
  EXPECT_EQ("", v3.user);
  const nv_http_reply_t global = Get("/api/snmp/global", senior_);
  EXPECT_EQ("{\"ok\":true,\"community\":\"Comm-Secret-9\",\"default_community\":\"public\",\"version\":\"v2c\","
            "\"v3\":{\"user\":\"\",\"auth\":\"none\",\"priv\":\"none\",\"has_auth_pass\":false,\"has_priv_pass\":"
            "false}}",
            global.body);
  EXPECT_EQ(403, Get("/api/snmp/global", SignIn("mid")).status);
  EXPECT_EQ("saved SNMP credentials (global default, inherited by every device that has none of its own)",
            Detail("SNMP.global"));
  EXPECT_EQ("{\"ok\":false,\"error\":\"no_host\",\"message\":\"No host was given to ask.\"}",
            Ask("POST", "/api/snmp/global/test", "version=v2c"));
  // A blank community to a host outside the inventory: the stored one is not sent.
  const std::string refused = Ask("POST", "/api/snmp/global/test", "host=192.0.2.8&version=v2c");
  EXPECT_EQ(0u, refused.find("{\"ok\":false,\"error\":\"bad_args\",\"message\":")) << refused;
  for (const std::string& s : secrets_) EXPECT_EQ(std::string::npos, StoredTexts().find(s)) << s;
}

TEST_P(DeviceCredentialsApi, SnmpTestsAgainstTheAgent) {
  snmptest::AgentEnv env;
  NV_REQUIRE_SNMPD(env);
  SetSnmpCredentialTestPort(env.port);
  const int64_t did = Db().AddDevice("agent", "127.0.0.1");
  const std::string d = std::to_string(did);
  secrets_ = {env.pass};
  const std::string okTail =
      "\"iftable_ok\":true,\"iftable_rows\":";
  std::string r = Ask("POST", "/api/device/snmp/test", "did=" + d + "&version=v2c&community=" + env.community);
  EXPECT_EQ(0u, r.find("{\"ok\":true,\"verdict\":\"ok\",\"responded\":true,\"sysuptime_ok\":true,\"sysuptime\":")) << r;
  EXPECT_NE(std::string::npos, r.find(okTail)) << r;
  EXPECT_NE(std::string::npos, r.find("\"address\":\"127.0.0.1\"}")) << r;
  r = Ask("POST", "/api/device/snmp/test", "did=" + d + "&version=v2c&community=" + env.sysCommunity);
  EXPECT_EQ(0u, r.find("{\"ok\":true,\"verdict\":\"restricted\"")) << r;
  r = Ask("POST", "/api/device/snmp/test", "did=" + d + "&version=v2c&community=wrong-one");
  EXPECT_EQ(0u, r.find("{\"ok\":true,\"verdict\":\"no_response\",\"responded\":false")) << r;
  EXPECT_NE(std::string::npos, r.find("No SNMP reply with this community")) << r;
  // A blank community tests the device's stored one.
  ASSERT_EQ(0, SnmpV2cCommunitySaveForDevice(Db().Db(), did, env.community));
  r = Ask("POST", "/api/device/snmp/test", "did=" + d + "&version=v2c&community=");
  EXPECT_EQ(0u, r.find("{\"ok\":true,\"verdict\":\"ok\"")) << r;
  // Both v3 users; the second with the stored passphrases kept.
  for (const char* user : {"nvshaaes", "nvmd5des"}) {
    const std::string auth = user[2] == 's' ? "sha" : "md5";
    const std::string priv = user[2] == 's' ? "aes" : "des";
    ASSERT_EQ("{\"ok\":true}", Ask("POST", "/api/device/snmp/save",
                                   "did=" + d + "&version=v3&v3_user=" + user + "&v3_auth=" + auth + "&v3_priv=" + priv +
                                       "&v3_auth_pass=" + env.pass + "&v3_priv_pass=" + env.pass));
    r = Ask("POST", "/api/device/snmp/test",
            "did=" + d + "&version=v3&v3_user=" + user + "&v3_auth=" + auth + "&v3_priv=" + priv);
    EXPECT_EQ(0u, r.find("{\"ok\":true,\"verdict\":\"ok\"")) << user << " " << r;
    EXPECT_NE(std::string::npos, r.find("SNMPv3 OK")) << r;
  }
  r = Ask("POST", "/api/device/snmp/test",
          "did=" + d + "&version=v3&v3_user=nvshaaes&v3_auth=sha&v3_priv=aes&v3_auth_pass=wrong-pass-1&v3_priv_pass=wrong-pass-2");
  EXPECT_EQ(0u, r.find("{\"ok\":true,\"verdict\":\"no_response\"")) << r;
  // The global test of an inventory address uses the stored global community.
  ASSERT_EQ(0, SnmpV2cCommunitySaveGlobal(Db().Db(), env.community));
  r = Ask("POST", "/api/snmp/global/test", "host=127.0.0.1&version=v2c");
  EXPECT_EQ(0u, r.find("{\"ok\":true,\"verdict\":\"ok\"")) << r;
  EXPECT_NE(std::string::npos, r.find(",\"host\":\"127.0.0.1\"}")) << r;
  r = Ask("POST", "/api/device/snmp/test", "did=" + d + "&inherit=1");
  EXPECT_EQ(0u, r.find("{\"ok\":true,\"verdict\":\"ok\"")) << r;
}

// A loopback socket standing at the device's address: a UDP one for SNMP,
// a listening TCP one for the SSH port. Its port, and whether anything came.
struct AddressListener {
  explicit AddressListener(int type) : fd(socket(AF_INET, type, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
    if (type == SOCK_STREAM) {
      EXPECT_EQ(0, listen(fd, 8));
    }
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~AddressListener() { close(fd); }
  // waitMs 0 only looks at what is already there (a refusal is answered
  // after anything it would have sent).
  bool Reached(int waitMs) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, waitMs) == 1;
  }
  int fd;
  int port = 0;
};

TEST_P(DeviceCredentialsApi, TheGlobalSecretGoesToADeviceOnlyForTheCredentialsTier) {
  const int64_t did = Db().AddDevice("far", "127.0.0.1");
  const std::string d = std::to_string(did);
  ASSERT_EQ(0, SnmpV2cCommunitySaveGlobal(Db().Db(), "glob-Pw-2"));
  ASSERT_EQ("{\"ok\":true}", Ask("POST", "/api/ssh/global", "user=root&password=glob-Pw-2"));
  ASSERT_EQ("{\"ok\":true}", Ask("POST", "/api/wmi/global", "user=admin&password=glob-Pw-2"));
  ASSERT_EQ("{\"ok\":true}", Ask("POST", "/api/sql/global", "user=sa&password=glob-Pw-2"));
  AddressListener udp(SOCK_DGRAM);
  AddressListener ssh(SOCK_STREAM);
  AddressListener sql(SOCK_STREAM);
  SetSnmpCredentialTestPort(udp.port);
  SetCredentialTestPorts(sql.port, ssh.port);
  for (const char* tier : {"junior", "mid"}) {
    const std::string who = SignIn(tier);
    for (const char* kind : {"snmp", "ssh", "wmi", "sql"}) {
      const nv_http_reply_t r = Post(std::string("/api/device/") + kind + "/test", who, "did=" + d + "&inherit=1");
      EXPECT_EQ(403, r.status) << tier << " " << kind << " " << r.body;
      EXPECT_EQ(0u, r.body.find("{\"ok\":false,\"error\":\"requires_")) << r.body;
      EXPECT_EQ(std::string::npos, r.body.find("glob-Pw-2")) << r.body;
    }
  }
  EXPECT_FALSE(udp.Reached(0));
  EXPECT_FALSE(ssh.Reached(0));
  EXPECT_FALSE(sql.Reached(0));
  // A mid still tests a secret it types itself.
  const std::string typed = Post("/api/device/snmp/test", SignIn("mid"), "did=" + d + "&version=v2c&community=x").body;
  EXPECT_EQ(0u, typed.find("{\"ok\":true,\"verdict\":")) << typed;
  EXPECT_TRUE(udp.Reached(60000));
  char drain[2048];
  while (recv(udp.fd, drain, sizeof drain, MSG_DONTWAIT) > 0) {
  }
  // The senior's inherit=1 test sends the global credential.
  const std::string snmp = Ask("POST", "/api/device/snmp/test", "did=" + d + "&inherit=1");
  EXPECT_EQ(0u, snmp.find("{\"ok\":true,\"verdict\":")) << snmp;
  EXPECT_TRUE(udp.Reached(60000));
  const std::string viaSsh = Ask("POST", "/api/device/ssh/test", "did=" + d + "&inherit=1");
  EXPECT_EQ(0u, viaSsh.find("{\"ok\":true,\"verdict\":")) << viaSsh;
  EXPECT_TRUE(ssh.Reached(60000));
}

NV_ENGINE_DIALECTS(DeviceCredentialsApi);

}  // namespace
