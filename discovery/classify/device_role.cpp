// The role points table of discovered hosts.
#include "discovery/classify/device_role.h"

#include <algorithm>
#include <map>

#include "discovery/classify/classify_text.h"

namespace {

struct points_t {
  const char* role;  // nullptr: network evidence
  int points;
};

struct text_rule_t {
  const char* patterns[8];
  points_t add[2];
};

using scores_t = std::map<std::string, int>;

void Add(scores_t* s, int* evidence, const points_t& p) {
  if (!p.points) return;
  if (p.role) (*s)[p.role] += p.points;
  else *evidence += p.points;
}

template <size_t N>
void ApplyTextRules(const std::string& lower, const text_rule_t (&rules)[N], scores_t* s, int* evidence) {
  for (const text_rule_t& rule : rules) {
    bool hit = false;
    for (const char* const* p = rule.patterns; *p && !hit; ++p) hit = TextContains(lower, *p);
    if (!hit) continue;
    for (const points_t& p : rule.add) Add(s, evidence, p);
  }
}

const text_rule_t kDescription[] = {
    {{"firewall", "fortigate", "palo alto", "sonicwall", " asa ", nullptr}, {{"firewall", 35}}},
    {{"access point", "wireless", "aironet", "wi-fi", "wlan", nullptr}, {{"wireless_ap", 30}}},
    {{"router", "openwrt", "dd-wrt", "ddwrt", "miniupnpd", nullptr}, {{"router", 25}}},
    {{"switch", "catalyst", "nx-os", nullptr}, {{"switch", 30}}},
    {{"printer", "laserjet", "officejet", "imagerunner", "bizhub", "workcentre", "imageclass", nullptr},
     {{"printer", 32}}},
    {{"camera", "ipcam", "surveillance", "netcam", nullptr}, {{"camera", 32}}},
    {{"vmware", "esxi", "hyper-v", "proxmox", "xenserver", nullptr}, {{"hypervisor", 35}}},
    {{"smart-ups", "powerware", " ups ", nullptr}, {{"ups", 32}}},
    {{"synology", "qnap", "truenas", "freenas", "nas", nullptr}, {{"nas", 28}}},
    {{"polycom", "yealink", "voip", "sip phone", nullptr}, {{"ip_phone", 28}}},
};

const text_rule_t kDescriptionOs[] = {
    {{"linux", "ubuntu", "debian", "freebsd", "centos", nullptr}, {{"server", 16}, {"workstation", 8}}},
    {{"ios", "ios-xe", "junos", "routeros", "arubaos", nullptr}, {{nullptr, 12}}},
};

const text_rule_t kVendor[] = {
    {{"axis", "hikvision", "dahua", nullptr}, {{"camera", 22}}},
    {{"synology", "qnap", "netapp", nullptr}, {{"nas", 20}}},
    {{"apc", "eaton", "tripp", nullptr}, {{"ups", 18}}},
    {{"polycom", "yealink", "avaya", "mitel", nullptr}, {{"ip_phone", 18}}},
    {{"vmware", nullptr}, {{"hypervisor", 16}}},
    {{"mikrotik", nullptr}, {{"router", 12}, {nullptr, 6}}},
    {{"ubiquiti", "aruba", "ruckus", "meraki", nullptr}, {{"wireless_ap", 12}, {nullptr, 6}}},
    {{"canon", "brother", "ricoh", "lexmark", "xerox", "kyocera", nullptr}, {{"printer", 16}}},
};

const text_rule_t kName[] = {
    {{"switch", "-sw", "sw-", nullptr}, {{"switch", 8}}},
    {{"router", "-rtr", "-gw", nullptr}, {{"router", 8}}},
    {{"firewall", "-fw", nullptr}, {{"firewall", 8}}},
    {{"-ap", "ap-", "wap", nullptr}, {{"wireless_ap", 8}}},
    {{"print", "-prn", nullptr}, {{"printer", 8}}},
    {{"cam", nullptr}, {{"camera", 6}}},
    {{"nas", nullptr}, {{"nas", 8}}},
    {{"server", "-srv", nullptr}, {{"server", 8}}},
};

void ScoreCapabilities(int caps, scores_t* s, int* evidence) {
  if (!caps) return;
  const bool bridge = caps & 4, router = caps & 16;
  if (bridge && router) {
    (*s)["l3_switch"] += 55;
    (*s)["router"] += 20;
    (*s)["switch"] += 20;
  } else if (bridge) {
    (*s)["switch"] += 50;
  } else if (router) {
    (*s)["router"] += 50;
  }
  if (caps & 8) (*s)["wireless_ap"] += 50;
  if (caps & 32) (*s)["ip_phone"] += 50;
  if (caps & 64) {
    (*s)["server"] += 22;
    (*s)["workstation"] += 22;
  }
  if (caps & 2) *evidence = 18;
}

void ScoreServices(int services, scores_t* s) {
  if (!services) return;
  const bool l2 = services & 2, l3 = services & 4, h = (services & 8) || (services & 64);
  if (l2 && l3) {
    (*s)["l3_switch"] += 35;
    (*s)["router"] += 18;
    if (h) {
      (*s)["server"] += 12;
      (*s)["workstation"] += 10;
    }
  } else if (l2) {
    if (h) {
      (*s)["server"] += 12;
      (*s)["workstation"] += 10;
    } else {
      (*s)["switch"] += 40;
    }
  } else if (l3) {
    if (h) {
      (*s)["router"] += 22;
      (*s)["server"] += 18 + 12;
      (*s)["workstation"] += 10;
    } else {
      (*s)["router"] += 35;
    }
  } else if (h) {
    (*s)["server"] += 25;
    (*s)["workstation"] += 25;
  }
}

void ScoreMethods(const std::vector<std::string>& m, scores_t* s, int* evidence) {
  const bool wmi = MethodsContain(m, "wmi") || MethodsContain(m, "winrm");
  const bool smb = MethodsContain(m, "smb");
  if (wmi) {
    (*s)["server"] += 20;
    (*s)["workstation"] += 20;
  }
  if (smb) {
    (*s)["server"] += 12;
    (*s)["workstation"] += 12;
    (*s)["nas"] += 12;
  }
  if (MethodsContain(m, "nbns") || MethodsContain(m, "llmnr")) {
    (*s)["workstation"] += 10;
    (*s)["server"] += 8;
  }
  if (MethodsContain(m, "wsd")) {
    (*s)["printer"] += 18;
    (*s)["workstation"] += 6;
  }
  if (MethodsContain(m, "ssdp")) {
    (*s)["router"] += 6;
    (*s)["nas"] += 6;
    (*s)["camera"] += 5;
  }
  if (MethodsContain(m, "mdns")) {
    (*s)["printer"] += 6;
    (*s)["workstation"] += 6;
    (*s)["iot"] += 6;
  }
  if (MethodsContain(m, "lldp") || MethodsContain(m, "cdp")) *evidence += 18;
  if (MethodsContain(m, "snmp") && !wmi && !smb) *evidence += 14;
}

void ScoreDescription(const std::string& description, scores_t* s, int* evidence) {
  if (description.empty()) return;
  const std::string lower = ToLowerCopy(description);
  ApplyTextRules(lower, kDescription, s, evidence);
  if (TextContains(lower, "windows")) {
    if (TextContains(lower, "server")) {
      (*s)["server"] += 24;
    } else {
      (*s)["workstation"] += 22;
      (*s)["server"] += 8;
    }
  }
  ApplyTextRules(lower, kDescriptionOs, s, evidence);
}

}  // namespace

