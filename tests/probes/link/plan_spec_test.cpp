// The spec text of a plan's sensor: the format's cases as one table, and a
// fully filled job through a write and a read.
#include <gtest/gtest.h>

#include <string>

#include "collect/collect_job.h"
#include "probes/link/plan_spec.h"

namespace {

CollectJob FullJob() {
  CollectJob j;
  j.address = "10.0.0.5";
  j.code = "snmp_cpu";
  j.method = "snmp";
  j.kind = "snmp";
  j.oid = "1.3.6.1.2.1.25.3.3.1.2";
  j.snmp_index = "1.3.6.1.2.1.2.2.1.1";
  j.walk = 1;
  j.maxrep = 25;
  j.community = "pub\\lic\n";
  j.v3_user = "v3user";
  j.v3_auth = -1;
  j.v3_apass = "auth pass";
  j.v3_priv = 2147483647;
  j.v3_ppass = "priv=pass";
  j.wmi_user = "DOM\\user";
  j.wmi_pass = "w\\np";
  j.sql_user = "sa";
  j.sql_pass = "s\rq";
  j.ssh_user = "root";
  j.ssh_pass = "ssh\\\\n";
  j.vmw_user = "vc";
  j.vmw_pass = "vmw";
  j.cloud_key = "AKIA";
  j.cloud_secret = "sec/ret";
  j.cloud_meta = "region=eu-west-1";
  j.wmi_ns = "root\\cimv2";
  j.wmi_class = "Win32_OperatingSystem";
  j.wmi_prop = "FreePhysicalMemory";
  j.wmi_filter = "Name='C:'";
  j.wql = "SELECT * FROM Win32_Process\nWHERE 1=1";
  j.cfg = "port=8080;path=/a=b";
  // Not carried.
  j.did = 7;
  j.pid = 8;
  j.interval_s = 60;
  j.dpid = 9;
  j.lane = "slow";
  j.vantage_pbid = 3;
  j.primary_dpid = 4;
  return j;
}

}  // namespace

