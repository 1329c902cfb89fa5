// The port list, the check per port, the accept rule and the texts.
#include "controlpanel/firewall/firewall_checks.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <imgui.h>
#include <vector>

#include "platform/host/firewall/nft_firewall.h"

namespace {

void KeepName(char* dst, size_t room, const std::string& name) {
  // At most 24 bytes, not splitting a UTF-8 character, then "...".
  if (name.size() <= 24) {
    snprintf(dst, room, "%s", name.c_str());
    return;
  }
  size_t cut = 24;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  snprintf(dst, room, "%s...", name.substr(0, cut).c_str());
}

void AllFour(const FirewallPortEntry*, int count, FirewallCheckResult* result, uint32_t error, const std::string& why) {
  for (int i = 0; i < count; ++i) result->verdict[i] = 4;
  result->error = error;
  snprintf(result->why, sizeof result->why, "%s", why.c_str());
}

std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
    out += items[i];
  }
  return out;
}

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// How a port that is not allowed on every family is allowed, after
// "allowed ": per family in bits (1 IPv4, 2 IPv6 of the enabled ones) it is
// allowed in full, allowed as restricted (with the words of the first
// restricted accept), or not at all.
std::string RestrictionText(const FirewallPortJudgement& j, uint32_t enabled) {
  const char* names[2] = {"IPv4", "IPv6"};
  std::vector<int> fams;
  for (int f = 0; f < 2; ++f)
    if (enabled & (1u << f)) fams.push_back(f);
  auto full = [&](int f) { return (j.allowed & (1u << f)) != 0; };
  auto restricted = [&](int f) { return !full(f) && !j.restriction[f].empty(); };
  if (fams.size() == 1) {
    const int f = fams[0];
    return restricted(f) ? "only " + j.restriction[f] : "";
  }
  const bool r4 = restricted(0), r6 = restricted(1), a4 = full(0), a6 = full(1);
  if (r4 && r6) {
    if (j.restriction[0] == j.restriction[1]) return "only " + j.restriction[0];
    return "on IPv4 only " + j.restriction[0] + ", and on IPv6 only " + j.restriction[1];
  }
  for (int f = 0; f < 2; ++f) {
    const int o = 1 - f;
    const bool rf = f == 0 ? r4 : r6, af = f == 0 ? a4 : a6, ao = o == 0 ? a4 : a6;
    if (af && !restricted(o)) return std::string("on ") + names[f] + " only";
    if (af && restricted(o)) return std::string("on ") + names[f] + ", and on " + names[o] + " only " + j.restriction[o];
    if (rf && !ao) {
      // An address of that family says the family itself.
      if (j.restrictionNamesFamily[f]) return "only " + j.restriction[f];
      return std::string("on ") + names[f] + " only, " + j.restriction[f];
    }
  }
  return "";
}

}  // namespace

void ResetFirewallResult(FirewallCheckResult* result) {
  memset(result, 0, sizeof *result);
  result->localPolicyModifyState = -1;
}

int AddFirewallPort(FirewallPortEntry* entries, int* count, int64_t port, uint32_t protocol, uint32_t role) {
  if (port < 1 || port > 65535 || *count >= kFirewallMaxPorts) return 0;
  for (int i = 0; i < *count; ++i) {
    if (entries[i].port == port && entries[i].protocol == protocol) return 0;
  }
  entries[*count] = FirewallPortEntry{static_cast<uint32_t>(port), protocol, role};
  ++*count;
  return 1;
}

int BuildFirewallPortList(const ListenPortSpec& spec, FirewallPortEntry* entries) {
  int n = 0;
  if (spec.httpsOn) AddFirewallPort(entries, &n, spec.httpsPort, 6, 1);
  if (spec.httpOn) AddFirewallPort(entries, &n, spec.httpPort, 6, 2);
  if (!spec.httpsOn && !spec.httpOn) AddFirewallPort(entries, &n, 8443, 6, 1);
  if (spec.probeMode) return n;
  AddFirewallPort(entries, &n, spec.gatewayPort, 6, 3);
  AddFirewallPort(entries, &n, spec.syslogPort, 17, 4);
  AddFirewallPort(entries, &n, spec.syslogPort, 6, 4);
  AddFirewallPort(entries, &n, spec.trapPort, 17, 5);
  AddFirewallPort(entries, &n, spec.netflowPort, 17, 6);
  AddFirewallPort(entries, &n, spec.sflowPort, 17, 7);
  AddFirewallPort(entries, &n, spec.qosPort, 17, 8);
  return n;
}

