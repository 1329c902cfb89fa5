// The name and service methods against the real daemons, each in a peer
// namespace of its own behind a veth pair (the groups routed onto our end
// of the link), with its configuration, state and run folders in the
// test's folder: avahi-daemon for mDNS, minidlna for SSDP, wsdd for
// WS-Discovery, smbd for SMB (also on 127.0.0.1 in a loopback-only
// namespace) and nginx standing in for a WinRM listener.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "discovery/methods/name_probe_methods.h"
#include "tests/discovery/methods/name_peer_daemons.h"
#include "tests/service/peer_netns.h"
#include "tests/service/netns_fixture.h"
#include "tests/service/test_dirs.h"

namespace {

namespace fs = std::filesystem;
using nvpeer::CTestDaemon;
using nvpeer::MakeTestCertificate;
using nvpeer::NginxConf;
using nvpeer::SmbConf;

// Our end 10.78.0.1 on nvn0 with the multicast groups routed there; the
// peer holds 10.78.0.9 to 10.78.0.12 on nvn1.
struct NameLink {
  CPeerNetns peer;
  std::string why;
  bool Up() {
    if (!peer.Started()) return Fail("the peer namespace did not start");
    const std::string pid = std::to_string(peer.Pid());
    if (system(("ip link add nvn0 type veth peer name nvn1 netns " + pid).c_str()) != 0) return Fail("no veth pair");
    if (system("ip addr add 10.78.0.1/24 dev nvn0 && ip link set nvn0 up && ip route add 224.0.0.0/4 dev nvn0") != 0)
      return Fail("our end did not come up");
    if (!peer.Run("ip link set lo up && ip addr add 10.78.0.9/24 dev nvn1 && ip addr add 10.78.0.10/24 dev nvn1 && "
                  "ip addr add 10.78.0.11/24 dev nvn1 && ip addr add 10.78.0.12/24 dev nvn1 && ip link set nvn1 up && "
                  "ip route add 224.0.0.0/4 dev nvn1"))
      return Fail("the peer's end did not come up");
    if (!CPeerNetns::WaitFor("ip link show nvn0 | grep -q 'state UP'") ||
        !CPeerNetns::WaitFor(peer.Wrap("ip link show nvn1 | grep -q 'state UP'")))
      return Fail("the link did not come up");
    return true;
  }
  bool Fail(const std::string& text) {
    why = text;
    return false;
  }
};

// The command run in the peer's network namespace.
std::string PeerCommand(const CPeerNetns& peer, const std::string& command) {
  return "nsenter -t " + std::to_string(peer.Pid()) + " -n " + command;
}

bool Installed(const char* path) { return access(path, X_OK) == 0; }

void Write(const fs::path& p, const std::string& text) {
  std::ofstream f(p);
  f << text;
}

// Asks with a fresh method until something is found (the daemons answer
// once they have started): bounded by the number of tries.
template <class Method>
std::vector<disc_host_t> AskUntilFound(int timeoutMs, const std::vector<std::string>& targets, int tries = 20) {
  std::vector<disc_host_t> seen;
  for (int i = 0; i < tries && seen.empty(); ++i) {
    Method m(timeoutMs);
    m.Discover(targets, &seen);
  }
  return seen;
}

TEST(NameDaemonsPeer, MdnsFindsAvahisHostByItsName) {
  if (!Installed("/usr/sbin/avahi-daemon")) NV_SKIP_OR_FAIL("avahi-daemon is not installed");
  const fs::path dir = nvtest::TempDir("avahi");
  fs::create_directories(dir / "services");
  Write(dir / "avahi-daemon.conf",
        "[server]\nhost-name=nvpeer05\ndomain-name=local\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=nvn1\n"
        "enable-dbus=no\nratelimit-burst=1000\n[wide-area]\nenable-wide-area=no\n[publish]\npublish-workstation=yes\n"
        "publish-addresses=yes\npublish-hinfo=no\n[reflector]\nenable-reflector=no\n[rlimits]\n");
  Write(dir / "services" / "http.service",
        "<?xml version=\"1.0\" standalone='no'?>\n<service-group><name>nvpeer web</name>"
        "<service><type>_http._tcp</type><port>80</port></service></service-group>\n");
  std::string why;
  const bool ran = RunInPrivateNetns("", [&] {
    NameLink link;
    ASSERT_TRUE(link.Up()) << link.why;
    // Its run folder and service folder are private to its mount namespace.
    CTestDaemon avahi(PeerCommand(link.peer, "unshare -m sh -c 'mount -t tmpfs tmpfs /run && mkdir -p /run/avahi-daemon && "
                      "mount --bind " + (dir / "services").string() + " /etc/avahi/services && "
                      "exec avahi-daemon --no-drop-root --no-chroot --no-rlimits -f " +
                          (dir / "avahi-daemon.conf").string() + "'"),
                      dir / "avahi.out");
    const std::vector<disc_host_t> seen = AskUntilFound<CMdnsMethod>(1000, {"10.78.0.9"}, 30);
    ASSERT_FALSE(seen.empty()) << "avahi never answered: " << avahi.Output();
    // avahi names all four of the peer's addresses: only the target and the
    // address it answered from are taken.
    EXPECT_LE(seen.size(), 2u);
    bool target = false;
    for (const disc_host_t& h : seen) {
      target = target || h.address == "10.78.0.9";
      EXPECT_EQ(0u, h.address.find("10.78.0.")) << h.address;
      EXPECT_EQ("nvpeer05", h.sys_name);
      EXPECT_EQ("mdns", h.method);
    }
    EXPECT_TRUE(target);
  }, &why);
  fs::remove_all(dir);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

TEST(NameDaemonsPeer, SsdpTakesMinidlnasServerAndUsn) {
  if (!Installed("/usr/sbin/minidlnad")) NV_SKIP_OR_FAIL("minidlna is not installed");
  const fs::path dir = nvtest::TempDir("minidlna");
  for (const char* sub : {"media", "db", "log"}) fs::create_directories(dir / sub);
  Write(dir / "minidlna.conf", "network_interface=nvn1\nport=8200\nmedia_dir=" + (dir / "media").string() +
                                   "\ndb_dir=" + (dir / "db").string() + "\nlog_dir=" + (dir / "log").string() +
                                   "\nfriendly_name=nvpeer media\ninotify=no\nnotify_interval=900\n"
                                   "uuid=4d696e69-444c-164e-9d41-00155d0abcde\n");
  std::string why;
  const bool ran = RunInPrivateNetns("", [&] {
    NameLink link;
    ASSERT_TRUE(link.Up()) << link.why;
    CTestDaemon minidlna(PeerCommand(link.peer, "minidlnad -d -f " + (dir / "minidlna.conf").string() + " -P " + (dir / "pid").string()),
                         dir / "minidlna.out");
    const std::vector<disc_host_t> seen = AskUntilFound<CSsdpMethod>(1500, {"10.78.0.9"});
    ASSERT_FALSE(seen.empty()) << "minidlna never answered: " << minidlna.Output();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("10.78.0.9", seen[0].address);
    EXPECT_EQ("ssdp", seen[0].method);
    EXPECT_NE(std::string::npos, seen[0].description.find("MiniDLNA/")) << seen[0].description;
    EXPECT_EQ(0u, seen[0].sys_object_id.find("uuid:4d696e69-444c-164e-9d41-00155d0abcde")) << seen[0].sys_object_id;
  }, &why);
  fs::remove_all(dir);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

TEST(NameDaemonsPeer, WsdReadsWsddsEndpointAndTypes) {
  if (!Installed("/usr/sbin/wsdd")) NV_SKIP_OR_FAIL("wsdd is not installed");
  const fs::path dir = nvtest::TempDir("wsdd");
  std::string why;
  const bool ran = RunInPrivateNetns("", [&] {
    NameLink link;
    ASSERT_TRUE(link.Up()) << link.why;
    // wsdd serves one address of its interface: leave it one.
    ASSERT_TRUE(link.peer.Run("ip addr del 10.78.0.10/24 dev nvn1 && ip addr del 10.78.0.11/24 dev nvn1 && "
                              "ip addr del 10.78.0.12/24 dev nvn1"));
    CTestDaemon wsdd(PeerCommand(link.peer, "wsdd -4 -i nvn1 -n NVPEER06 -w NVTESTGRP -U 6a7e2c5f-1b0c-4b6e-9f42-0c3d4b5a6e7f"),
                     dir / "wsdd.out");
    const std::vector<disc_host_t> seen = AskUntilFound<CWsdMethod>(1500, {"10.78.0.9"});
    ASSERT_FALSE(seen.empty()) << "wsdd never answered: " << wsdd.Output();
    for (const disc_host_t& h : seen) {
      EXPECT_EQ("10.78.0.9", h.address);
      EXPECT_EQ("wsd", h.method);
      EXPECT_EQ("urn:uuid:6a7e2c5f-1b0c-4b6e-9f42-0c3d4b5a6e7f", h.sys_object_id);
      EXPECT_NE(std::string::npos, h.model.find("pub:Computer")) << h.model;
      EXPECT_NE(std::string::npos, h.model.find("wsdp:Device")) << h.model;
    }
  }, &why);
  fs::remove_all(dir);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

TEST(NameDaemonsPeer, SmbReadsSmbdsNameAndWorkgroup) {
  if (!Installed("/usr/sbin/smbd")) NV_SKIP_OR_FAIL("smbd is not installed (samba)");
  const fs::path dir = nvtest::TempDir("smbd");
  Write(dir / "smb.conf", SmbConf(dir, "10.78.0.9"));
  std::string why;
  const bool ran = RunInPrivateNetns("", [&] {
    NameLink link;
    ASSERT_TRUE(link.Up()) << link.why;
    CTestDaemon smbd(PeerCommand(link.peer, "unshare -u sh -c 'hostname nvpeer04 && exec smbd -F --no-process-group --debug-stdout -d1 --configfile=" + (dir / "smb.conf").string() + "'"),
                     dir / "smbd.out");
    ASSERT_TRUE(CPeerNetns::WaitFor(link.peer.Wrap("ss -ltn | grep -q '10.78.0.9:445'"))) << smbd.Output();
    CSmbMethod smb(2000);
    std::vector<disc_host_t> seen;
    ASSERT_EQ(1, smb.Discover({"10.78.0.9", "10.78.0.10"}, &seen)) << smbd.Output();
    EXPECT_EQ("10.78.0.9", seen[0].address);
    EXPECT_EQ("smb", seen[0].method);
    // With the peer's host name set to it, smbd's name; a standalone server
    // gives its own NetBIOS name as its domain and no DNS domain.
    EXPECT_EQ("NVPEER04", seen[0].sys_name);
    EXPECT_EQ("workgroup=NVPEER04", seen[0].model);
  }, &why);
  fs::remove_all(dir);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

TEST(NameDaemonsPeer, SmbReadsSmbdOnLoopback) {
  if (!Installed("/usr/sbin/smbd")) NV_SKIP_OR_FAIL("smbd is not installed (samba)");
  const fs::path dir = nvtest::TempDir("smbd-lo");
  Write(dir / "smb.conf", SmbConf(dir, "127.0.0.1/8"));
  std::string why;
  const bool ran = RunInPrivateNetns("", [&] {
    CTestDaemon smbd("unshare -u sh -c 'hostname nvpeer04 && exec smbd -F --no-process-group --debug-stdout -d1 "
                     "--configfile=" + (dir / "smb.conf").string() + "'",
                     dir / "smbd.out");
    ASSERT_TRUE(CPeerNetns::WaitFor("ss -ltn | grep -q '127.0.0.1:445'")) << smbd.Output();
    CSmbMethod smb(0);
    std::vector<disc_host_t> seen;
    ASSERT_EQ(1, smb.Discover({"127.0.0.1", "127.0.0.2"}, &seen)) << smbd.Output();
    EXPECT_EQ("127.0.0.1", seen[0].address);
    EXPECT_EQ("NVPEER04", seen[0].sys_name);
    EXPECT_EQ("workgroup=NVPEER04", seen[0].model);
  }, &why);
  fs::remove_all(dir);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

TEST(NameDaemonsPeer, WinrmLabelsNginxsListeners) {
  if (!Installed("/usr/sbin/nginx")) NV_SKIP_OR_FAIL("nginx is not installed");
  const fs::path dir = nvtest::TempDir("nginx");
  ASSERT_TRUE(MakeTestCertificate(dir));
  Write(dir / "nginx.conf", NginxConf(dir, "10.78.0.9", "10.78.0.10", {"10.78.0.9", "10.78.0.11"}));
  std::string why;
  const bool ran = RunInPrivateNetns("", [&] {
    NameLink link;
    ASSERT_TRUE(link.Up()) << link.why;
    CTestDaemon nginx(PeerCommand(link.peer, "nginx -p " + dir.string() + " -c " + (dir / "nginx.conf").string()),
                      dir / "nginx.out");
    ASSERT_TRUE(CPeerNetns::WaitFor(link.peer.Wrap("ss -ltn | grep -q '10.78.0.11:5986'")))
        << nginx.Output() << nvtest::Slurp(dir / "error.log");
    CWinrmMethod winrm(0);
    std::vector<disc_host_t> seen;
    ASSERT_EQ(3, winrm.Discover({"10.78.0.9", "10.78.0.10", "10.78.0.11", "10.78.0.12"}, &seen));
    std::map<std::string, std::string> labels;
    for (const disc_host_t& h : seen) labels[h.address] = h.model;
    EXPECT_EQ("winrm-http(confirmed)+https", labels["10.78.0.9"]);
    EXPECT_EQ("winrm-http", labels["10.78.0.10"]);
    EXPECT_EQ("winrm-https", labels["10.78.0.11"]);
    EXPECT_FALSE(labels.count("10.78.0.12"));
  }, &why);
  fs::remove_all(dir);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

}  // namespace
