// Job preparation: overrides in front of the settings text (unsafe values
// skipped), scale and offset, credentials by method (an unusable SNMPv3
// record refused), and which jobs talk to the device's address.
#include <gtest/gtest.h>

#include "collect/settings/settings_text.h"
#include "poll/pass/due_sensor_row.h"
#include "poll/pass/job_preparation.h"

namespace {

TEST(CollectionOverrides, PutInFrontSoTheyWinAndUnsafeValuesAreSkipped) {
  CollectJob job;
  job.cfg = "port=443;path=/";
  int skipped = 0;
  ApplyCollectionOverrides(&job, "{\"port\":\"8443\",\"moid\":\"vm-1\",\"scale\":\"1e3\",\"offset\":\"abc\"}",
                           &skipped);
  EXPECT_EQ("scale=1e3;moid=vm-1;port=8443;port=443;path=/", job.cfg);
  EXPECT_EQ("8443", SettingGet(job.cfg, "port", ""));
  EXPECT_EQ(0, skipped);

  CollectJob bad;
  bad.cfg = "host=a";
  ApplyCollectionOverrides(&bad, "{\"wql\":\"x;command=rm\",\"wmi_label\":\"L\nx\",\"port\":\"22\"}", &skipped);
  EXPECT_EQ("port=22;host=a", bad.cfg);
  EXPECT_EQ(2, skipped);
  EXPECT_EQ("", SettingGet(bad.cfg, "command", ""));
}

TEST(CollectionOverrides, NumericTexts) {
  for (const char* yes : {"1", "-2.5", "1e3", "+7E-2"}) EXPECT_TRUE(IsNumericText(yes)) << yes;
  for (const char* no : {"", "abc", "1 ", "0x10", "123456789012345678901234567890123"})
    EXPECT_FALSE(IsNumericText(no)) << no;
}

TEST(ScaleOffset, ByMethodAndSettings) {
  struct Case {
    const char* method;
    const char* cfg;
    double want;
  } cases[] = {
      {"snmp", "scale=-1", 10}, {"wmi", "scale=-1", -10}, {"wmi", "scale=0;offset=5", 15},
      {"icmp", "scale=2;offset=1", 21}, {"icmp", "", 10},
  };
  for (const Case& c : cases) {
    CollectJob job;
    job.method = c.method;
    job.cfg = c.cfg;
    std::vector<nv_reading_t> r(1);
    r[0].value = 10;
    ApplyScaleOffset(job, &r);
    EXPECT_DOUBLE_EQ(c.want, r[0].value) << c.method << " " << c.cfg;
  }
}

TEST(Credentials, CopiedByMethod) {
  DeviceCredentialSet set;
  set.snmp.found = true;
  set.snmp.community = "pub";
  set.wmi.found = true;
  set.wmi.user = "w";
  set.wmi.password = "wp";
  set.ssh.user = "not-found";
  set.azure.found = true;
  set.azure.key = "k";
  set.azure.secret = "s";
  set.azure.meta = "{}";
  std::string reason;
  set.http.found = true;
  set.http.secret = "tok1";
  set.http.meta = "{\"kind\":\"bearer\"}";
  CollectJob snmp, wmi, ssh, azure, llm, journey;
  snmp.method = "snmp";
  wmi.method = "wmi";
  ssh.method = "ssh";
  azure.method = "azure";
  llm.method = "llm";
  journey.method = "journey";
  for (CollectJob* j : {&snmp, &wmi, &ssh, &azure, &llm, &journey}) EXPECT_EQ(0, ApplyCredentialsToJob(set, j, &reason));
  // A language-model endpoint gets the device's HTTP credential.
  EXPECT_EQ("tok1", llm.cloud_secret);
  EXPECT_EQ("{\"kind\":\"bearer\"}", llm.cloud_meta);
  EXPECT_EQ("", journey.cloud_secret);
  EXPECT_EQ("pub", snmp.community);
  EXPECT_EQ("w", wmi.wmi_user);
  EXPECT_EQ("wp", wmi.wmi_pass);
  EXPECT_EQ("", ssh.ssh_user);
  EXPECT_EQ("k", azure.cloud_key);
  EXPECT_EQ("s", azure.cloud_secret);
  EXPECT_EQ("", wmi.community);
}

TEST(Credentials, SnmpV3CodesAndUnknownProtocolRefused) {
  DeviceCredentialSet set;
  set.snmp.found = true;
  set.snmp.v3 = true;
  set.snmp.v3Params = {"u", "sha", "ap", "aes", "pp"};
  CollectJob job;
  job.method = "snmp";
  std::string reason;
  ASSERT_EQ(0, ApplyCredentialsToJob(set, &job, &reason));
  EXPECT_EQ("u", job.v3_user);
  EXPECT_EQ(2, job.v3_auth);
  EXPECT_EQ(2, job.v3_priv);
  EXPECT_EQ("pp", job.v3_ppass);

  set.snmp.v3Params.auth = "sha512x";
  CollectJob refused;
  refused.method = "snmp";
  EXPECT_EQ(-1, ApplyCredentialsToJob(set, &refused, &reason));
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ("", refused.v3_user);
  EXPECT_EQ(0, refused.v3_auth);
}

TEST(DeviceAddress, ByMethodAndSettings) {
  struct Case {
    const char* method;
    const char* cfg;
    bool want;
  } cases[] = {
      {"snmp", "", true},
      {"sql", "driver=sqlite;db=/x.db", false},
      {"sql", "driver=sqlite", true},
      {"sql", "", true},
      {"mail", "smtp_host=m;mode=roundtrip", true},
      {"mail", "smtp_host=m;mode=roundtrip;imap_host=i", false},
      {"mail", "smtp_host=m", false},
      {"domain", "domain=example.org", false},
      {"flow", "", true},
      {"events", "source=x", false},
      {"composite", "", false},
  };
  for (const Case& c : cases) {
    CollectJob job;
    job.method = c.method;
    job.cfg = c.cfg;
    EXPECT_EQ(c.want, JobUsesDeviceAddress(job)) << c.method << " " << c.cfg;
  }
}

TEST(JobFromRow, OidOverrideIntervalAndIds) {
  DueSensorRow row;
  row.dpid = 7;
  row.did = 3;
  row.plain_code = "if_in";
  row.code = "if_in@v2";
  row.method = "snmp";
  row.oid = "1.3.6.1.2.1.2.2.1.10";
  row.cfg = "port=161";
  row.poll_interval = 0;
  row.override_text = "{\"oid\":\"1.3.6.1.2.1.31.1.1.1.6\",\"port\":\"1161\"}";
  row.vantage_pbid = 2;
  CollectJob job;
  int skipped = 0;
  FillJobFromRow(row, &job, &skipped);
  EXPECT_EQ("1.3.6.1.2.1.31.1.1.1.6", job.oid);
  EXPECT_EQ("port=1161;port=161", job.cfg);
  EXPECT_EQ("if_in", job.code);
  EXPECT_EQ(0, job.interval_s);
  EXPECT_EQ(7, job.dpid);
  EXPECT_EQ(2, job.vantage_pbid);
}

}  // namespace
