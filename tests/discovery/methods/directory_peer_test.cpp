// The directory method against slapd with a small computer schema: the
// base from the root DSE, "<os> <version>" models, names resolved to
// addresses (those that do not resolve dropped and counted), and a
// size-limited search that keeps the entries it received.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "discovery/methods/agent_methods.h"
#include "service/net/resolve_host.h"
#include "tests/discovery/methods/infra_peer.h"
#include "tests/service/netns_fixture.h"
#include "tests/service/test_dirs.h"

namespace {

const char kSchema[] = R"(attributetype ( 1.2.840.113556.1.4.619 NAME 'dNSHostName' EQUALITY caseIgnoreMatch
  SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )
attributetype ( 1.2.840.113556.1.4.363 NAME 'operatingSystem' EQUALITY caseIgnoreMatch
  SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )
attributetype ( 1.2.840.113556.1.4.365 NAME 'operatingSystemVersion' EQUALITY caseIgnoreMatch
  SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )
attributetype ( 1.2.840.113556.1.4.782 NAME 'objectCategory' EQUALITY caseIgnoreMatch
  SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )
objectclass ( 1.2.840.113556.1.3.30 NAME 'computer' SUP top STRUCTURAL MUST cn
  MAY ( dNSHostName $ operatingSystem $ operatingSystemVersion $ objectCategory ) )
)";

const char kData[] = R"(dn: dc=corp,dc=test
objectClass: dcObject
objectClass: organization
o: corp
dc: corp

dn: cn=SRV01,dc=corp,dc=test
objectClass: computer
cn: SRV01
dNSHostName: srv01.corp.test
operatingSystem: Windows Server 2019 Standard
operatingSystemVersion: 10.0 (17763)
objectCategory: computer

dn: cn=WS02,dc=corp,dc=test
objectClass: computer
cn: WS02
dNSHostName: ws02.corp.test
operatingSystem: Windows 11 Pro
objectCategory: computer

dn: cn=GONE03,dc=corp,dc=test
objectClass: computer
cn: GONE03
dNSHostName: gone03.corp.test
operatingSystem: Windows 10 Pro
operatingSystemVersion: 10.0 (19045)
objectCategory: computer

dn: cn=PRN04,dc=corp,dc=test
objectClass: computer
cn: PRN04
objectCategory: printer
)";

bool Lookup(const std::string& host, int, std::string* address) {
  static const std::map<std::string, std::string> names = {{"srv01.corp.test", "10.84.0.11"},
                                                           {"ws02.corp.test", "10.84.0.12"}};
  const auto it = names.find(host);
  if (it == names.end()) return false;
  *address = it->second;
  return true;
}

}  // namespace

TEST(DirectoryDefaultServer, DISABLED_FindsTheComputers) {
  ResolveSetTestHooks(Lookup, nullptr);
  CAdComputerMethod ad(2000);
  std::vector<disc_host_t> out;
  EXPECT_EQ(ad.Discover({}, &out), 2);
  ResolveSetTestHooks(nullptr, nullptr);
}

TEST(DirectoryDefaultServer, DISABLED_AsksNothingWithoutOne) {
  CAdComputerMethod ad(2000);
  std::vector<disc_host_t> out;
  EXPECT_EQ(ad.Discover({}, &out), 0);
  EXPECT_TRUE(out.empty());
}