const char* FirewallRoleName(uint32_t role) {
  switch (role) {
    case 2: return "HTTP web console";
    case 3: return "Remote probe gateway";
    case 4: return "Syslog receiver";
    case 5: return "SNMP trap receiver";
    case 6: return "NetFlow/IPFIX receiver";
    case 7: return "sFlow receiver";
    case 8: return "QoS reflector";
    default: return "HTTPS web console";
  }
}

const char* FirewallProtocolName(uint32_t protocol) { return protocol == 17 ? "UDP" : "TCP"; }

std::string FirewallRuleName(const FirewallPortEntry& entry) {
  return Format("Norvane Monitor - %s %s %d", FirewallRoleName(entry.role), FirewallProtocolName(entry.protocol),
                static_cast<int>(entry.port));
}

void CheckFirewallPorts(const FirewallPortEntry* entries, int count, const char* programPath,
                        FirewallCheckResult* result) {
  (void)programPath;
  ResetFirewallResult(result);
  if (count > kFirewallMaxPorts) count = kFirewallMaxPorts;
  if (count < 0) count = 0;
  result->checkedProfiles = kFirewallIPv4 | kFirewallIPv6;
  if (LegacyIptablesInUse()) {
    AllFour(entries, count, result, ENOTSUP, "legacy iptables rules are in use - only nftables rules are read");
    return;
  }
  FirewallRuleset rs;
  std::string why;
  const int rc = ReadFirewallRuleset(&rs, &why);
  if (rc != 0) {
    AllFour(entries, count, result, static_cast<uint32_t>(rc), rc == EPERM ? "access denied - run as root" : why);
    return;
  }
  result->manager = rs.firewalld ? 1 : rs.ufw ? 2 : 0;
  result->localPolicyModifyState = result->manager != 0 ? 1 : 0;
  std::vector<FirewallPortJudgement> judged;
  for (int i = 0; i < count; ++i) {
    judged.push_back(JudgeFirewallPort(rs, entries[i].port, static_cast<int>(entries[i].protocol)));
    result->enabledProfiles |= judged.back().enabled;
    result->blockAllProfiles |= judged.back().blockAll;
  }
  if (count == 0) result->enabledProfiles = JudgeFirewallPort(rs, 1, 6).enabled;
  for (int i = 0; i < count; ++i) {
    const FirewallPortJudgement& j = judged[static_cast<size_t>(i)];
    int v;
    if (result->enabledProfiles == 0) {
      v = 3;
    } else if (result->blockAllProfiles != 0) {
      v = 6;
    } else if (j.closed != 0) {
      v = 5;
      if (result->blockRuleName[0] == 0) KeepName(result->blockRuleName, sizeof result->blockRuleName, j.blockRule);
    } else if (j.cannotJudge) {
      v = 4;
      if (result->why[0] == 0) snprintf(result->why, sizeof result->why, "%s", j.cannotJudgeText.c_str());
      if (result->error == 0) result->error = EINVAL;
    } else if (j.allowed == result->enabledProfiles) {
      v = 1;
      KeepName(result->allowRuleName[i], sizeof result->allowRuleName[i], j.allowRule);
    } else if (j.partial || j.allowed != 0) {
      // The administrator's rules let some connections in: an accept added
      // here would widen them, so the port is told apart from a missing one.
      v = kVerdictRestricted;
      result->notOnEveryNetwork[i] = 1;
      snprintf(result->restriction[i], sizeof result->restriction[i], "%s",
               RestrictionText(j, result->enabledProfiles).c_str());
      if (result->restriction[i][0] == 0) snprintf(result->restriction[i], sizeof result->restriction[i], "in part");
    } else {
      v = 2;
    }
    result->verdict[i] = v;
  }
}

int AddFirewallAllowRule(const FirewallPortEntry& entry, const char* programPath, uint32_t* errorCode,
                         const char* description) {
  (void)programPath;
  (void)description;  // a rule holds its name in its comment, nothing else
  *errorCode = 0;
  if (LegacyIptablesInUse()) {
    *errorCode = ENOTSUP;
    return 3;
  }
  FirewallRuleset rs;
  std::string why;
  int rc = ReadFirewallRuleset(&rs, &why);
  if (rc != 0) {
    *errorCode = static_cast<uint32_t>(rc);
    return 3;
  }
  const std::string name = FirewallRuleName(entry);
  for (const FirewallRuleView& r : rs.rules) {
    if (r.comment == name) return 2;
  }
  if (rs.firewalld || rs.ufw) {
    *errorCode = kFirewallManagedElsewhere;
    return 3;
  }
  const FirewallPortJudgement j = JudgeFirewallPort(rs, entry.port, static_cast<int>(entry.protocol));
  for (const auto& [chainIndex, before] : j.insertAt) {
    rc = InsertFirewallAccept(rs.chains[chainIndex], before, static_cast<int>(entry.protocol), entry.port, name, &why);
    if (rc != 0) {
      *errorCode = static_cast<uint32_t>(rc);
      return 3;
    }
  }
  return 1;
}

