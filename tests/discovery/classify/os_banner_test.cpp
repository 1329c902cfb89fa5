// OS family, version, platform and the device text of real device banners.
#include <gtest/gtest.h>

#include <string>

#include "discovery/classify/os_banner.h"

namespace {

struct banner_case_t {
  const char* banner;
  const char* family;
  const char* version;
  const char* platform;
  const char* deviceText;
};

const banner_case_t kCases[] = {
    {"Cisco IOS Software, C3750E Software (C3750E-UNIVERSALK9-M), Version 12.2(55)SE10, RELEASE SOFTWARE (fc2)",
     "IOS", "12.2(55)SE10", "C3750E", "C3750E"},
    {"Cisco IOS Software [Amsterdam], Catalyst L3 Switch Software (CAT9K_IOSXE), Version 17.3.4, RELEASE SOFTWARE",
     "IOS-XE", "17.3.4", "", "Cisco IOS Software [Amsterdam]"},
    {"Juniper Networks, Inc. ex2200-24t-4g Ethernet Switch, kernel JUNOS 12.3R6.6", "JUNOS", "12.3R6.6",
     "ex2200-24t-4g", "ex2200-24t-4g"},
    {"ProCurve J9021A Switch 2810-24G, revision N.11.25", "", "", "2810-24G", "2810-24G"},
    {"Linux fw01 5.10.0-21-amd64 #1 SMP Debian", "Linux", "5.10.0-21-amd64", "",
     "Linux fw01 5.10.0-21-amd64 #1 SMP Debian"},
    {"RouterOS CRS326 version V6.48.6", "RouterOS", "6.48.6", "", "RouterOS CRS326 version V6.48.6"},
    {"Some box version Vx1", "", "Vx1", "", "Some box version Vx1"},
    {"Linux box linux-host nodots", "Linux", "", "", "Linux box linux-host nodots"},
    {"NAS server; PID: DS918+, rev 2", "", "", "DS918+", "DS918+"},
    {"Linux/3.14 UPnP/1.0 MiniServer", "", "", "", ""},
    {"media box upnp/2.0 version 3.1", "", "", "", ""},
    {"   ", "", "", "", ""},
    {"", "", "", "", ""},
};

TEST(OsBanner, FactsAndDeviceTextOfKnownBanners) {
  for (const banner_case_t& c : kCases) {
    SCOPED_TRACE(c.banner);
    banner_facts_t f;
    OsFamilyFromBanner(c.banner, &f);
    EXPECT_EQ(c.family, f.family);
    EXPECT_EQ(c.version, f.version);
    EXPECT_EQ(c.platform, f.platform);
    std::string text = "stale";
    OsTextFromBanner(&text, c.banner);
    EXPECT_EQ(c.deviceText, text);
  }
}

TEST(OsBanner, DeviceTextOfALongBannerIsItsFirst96Bytes) {
  const std::string banner(200, 'x');
  std::string text;
  OsTextFromBanner(&text, banner);
  EXPECT_EQ(std::string(96, 'x'), text);
}

TEST(OsBanner, TextAfterAndCutAtDashHelpers) {
  const std::string banner = "Model:  AB-12 ,rest";
  std::string out;
  BannerTextAfter(&out, banner, "model:  ab-12 ,rest", "MODEL:", ",");
  EXPECT_EQ("AB-12", out);
  BannerTextAfter(&out, banner, "model:  ab-12 ,rest", "absent", ",");
  EXPECT_EQ("", out);
  CutAtDash(&out, " C2960-LANBASE ");
  EXPECT_EQ("C2960", out);
  CutAtDash(&out, " plain ");
  EXPECT_EQ("plain", out);
}

}  // namespace