TEST(DirectoryMethodPeer, ComputersWithModelsAndResolvedAddresses) {
  const std::filesystem::path dir = nvtest::TempDir("ad-peer");
  const std::string d = dir.string();
  std::filesystem::create_directories(dir / "data");
  std::ofstream(dir / "computer.schema") << kSchema;
  std::ofstream(dir / "data.ldif") << kData;
  std::ofstream(dir / "slapd.conf") << "include /etc/ldap/schema/core.schema\ninclude " << d
                                    << "/computer.schema\nmodulepath /usr/lib/ldap\nmoduleload back_mdb.so\n"
                                       "pidfile " << d << "/slapd.pid\ndatabase mdb\nmaxsize 16777216\n"
                                       "suffix \"dc=corp,dc=test\"\nrootdn \"cn=admin,dc=corp,dc=test\"\n"
                                       "directory " << d << "/data\naccess to * by * read\n";
  ASSERT_EQ(system(("slapadd -f " + d + "/slapd.conf -l " + d + "/data.ldif >" + d + "/slapadd.log 2>&1").c_str()), 0)
      << nvtest::Slurp(dir / "slapadd.log");
  ResolveSetTestHooks(Lookup, nullptr);
  std::string why;
  const bool ran = RunInPrivateNetns("", [&] {
    CInfraPeer here("nva0", "nva1", "10.84.0");  // only for its daemon list: slapd runs in this namespace
    ASSERT_TRUE(here.StartHere("slapd -d 0 -f " + d + "/slapd.conf -h ldap://127.0.0.1:3389/", d + "/slapd.log"));
    ASSERT_TRUE(CPeerNetns::WaitFor("ldapsearch -x -H ldap://127.0.0.1:3389/ -b '' -s base -o nettimeout=2 "
                                    ">/dev/null 2>&1"))
        << nvtest::Slurp(dir / "slapd.log");

    CAdComputerMethod ad("127.0.0.1:3389", "", "", "", 5000, 2000);
    std::vector<disc_host_t> out;
    ASSERT_EQ(ad.Discover({}, &out), 2) << "the printer is no computer; gone03 does not resolve";
    EXPECT_EQ(ad.StillRunning(), 1) << "one name dropped";
    std::map<std::string, disc_host_t> byName;
    for (const disc_host_t& h : out) byName[h.sys_name] = h;
    EXPECT_EQ(byName["srv01.corp.test"].address, "10.84.0.11");
    EXPECT_EQ(byName["srv01.corp.test"].model, "Windows Server 2019 Standard 10.0 (17763)");
    EXPECT_EQ(byName["srv01.corp.test"].method, "ad");
    EXPECT_EQ(byName["ws02.corp.test"].address, "10.84.0.12");
    EXPECT_EQ(byName["ws02.corp.test"].model, "Windows 11 Pro");

    // A size limit of 1: the search ends with code 4 and keeps its entry.
    CAdComputerMethod limited("127.0.0.1:3389", "dc=corp,dc=test", "", "", 1, 2000);
    out.clear();
    EXPECT_EQ(limited.Discover({}, &out) + limited.StillRunning(), 1);

    // No server set: the library's configured default (here the LDAPURI
    // environment, read once per process, so in fresh runs of this program);
    // none configured: nothing is asked.
    const std::string self = "/proc/" + std::to_string(getpid()) + "/exe --gtest_also_run_disabled_tests ";
    EXPECT_EQ(system(("env -u LDAPNOINIT LDAPURI=ldap://127.0.0.1:3389/ " + self +
                      "--gtest_filter=DirectoryDefaultServer.DISABLED_FindsTheComputers >/dev/null 2>&1")
                         .c_str()),
              0);
    EXPECT_EQ(system(("LDAPNOINIT=1 " + self +
                      "--gtest_filter=DirectoryDefaultServer.DISABLED_AsksNothingWithoutOne >/dev/null 2>&1")
                         .c_str()),
              0);

    // A base that does not exist, and a server that is not there: nothing.
    CAdComputerMethod badBase("127.0.0.1:3389", "dc=other,dc=test", "", "", 5000, 1000);
    out.clear();
    EXPECT_EQ(badBase.Discover({}, &out), 0);
    CAdComputerMethod noServer("127.0.0.1:3390", "", "", "", 5000, 1000);
    EXPECT_EQ(noServer.Discover({}, &out), 0);
    // An explicit password goes over TLS only: this plain-only server is never given it.
    CAdComputerMethod withUser("127.0.0.1:3389", "", "cn=admin,dc=corp,dc=test", "secret", 5000, 1000);
    EXPECT_EQ(withUser.Discover({}, &out), 0);
    EXPECT_TRUE(out.empty());
  }, &why);
  ResolveSetTestHooks(nullptr, nullptr);
  if (!ran) NV_SKIP_OR_FAIL(why);
  std::filesystem::remove_all(dir);
}
