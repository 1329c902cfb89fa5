// A console run polls one sensor of each network method on 127.0.0.1 against
// real peers in its own loopback-only namespace: TCP (the console's own
// port), ICMP, DNS and a domain's SPF record (dnsmasq), NTP (chronyd), SIP
// OPTIONS (kamailio) and QoS (norvand's own reflector); each sensor is
// written back ok with its value after the first cycle.
#include <fstream>

#include "collectors/net/net_collectors.h"
#include "tests/collectors/net/collector_job.h"
#include "tests/norvand/console_poll_fixture.h"

namespace {

using ConsolePollNetTest = nvtest::ConsolePollFixture;

TEST_F(ConsolePollNetTest, OneSensorPerNetworkMethodIsWrittenBackAfterTheFirstCycle) {
  NV_NEED_PROGRAM(dnsmasq, "dnsmasq");
  NV_NEED_PROGRAM(chronyd, "chronyd");
  NV_NEED_PROGRAM(kamailio, "kamailio");
  WriteConfig([](CNVConfig& c) { c.qos_reflector_port = 5088; });
  SeedDatabase();
  QuietSelfDevice(db_.get());  // the cycle lines count this test's sensors only
  AddSensorType("nvt_dns_a", "dns", "qname=h.test");
  AddSensorType("nvt_domain_spf", "domain", "check=spf;domain=one.test;server=127.0.0.1");
  const int64_t did = AddDevice("peers", "127.0.0.1");
  AddSensor(did, "tcp_https", "{\"port\":\"8080\"}");
  AddSensor(did, "icmp_rtt");
  AddSensor(did, "nvt_dns_a");
  AddSensor(did, "nvt_domain_spf");
  AddSensor(did, "ntp_stratum");
  AddSensor(did, "sip_options_ms");
  AddSensor(did, "qos_rtt_avg_ms");

  InNamespace([&] {
    // The peers on their standard ports, which only this namespace has.
    CScratchDir dir;
    CPeerProcess dns, ntp, sip;
    ASSERT_TRUE(dns.Start({dnsmasq, "-k", "-z", "-C", "/dev/null", "--no-resolv", "--no-hosts", "--pid-file=",
                           "--user=root", "--listen-address=127.0.0.1", "--local=/test/",
                           "--host-record=h.test,10.0.0.9", "--txt-record=one.test,v=spf1 -all"},
                          dir.Path() + "/dnsmasq.log"));
    std::ofstream(dir.Path() + "/chrony.conf") << "bindaddress 127.0.0.1\nallow 127.0.0.1\nlocal stratum 8\n"
                                               << "cmdport 0\npidfile " << dir.Path() << "/chronyd.pid\n";
    ASSERT_TRUE(ntp.Start({chronyd, "-d", "-x", "-u", "root", "-f", dir.Path() + "/chrony.conf"},
                          dir.Path() + "/chronyd.log"));
    std::ofstream(dir.Path() + "/kamailio.cfg")
        << "#!KAMAILIO\ndebug=0\nlog_stderror=yes\nchildren=1\ntcp_children=1\nauto_aliases=no\n"
        << "mpath=\"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\nlisten=udp:127.0.0.1:5060\n"
        << "loadmodule \"sl.so\"\nrequest_route {\n  if (method==\"OPTIONS\") { sl_send_reply(\"200\", \"OK\"); exit; }\n"
        << "  sl_send_reply(\"404\", \"Not Found\");\n}\n";
    ASSERT_TRUE(sip.Start({kamailio, "-DD", "-E", "-f", dir.Path() + "/kamailio.cfg", "-Y", dir.Path(), "-P",
                           dir.Path() + "/kamailio.pid", "-w", dir.Path()},
                          dir.Path() + "/kamailio.log"));
    // Each answers our own collectors before norvand starts.
    double v = 0;
    int t = 300;
    ASSERT_TRUE(WaitUntil([&] { return RunNet(CollectDns, &t, NetJob("dns", "127.0.0.1", "qname=h.test"), &v) == 0; },
                          5000))
        << dns.Log();
    ASSERT_TRUE(WaitUntil([&] { return RunNet(CollectNtp, &t, NetJob("ntp", "127.0.0.1", "metric=stratum"), &v) == 0; },
                          8000))
        << ntp.Log();
    ASSERT_TRUE(WaitUntil([&] { return RunNet(CollectSip, &t, NetJob("sip", "127.0.0.1", ""), &v) == 0; }, 8000))
        << sip.Log();
    RunCycles(1);
  });

  EXPECT_NE(std::string::npos, Log().find(" due, 7 ok, 0 err")) << Log();
  // Each has a value of its own; those that time a round trip may cross the
  // catalog's warning level on a loaded machine, but never fail.
  for (const char* code : {"tcp_https", "icmp_rtt", "nvt_dns_a", "sip_options_ms", "qos_rtt_avg_ms"}) {
    const std::string row = Written(code);
    EXPECT_TRUE(row.rfind("ok|", 0) == 0 || row.rfind("warning|", 0) == 0) << code << ": " << row;
    EXPECT_EQ(row.size() - 2, row.rfind("|1")) << code << ": " << row;
  }
  EXPECT_EQ("ok|1|1", Written("tcp_https"));
  EXPECT_EQ("warning|8|1", Written("ntp_stratum"));  // above the catalog's warning level of 5
  EXPECT_EQ("ok|1|1", Written("nvt_domain_spf"));
}

}  // namespace