bool MethodsContain(const std::vector<std::string>& methods, const char* name) {
  return std::find(methods.begin(), methods.end(), name) != methods.end();
}

void ClassifyDeviceRole(const disc_role_facts_t& facts, disc_role_verdict_t* out) {
  scores_t scores;
  int evidence = 0;
  ScoreCapabilities(facts.capabilities, &scores, &evidence);
  ScoreServices(facts.services, &scores);
  ScoreMethods(facts.methods, &scores, &evidence);
  ScoreDescription(facts.description, &scores, &evidence);
  if (!facts.vendor.empty()) ApplyTextRules(ToLowerCopy(facts.vendor), kVendor, &scores, &evidence);
  if (!facts.sys_name.empty()) ApplyTextRules(ToLowerCopy(facts.sys_name), kName, &scores, &evidence);

  int best = 0, second = 0;
  std::string role;
  for (const auto& [name, score] : scores) {
    if (score > best) {
      second = best;
      best = score;
      role = name;
    } else {
      second = std::max(second, score);
    }
  }
  disc_role_verdict_t v;
  if (best >= 25) {
    v.role = role;
    const int c = static_cast<int>(best * 0.35) + static_cast<int>((best - second) * 0.2) + 45;
    v.confidence = std::clamp(c, 0, 85);
  } else if (evidence >= 20) {
    v.role = "network_device";
    v.confidence = std::min(40 + static_cast<int>(evidence * 0.3), 70);
  }
  *out = v;
}