TEST(PlanSpec, FormatCasesReadAsTheProbeExpects) {
  struct Case {
    const char* name;
    std::string text;
    int usable;
    std::string CollectJob::*field;
    std::string value;
    int32_t CollectJob::*number;
    int32_t numberValue;
  };
  const Case cases[] = {
      {"escapes", "code=a\\nb\\\\c\\\\n\nmethod=m\n", 0, &CollectJob::code, "a\nb\\c\\n", nullptr, 0},
      {"cfg holding =", "code=c\nmethod=m\ncfg=port=8080;path=/a=b\n", 0, &CollectJob::cfg, "port=8080;path=/a=b",
       nullptr, 0},
      {"minus one", "code=c\nmethod=m\nv3_auth=-1\n", 0, nullptr, "", &CollectJob::v3_auth, -1},
      {"digits then letters", "code=c\nmethod=m\nmaxrep=12abc\n", 0, nullptr, "", &CollectJob::maxrep, 12},
      {"letters only", "code=c\nmethod=m\nmaxrep=abc\n", 0, nullptr, "", &CollectJob::maxrep, 0},
      {"spaces and plus", "code=c\nmethod=m\nwalk=  +3x\n", 0, nullptr, "", &CollectJob::walk, 3},
      {"beyond 32 bits", "code=c\nmethod=m\nmaxrep=99999999999\n", 0, nullptr, "", &CollectJob::maxrep, 2147483647},
      {"no final newline", "code=c\nmethod=m\naddress=h1", 0, &CollectJob::address, "h1", nullptr, 0},
      {"capital key ignored", "code=c\nmethod=m\nAddress=h1\n", 0, &CollectJob::address, "", nullptr, 0},
      {"line starting with =", "=address=h1\ncode=c\nmethod=m\n", 0, &CollectJob::address, "", nullptr, 0},
      {"line without =", "address\ncode=c\nmethod=m\n", 0, &CollectJob::address, "", nullptr, 0},
      {"last value kept", "address=h1\naddress=h2\ncode=c\nmethod=m\n", 0, &CollectJob::address, "h2", nullptr, 0},
      {"trailing backslash kept", "code=c\\\nmethod=m\n", 0, &CollectJob::code, "c\\", nullptr, 0},
      {"carriage return is data", "code=c\r\nmethod=m\n", 0, &CollectJob::code, "c\r", nullptr, 0},
      {"unknown key skipped", "code=c\nmethod=m\nnewer_key=1\n", 0, &CollectJob::code, "c", nullptr, 0},
      {"code and method only", "code=c\nmethod=m", 0, &CollectJob::method, "m", nullptr, 0},
      {"no method", "code=c\naddress=h\n", 1, &CollectJob::code, "c", nullptr, 0},
      {"empty method value", "code=c\nmethod=\n", 1, &CollectJob::method, "", nullptr, 0},
      {"empty text", "", 1, &CollectJob::code, "", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CollectJob job = FullJob();
    EXPECT_EQ(c.usable, PlanSpecRead(c.text, &job));
    if (c.field) {
      EXPECT_EQ(c.value, job.*c.field);
    }
    if (c.number) {
      EXPECT_EQ(c.numberValue, job.*c.number);
    }
    EXPECT_EQ(0, job.did);  // the job was reset first
    EXPECT_TRUE(job.community.empty());
  }
}

TEST(PlanSpec, EmptyAndZeroFieldsWriteNoLine) {
  CollectJob job;
  EXPECT_EQ("", PlanSpecWrite(job));
  job.code = "c";
  job.method = "m";
  job.walk = 0;
  EXPECT_EQ("code=c\nmethod=m\n", PlanSpecWrite(job));
  std::string spec;
  PlanSpecAppendText(&spec, "community", "");
  PlanSpecAppendInt(&spec, "walk", 0);
  EXPECT_EQ("", spec);
  PlanSpecAppendInt(&spec, "v3_auth", -1);
  PlanSpecAppendText(&spec, "cfg", "a\\b\nc");
  EXPECT_EQ("v3_auth=-1\ncfg=a\\\\b\\nc\n", spec);
}

TEST(PlanSpec, FullJobRoundTripsItsCarriedFieldsInTheirOrder) {
  const CollectJob job = FullJob();
  const std::string spec = PlanSpecWrite(job);
  // The keys come in the fixed order, one line each.
  const char* keys[] = {"address", "code", "method", "kind", "oid", "snmp_index", "walk", "maxrep",
                        "community", "v3_user", "v3_auth", "v3_apass", "v3_priv", "v3_ppass", "wmi_user",
                        "wmi_pass", "sql_user", "sql_pass", "ssh_user", "ssh_pass", "vmw_user", "vmw_pass",
                        "cloud_key", "cloud_secret", "cloud_meta", "wmi_ns", "wmi_class", "wmi_prop",
                        "wmi_filter", "wql", "cfg"};
  size_t at = 0;
  int lines = 0;
  for (const char* key : keys) {
    const std::string prefix = std::string(key) + "=";
    ASSERT_EQ(0, spec.compare(at, prefix.size(), prefix)) << key << " at " << at << " in\n" << spec;
    at = spec.find('\n', at);
    ASSERT_NE(std::string::npos, at);
    ++at;
    ++lines;
  }
  EXPECT_EQ(spec.size(), at);
  EXPECT_EQ(31, lines);

  CollectJob back;
  ASSERT_EQ(0, PlanSpecRead(spec, &back));
  const std::string CollectJob::*texts[] = {
      &CollectJob::address,   &CollectJob::code,      &CollectJob::method,     &CollectJob::kind,
      &CollectJob::oid,       &CollectJob::snmp_index, &CollectJob::community, &CollectJob::v3_user,
      &CollectJob::v3_apass,  &CollectJob::v3_ppass,  &CollectJob::wmi_user,   &CollectJob::wmi_pass,
      &CollectJob::sql_user,  &CollectJob::sql_pass,  &CollectJob::ssh_user,   &CollectJob::ssh_pass,
      &CollectJob::vmw_user,  &CollectJob::vmw_pass,  &CollectJob::cloud_key,  &CollectJob::cloud_secret,
      &CollectJob::cloud_meta, &CollectJob::wmi_ns,   &CollectJob::wmi_class,  &CollectJob::wmi_prop,
      &CollectJob::wmi_filter, &CollectJob::wql,      &CollectJob::cfg};
  for (const auto field : texts) EXPECT_EQ(job.*field, back.*field);
  EXPECT_EQ(job.walk, back.walk);
  EXPECT_EQ(job.maxrep, back.maxrep);
  EXPECT_EQ(job.v3_auth, back.v3_auth);
  EXPECT_EQ(job.v3_priv, back.v3_priv);
  // The fields that travel beside the text, or not at all, are not read.
  EXPECT_EQ(0, back.did);
  EXPECT_EQ(0, back.interval_s);
  EXPECT_EQ(0, back.dpid);
  EXPECT_EQ(0, back.vantage_pbid);
  EXPECT_EQ(0, back.primary_dpid);
  EXPECT_TRUE(back.lane.empty());
  EXPECT_EQ(spec, PlanSpecWrite(back));
}