std::string FirewallErrorText(uint32_t code) {
  if (code == EPERM || code == EACCES) return "access denied - run as root";
  if (code == ENOTSUP) return "legacy iptables rules are in use - only nftables rules are read";
  if (code >= 0x80000000u) return Format("error 0x%08X", code);
  return Format("error %d", static_cast<int>(code));
}

std::string FirewallAddErrorText(uint32_t code, const FirewallPortEntry* entry, int manager) {
  if (code == kFirewallManagedElsewhere) {
    const int port = entry ? static_cast<int>(entry->port) : 0;
    const char* proto = entry && entry->protocol == 17 ? "udp" : "tcp";
    if (manager == 2) return Format("ufw manages the firewall - run ufw allow %d/%s", port, proto);
    return Format("firewalld manages the firewall - run firewall-cmd --permanent --add-port=%d/%s, then "
                  "firewall-cmd --reload",
                  port, proto);
  }
  return FirewallErrorText(code);
}

std::string FirewallProfileNames(uint32_t bits) {
  switch (bits & 3) {
    case 1: return "IPv4";
    case 2: return "IPv6";
    case 3: return "IPv4 and IPv6";
    default: return "none";
  }
}

std::string FirewallProfilePhrase(uint32_t bits, bool noneActive) {
  (void)noneActive;  // a family is never inactive
  return Format("the %s input chain%s", FirewallProfileNames(bits).c_str(), (bits & 3) == 3 ? "s" : "");
}

std::string ListPortsByVerdict(const FirewallPortEntry* entries, int count, const FirewallCheckResult* result,
                               int verdict, bool detailed, const uint8_t* flags, int* outCount) {
  std::vector<std::string> items;
  if (count > kFirewallMaxPorts) count = kFirewallMaxPorts;
  for (int i = 0; i < count; ++i) {
    if (result && result->verdict[i] != verdict) continue;
    const FirewallPortEntry& e = entries[i];
    if (detailed) {
      items.push_back(Format("%s %d (%s%s)", FirewallProtocolName(e.protocol), static_cast<int>(e.port),
                             FirewallRoleName(e.role), flags && flags[i] ? ", not on every network" : ""));
    } else {
      items.push_back(Format("%s %d", FirewallProtocolName(e.protocol), static_cast<int>(e.port)));
    }
  }
  if (outCount) *outCount = static_cast<int>(items.size());
  return Joined(items);
}

std::string ListRestrictedPorts(const FirewallPortEntry* entries, int count, const FirewallCheckResult& result,
                                int* outCount) {
  std::vector<std::string> items;
  if (count > kFirewallMaxPorts) count = kFirewallMaxPorts;
  for (int i = 0; i < count; ++i) {
    if (result.verdict[i] != kVerdictRestricted) continue;
    items.push_back(Format("%s %d (allowed %s)", FirewallProtocolName(entries[i].protocol),
                           static_cast<int>(entries[i].port), result.restriction[i]));
  }
  if (outCount) *outCount = static_cast<int>(items.size());
  return Joined(items);
}

std::string FirewallManagerSentence(const FirewallCheckResult& result) {
  const std::string phrase = FirewallProfilePhrase(result.enabledProfiles, result.noActiveProfile != 0);
  if (result.manager == 2) {
    return Format("ufw manages the firewall on %s, so rules added here do not last - open the ports with ufw allow.",
                  phrase.c_str());
  }
  return Format("firewalld manages the firewall on %s, so rules added here do not last - open the ports with "
                "firewall-cmd.",
                phrase.c_str());
}

int BuildFirewallOffer(const FirewallPortEntry* entries, int count, const FirewallCheckResult& result,
                       std::string* text) {
  int n = 0;
  const std::string list = ListPortsByVerdict(entries, count, &result, 2, true, result.notOnEveryNetwork, &n);
  text->clear();
  if (n == 0) return 0;
  *text = "The firewall has no inbound rule for the service on " + list + ". ";
  *text += n == 1 ? "Other computers cannot reach it until one exists. "
                  : "Other computers cannot reach them until the rules exist. ";
  if (result.localPolicyModifyState == 1 && result.enabledProfiles != 0) *text += FirewallManagerSentence(result) + " ";
  *text += n == 1 ? "Add the rule now?" : "Add the rules now?";
  return n;
}

int BuildFirewallSummary(const FirewallPortEntry* entries, int count, const FirewallCheckResult& result, int mode,
                         const int* addResults, const uint32_t* addErrors, std::string* text) {
  if (count > kFirewallMaxPorts) count = kFirewallMaxPorts;
  std::vector<std::string> parts;
  int severity = 0;
  auto say = [&](const std::string& s, int level) {
    parts.push_back(s.substr(0, 511));
    if (level > severity) severity = level;
  };
  int n = 0;
  std::string list = ListPortsByVerdict(entries, count, &result, 6, false, nullptr, &n);
  if (n > 0) {
    say(Format("Firewall: all incoming connections are blocked, so %s cannot be reached - change the chain's first "
               "rule.",
               list.c_str()),
        2);
  }
  list = ListPortsByVerdict(entries, count, &result, 5, false, nullptr, &n);
  if (n > 0) {
    if (result.blockRuleName[0]) {
      say(Format("Firewall: block rule \"%s\" closes %s to the service - delete it with nft (nft -a list ruleset "
                 "shows its handle).",
                 result.blockRuleName, list.c_str()),
          2);
    } else {
      say(Format("Firewall: a block rule closes %s to the service - delete it with nft (nft -a list ruleset shows "
                 "its handle).",
                 list.c_str()),
          2);
    }
  }
  list = ListPortsByVerdict(entries, count, &result, 4, false, nullptr, &n);
  if (n > 0) {
    const std::string cause = result.why[0] ? std::string(result.why) : FirewallErrorText(result.error);
    say(Format("Firewall: the firewall could not be read (%s), so %s %s not checked.", cause.c_str(), list.c_str(),
               n == 1 ? "was" : "were"),
        1);
  }
  if (mode == 1 && addResults) {
    std::vector<std::string> added;
    for (int i = 0; i < count; ++i) {
      if (addResults[i] == 1) added.push_back(Format("%s %d", FirewallProtocolName(entries[i].protocol),
                                                     static_cast<int>(entries[i].port)));
    }
    if (!added.empty()) {
      say(Format("Firewall: rule%s added for %s.", added.size() > 1 ? "s" : "", Joined(added).c_str()), 0);
    }
    for (int i = 0; i < count; ++i) {
      const FirewallPortEntry& e = entries[i];
      if (addResults[i] == 2) {
        say(Format("Firewall: %s %d - a rule named '%s' already exists but does not allow the service%s.",
                   FirewallProtocolName(e.protocol), static_cast<int>(e.port), FirewallRuleName(e).c_str(),
                   result.notOnEveryNetwork[i] ? " on every network" : ""),
            1);
      } else if (addResults[i] == 3) {
        const uint32_t code = addErrors ? addErrors[i] : static_cast<uint32_t>(EIO);
        say(Format("Firewall: the rule for %s %d could not be added: %s.", FirewallProtocolName(e.protocol),
                   static_cast<int>(e.port), FirewallAddErrorText(code, &e, result.manager).c_str()),
            2);
      }
    }
    if (!added.empty()) {
      say("Firewall: the rules were added to the running ruleset only - add them to /etc/nftables.conf to keep them "
          "after a restart.",
          1);
    }
  }
  if (mode == 2) {
    list = ListPortsByVerdict(entries, count, &result, 2, false, nullptr, &n);
    if (n > 0) say(Format("Firewall: no rule added for %s, as you chose.", list.c_str()), 1);
  }
  list = ListRestrictedPorts(entries, count, result, &n);
  if (n > 0)
    say(Format("Firewall: %s %s kept as your rules restrict %s - no rule was added over that.", list.c_str(),
               n == 1 ? "is" : "are", n == 1 ? "it" : "them"),
        0);
  if (result.localPolicyModifyState == 1 && result.enabledProfiles != 0) say("Firewall: " + FirewallManagerSentence(result), 1);
  text->clear();
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) *text += " ";
    *text += parts[i];
  }
  return severity;
}

std::string ShortenFirewallStatusWith(const std::string& text, const std::function<bool(const std::string&)>& fits) {
  static const std::string kMarker = ". Firewall: ";
  static const std::string kMore = " (point here for the rest)";
  if (fits(text)) return text;
  size_t at = text.find(kMarker);
  if (at == std::string::npos) return text;
  std::string best = text.substr(0, at + 1) + kMore;
  for (;;) {
    at = text.find(kMarker, at + 1);
    if (at == std::string::npos) break;
    std::string longer = text.substr(0, at + 1) + kMore;
    if (!fits(longer)) break;
    best = std::move(longer);
  }
  return best;
}

std::string ShortenFirewallStatus(const std::string& text, float wrapWidth, float maxHeight) {
  return ShortenFirewallStatusWith(text, [&](const std::string& t) {
    return ImGui::CalcTextSize(t.c_str(), nullptr, false, wrapWidth).y <= maxHeight;
  });
}
