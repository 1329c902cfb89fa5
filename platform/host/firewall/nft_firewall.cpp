// The nftables ruleset reader, the port judge and the accept rule insert.
#include "platform/host/firewall/nft_firewall.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <jansson.h>
#include <memory>
#include <nftables/libnftables.h>
#include <algorithm>
#include <set>
#include <sys/socket.h>
#include <unistd.h>
#include <linux/netlink.h>

namespace {

constexpr int kMaxDepth = 16;

struct JsonFree {
  void operator()(json_t* j) const { json_decref(j); }
};
using JsonPtr = std::unique_ptr<json_t, JsonFree>;

std::string Str(const json_t* obj, const char* key) {
  const json_t* v = json_object_get(obj, key);
  return json_is_string(v) ? json_string_value(v) : "";
}

std::string SetKey(const std::string& family, const std::string& table, const std::string& name) {
  return family + " " + table + " " + name;
}

bool ProtocolNumber(const json_t* v, uint32_t* out) {
  if (json_is_string(v)) {
    const std::string s = json_string_value(v);
    if (s == "tcp") { *out = 6; return true; }
    if (s == "udp") { *out = 17; return true; }
    return false;
  }
  if (json_is_integer(v)) {
    const json_int_t n = json_integer_value(v);
    if (n < 0 || n > 255) return false;
    *out = static_cast<uint32_t>(n);
    return true;
  }
  return false;
}

// One element of a port value: a number or {"range":[a,b]}.
bool AddPortElement(const json_t* v, std::vector<std::pair<uint32_t, uint32_t>>* out) {
  if (json_is_object(v) && json_object_get(v, "elem")) {  // {"elem":{"val":..}}
    const json_t* e = json_object_get(v, "elem");
    return AddPortElement(json_object_get(e, "val"), out);
  }
  if (json_is_integer(v)) {
    const json_int_t n = json_integer_value(v);
    if (n < 0 || n > 65535) return false;
    out->emplace_back(static_cast<uint32_t>(n), static_cast<uint32_t>(n));
    return true;
  }
  const json_t* r = json_object_get(v, "range");
  if (json_is_array(r) && json_array_size(r) == 2) {
    const json_t* a = json_array_get(r, 0);
    const json_t* b = json_array_get(r, 1);
    if (!json_is_integer(a) || !json_is_integer(b)) return false;
    const json_int_t x = json_integer_value(a), y = json_integer_value(b);
    if (x < 0 || y > 65535 || x > y) return false;
    out->emplace_back(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
    return true;
  }
  return false;
}

// A port value: a number, a range, an anonymous set or "@named".
bool ReadPorts(const json_t* v, const FirewallRuleset& rs, const std::string& family, const std::string& table,
               std::vector<std::pair<uint32_t, uint32_t>>* out) {
  if (json_is_string(v)) {
    const char* s = json_string_value(v);
    if (s[0] != '@') return false;
    auto it = rs.sets.find(SetKey(family, table, s + 1));
    if (it == rs.sets.end()) return false;
    out->insert(out->end(), it->second.begin(), it->second.end());
    return true;
  }
  const json_t* set = json_object_get(v, "set");
  if (json_is_array(set)) {
    size_t i;
    const json_t* e;
    json_array_foreach(set, i, e) {
      if (!AddPortElement(e, out)) return false;
    }
    return true;
  }
  return AddPortElement(v, out);
}

// Protocols of an l4proto match: one, or an anonymous set.
bool ReadProtocols(const json_t* v, std::set<uint32_t>* out) {
  const json_t* set = json_object_get(v, "set");
  if (json_is_array(set)) {
    size_t i;
    const json_t* e;
    json_array_foreach(set, i, e) {
      uint32_t p;
      if (!ProtocolNumber(e, &p)) return false;
      out->insert(p);
    }
    return true;
  }
  uint32_t p;
  if (!ProtocolNumber(v, &p)) return false;
  out->insert(p);
  return true;
}

// Whether a ct state value includes "new".
bool StateIncludesNew(const json_t* v, bool* known) {
  *known = true;
  if (json_is_string(v)) return std::string(json_string_value(v)) == "new";
  const json_t* arr = json_is_array(v) ? v : json_object_get(v, "set");
  if (json_is_array(arr)) {
    size_t i;
    const json_t* e;
    bool any = false;
    json_array_foreach(arr, i, e) {
      if (!json_is_string(e)) { *known = false; return false; }
      if (std::string(json_string_value(e)) == "new") any = true;
    }
    return any;
  }
  *known = false;
  return false;
}

// One address value in words: "10.0.0.1", "192.0.2.0/24", "10.0.0.1-10.0.0.9",
// the elements of a set, or a named set.
std::string AddressText(const json_t* v, int depth = 0) {
  if (depth > 2) return "a given address";
  if (json_is_string(v)) {
    const std::string s = json_string_value(v);
    if (!s.empty() && s[0] == '@') return "the addresses of set " + s.substr(1);
    return s;
  }
  if (json_is_integer(v)) return std::to_string(json_integer_value(v));
  if (const json_t* e = json_object_get(v, "elem")) return AddressText(json_object_get(e, "val"), depth + 1);
  if (const json_t* p = json_object_get(v, "prefix")) {
    const json_t* len = json_object_get(p, "len");
    return AddressText(json_object_get(p, "addr"), depth + 1) + "/" +
           (json_is_integer(len) ? std::to_string(json_integer_value(len)) : "?");
  }
  const json_t* r = json_object_get(v, "range");
  if (json_is_array(r) && json_array_size(r) == 2)
    return AddressText(json_array_get(r, 0), depth + 1) + "-" + AddressText(json_array_get(r, 1), depth + 1);
  const json_t* set = json_object_get(v, "set");
  if (json_is_array(set)) {
    std::string out;
    size_t i;
    const json_t* e;
    json_array_foreach(set, i, e) {
      if (i > 0) out += ", ";
      out += AddressText(e, depth + 1);
    }
    return out;
  }
  return "a given address";
}

// A condition's words, cut so that a text built of several stays short.
void AddCondition(FirewallRuleView* r, std::string text) {
  if (text.size() > 72) text = text.substr(0, 69) + "...";
  r->conditions.push_back(std::move(text));
}

void SetProtocol(FirewallRuleView* r, int protocol) {
  if (r->protocol == 256 || r->protocol == protocol) {
    r->protocol = protocol;
  } else {
    r->protocol = -1;  // two different protocols: matches nothing
  }
}

void ReadMatch(const json_t* m, const FirewallRuleset& rs, FirewallRuleView* r) {
  const std::string op = Str(m, "op");
  const json_t* left = json_object_get(m, "left");
  const json_t* right = json_object_get(m, "right");
  const bool equal = op == "==" || op == "in";
  if (json_object_get(right, "map") || json_object_get(right, "vmap")) {
    r->cannotJudge = true;
    return;
  }
  const json_t* payload = json_object_get(left, "payload");
  const json_t* meta = json_object_get(left, "meta");
  const json_t* ct = json_object_get(left, "ct");
  if (payload) {
    const std::string proto = Str(payload, "protocol");
    const std::string field = Str(payload, "field");
    if ((proto == "tcp" || proto == "udp" || proto == "th") && field == "dport") {
      if (!equal || r->hasPorts) {
        r->cannotJudge = true;
        return;
      }
      if (proto != "th") SetProtocol(r, proto == "tcp" ? 6 : 17);
      r->hasPorts = true;
      if (!ReadPorts(right, rs, r->family, r->table, &r->ports)) r->cannotJudge = true;
      return;
    }
    if ((proto == "ip" || proto == "ip6") && (field == "saddr" || field == "daddr")) {
      // Only packets of that family have such an address.
      r->families &= proto == "ip" ? kFirewallIPv4 : kFirewallIPv6;
      r->familyFromAddress = true;
      r->restricted = true;
      const std::string what = AddressText(right);
      if (field == "saddr")
        AddCondition(r, (op == "!=" ? "from anywhere but " : "from ") + what);
      else
        AddCondition(r, (op == "!=" ? "to any address but " : "to ") + what);
      return;
    }
    if ((proto == "ip" && field == "protocol") || (proto == "ip6" && field == "nexthdr")) {
      r->families &= proto == "ip" ? kFirewallIPv4 : kFirewallIPv6;
      std::set<uint32_t> p;
      if (!equal || !ReadProtocols(right, &p)) {
        r->cannotJudge = true;
        return;
      }
      if (p.count(6) && p.count(17)) return;  // both: no narrowing
      if (p.size() == 1) {
        SetProtocol(r, static_cast<int>(*p.begin()));
      } else {
        r->protocol = -1;
      }
      return;
    }
    r->restricted = true;  // source ports, flags, other header fields, ...
    if (proto == "ip" || proto == "ip6") r->families &= proto == "ip" ? kFirewallIPv4 : kFirewallIPv6;
    if (field == "sport")
      AddCondition(r, "from source port " + AddressText(right));
    else
      AddCondition(r, "when " + proto + " " + field + " matches");
    return;
  }
  if (meta) {
    const std::string key = Str(meta, "key");
    if (key == "l4proto") {
      std::set<uint32_t> p;
      if (!equal || !ReadProtocols(right, &p)) {
        r->cannotJudge = true;
        return;
      }
      if (p.count(6) && p.count(17)) return;
      if (p.size() == 1) {
        SetProtocol(r, static_cast<int>(*p.begin()));
      } else {
        r->protocol = -1;
      }
      return;
    }
    if ((key == "iif" || key == "iifname") && equal && json_is_string(right) &&
        std::string(json_string_value(right)) == "lo") {
      r->loopbackOnly = true;
      return;
    }
    if (key == "nfproto") {
      const std::string v = json_is_string(right) ? json_string_value(right) : "";
      if (!equal || (v != "ipv4" && v != "ipv6")) {
        r->cannotJudge = true;
        return;
      }
      r->families &= v == "ipv4" ? kFirewallIPv4 : kFirewallIPv6;
      return;
    }
    r->restricted = true;
    if (key == "iif" || key == "iifname")
      AddCondition(r, (op == "!=" ? "on interfaces other than " : "on interface ") + AddressText(right));
    else
      AddCondition(r, "when meta " + key + " matches");
    return;
  }
  if (ct) {
    const std::string key = Str(ct, "key");
    if (key == "state") {
      bool known = false;
      const bool withNew = StateIncludesNew(right, &known);
      if (!known) {
        r->cannotJudge = true;
      } else if (op == "!=") {
        if (withNew) r->notNew = true;
      } else if (!withNew) {
        r->notNew = true;
      }
      return;
    }
    r->restricted = true;
    AddCondition(r, "when ct " + key + " matches");
    return;
  }
  // Any other left side (fib, socket, numgen, ...).
  r->restricted = true;
  AddCondition(r, "under a further condition");
}

// A limit statement in words: "within a rate limit of 1/minute".
std::string LimitText(const json_t* v) {
  const json_t* rate = json_object_get(v, "rate");
  std::string text = json_is_integer(rate) ? std::to_string(json_integer_value(rate)) : "?";
  const std::string unit = Str(v, "rate_unit");
  if (!unit.empty() && unit != "packets") text += " " + unit;
  const std::string per = Str(v, "per");
  text += "/" + (per.empty() ? std::string("second") : per);
  return json_is_true(json_object_get(v, "inv")) ? "only above a rate of " + text : "within a rate limit of " + text;
}

void ReadRule(const json_t* rj, const FirewallRuleset& rs, FirewallRuleView* r) {
  r->family = Str(rj, "family");
  r->table = Str(rj, "table");
  r->chain = Str(rj, "chain");
  const json_t* h = json_object_get(rj, "handle");
  if (json_is_integer(h) && json_integer_value(h) > 0) r->handle = static_cast<uint64_t>(json_integer_value(h));
  r->comment = Str(rj, "comment");
  const json_t* expr = json_object_get(rj, "expr");
  if (!json_is_array(expr)) {
    r->cannotJudge = true;
    return;
  }
  size_t i;
  const json_t* e;
  json_array_foreach(expr, i, e) {
    if (!json_is_object(e) || json_object_size(e) != 1) {
      r->cannotJudge = true;
      continue;
    }
    const char* key = json_object_iter_key(json_object_iter(const_cast<json_t*>(e)));
    const json_t* val = json_object_iter_value(json_object_iter(const_cast<json_t*>(e)));
    const std::string k = key;
    if (r->verdict != kRuleNoVerdict) continue;  // nothing after a verdict matters
    if (k == "match") {
      ReadMatch(val, rs, r);
    } else if (k == "accept") {
      r->verdict = kRuleAccept;
    } else if (k == "drop") {
      r->verdict = kRuleDrop;
    } else if (k == "reject") {
      r->verdict = kRuleReject;
    } else if (k == "jump" || k == "goto") {
      r->verdict = k == "jump" ? kRuleJump : kRuleGoto;
      r->target = Str(val, "target");
      if (r->target.empty()) r->cannotJudge = true;
    } else if (k == "return") {
      r->verdict = kRuleReturn;
    } else if (k == "counter" || k == "log" || k == "comment" || k == "mangle" || k == "notrack" ||
               k == "ct count" || k == "quota" || k == "meter") {
      if (k == "quota" || k == "ct count" || k == "meter") {
        r->restricted = true;
        const json_t* count = json_object_get(val, "val");
        AddCondition(r, k == "quota"                           ? "within a quota"
                        : k == "meter"                         ? "within a meter's limit"
                        : json_is_integer(count)               ? "up to " + std::to_string(json_integer_value(count)) +
                                                                   " connections"
                                                               : "up to a number of connections");
      }
    } else if (k == "limit") {
      r->restricted = true;
      AddCondition(r, LimitText(val));
    } else {
      r->cannotJudge = true;  // vmap, map, xt, set updates, ...
    }
  }
}

// libnftables ends the process when it cannot open its netlink socket:
// the layer opens one itself first and answers the errno instead.
int NetfilterSocketError() {
  const int s = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_NETFILTER);
  if (s < 0) return errno != 0 ? errno : EIO;
  close(s);
  return 0;
}

// A libnftables context with its output and errors in buffers; null with
// *result set when none can be made.
nft_ctx* OpenContext(unsigned flags, int* result, std::string* why) {
  *result = NetfilterSocketError();
  if (*result != 0) {
    *why = std::string("the netfilter socket could not be opened: ") + strerror(*result);
    return nullptr;
  }
  nft_ctx* ctx = nft_ctx_new(NFT_CTX_DEFAULT);
  if (!ctx) {
    *result = ENOMEM;
    *why = "libnftables could not start";
    return nullptr;
  }
  nft_ctx_output_set_flags(ctx, flags);
  nft_ctx_buffer_output(ctx);
  nft_ctx_buffer_error(ctx);
  return ctx;
}

}  // namespace

std::string FirewallRuleView::Name() const {
  if (!comment.empty()) return comment;
  return "handle " + std::to_string(handle) + " in " + table + " " + chain;
}

bool ParseFirewallRuleset(const char* text, size_t length, FirewallRuleset* out, std::string* why) {
  *out = FirewallRuleset{};
  json_error_t err;
  JsonPtr root(json_loadb(text, length, JSON_REJECT_DUPLICATES, &err));
  if (!root) {
    *why = std::string("the ruleset is not JSON: ") + err.text;
    return false;
  }
  const json_t* list = json_object_get(root.get(), "nftables");
  if (!json_is_array(list)) {
    *why = "the ruleset has no nftables list";
    return false;
  }
  // Sets and chains first: rules refer to them.
  size_t i;
  const json_t* item;
  std::map<std::string, size_t> chainIndex;
  json_array_foreach(list, i, item) {
    if (const json_t* s = json_object_get(item, "set")) {
      std::vector<std::pair<uint32_t, uint32_t>> ports;
      const json_t* elem = json_object_get(s, "elem");
      bool ok = true;
      if (json_is_array(elem)) {
        size_t j;
        const json_t* e;
        json_array_foreach(elem, j, e) {
          if (!AddPortElement(e, &ports)) ok = false;
        }
      }
      if (ok) out->sets[SetKey(Str(s, "family"), Str(s, "table"), Str(s, "name"))] = ports;
    } else if (const json_t* c = json_object_get(item, "chain")) {
      FirewallChainView ch;
      ch.family = Str(c, "family");
      ch.table = Str(c, "table");
      ch.name = Str(c, "name");
      ch.base = json_object_get(c, "hook") != nullptr;
      ch.inputFilter = Str(c, "hook") == "input" && Str(c, "type") == "filter";
      ch.policyDrop = Str(c, "policy") == "drop";
      if (ch.name.rfind("ufw-user-input", 0) == 0 || ch.name.rfind("ufw6-user-input", 0) == 0) out->ufw = true;
      chainIndex[SetKey(ch.family, ch.table, ch.name)] = out->chains.size();
      out->chains.push_back(std::move(ch));
    } else if (const json_t* t = json_object_get(item, "table")) {
      if (Str(t, "family") == "inet" && Str(t, "name") == "firewalld") out->firewalld = true;
    }
  }
  json_array_foreach(list, i, item) {
    const json_t* rj = json_object_get(item, "rule");
    if (!json_is_object(rj)) continue;
    FirewallRuleView r;
    ReadRule(rj, *out, &r);
    auto it = chainIndex.find(SetKey(r.family, r.table, r.chain));
    if (it == chainIndex.end()) continue;
    out->chains[it->second].rules.push_back(out->rules.size());
    out->rules.push_back(std::move(r));
  }
  return true;
}

int ReadFirewallRuleset(FirewallRuleset* out, std::string* why) {
  *out = FirewallRuleset{};
  int opened = 0;
  nft_ctx* ctx = OpenContext(NFT_CTX_OUTPUT_JSON | NFT_CTX_OUTPUT_HANDLE, &opened, why);
  if (!ctx) return opened;
  const int rc = nft_run_cmd_from_buffer(ctx, "list ruleset");
  int result = 0;
  if (rc != 0) {
    const std::string errText = nft_ctx_get_error_buffer(ctx);
    result = errText.find("Operation not permitted") != std::string::npos ? EPERM : EIO;
    *why = result == EPERM ? "access denied - run as root" : "the ruleset could not be listed";
  } else {
    const char* text = nft_ctx_get_output_buffer(ctx);
    std::string parseWhy;
    if (!ParseFirewallRuleset(text, strlen(text), out, &parseWhy)) {
      *why = parseWhy;
      result = EINVAL;
    }
  }
  nft_ctx_free(ctx);
  return result;
}

bool LegacyIptablesInUse() {
  for (const char* path : {"/proc/thread-self/net/ip_tables_names", "/proc/thread-self/net/ip6_tables_names"}) {
    std::ifstream in(path);
    std::string line;
    if (in && std::getline(in, line) && !line.empty()) return true;
  }
  return false;
}

namespace {

enum WalkOutcome { kWalkNone, kWalkAllow, kWalkClosed, kWalkEndDrop, kWalkCannot, kWalkReturn };

struct Walk {
  const FirewallRuleset& rs;
  uint32_t port;
  int protocol;
  uint32_t family;  // the one family bit walked
  bool partial = false;
  std::string restriction;  // the first restricted accept's conditions
  bool restrictionNamesFamily = false;
  const FirewallRuleView* decider = nullptr;
  std::set<size_t> onPath;

  void NotePartial(const FirewallRuleView& r) {
    if (!partial || restriction.empty()) {
      restriction.clear();
      for (const std::string& c : r.conditions) restriction += (restriction.empty() ? "" : ", ") + c;
      restrictionNamesFamily = r.familyFromAddress;
    }
    partial = true;
  }

  bool RuleMatches(const FirewallRuleView& r) const {
    if (r.protocol == -1 || (r.families & family) == 0) return false;
    if (r.protocol != 256 && r.protocol != protocol) return false;
    if (!r.hasPorts) return true;
    for (const auto& [a, b] : r.ports) {
      if (port >= a && port <= b) return true;
    }
    return false;
  }

  const FirewallChainView* Find(const std::string& family, const std::string& table, const std::string& name) const {
    for (const auto& c : rs.chains) {
      if (c.family == family && c.table == table && c.name == name) return &c;
    }
    return nullptr;
  }

  // Walks a chain; *at is the position in the top chain where it decided.
  WalkOutcome Run(const FirewallChainView& chain, int depth, uint64_t* at, bool top) {
    const size_t self = static_cast<size_t>(&chain - rs.chains.data());
    if (depth > kMaxDepth || onPath.count(self)) return kWalkCannot;
    onPath.insert(self);
    WalkOutcome outcome = kWalkNone;
    for (size_t idx : chain.rules) {
      const FirewallRuleView& r = rs.rules[idx];
      if (r.notNew || r.loopbackOnly) continue;
      if (r.cannotJudge) {
        decider = &r;
        if (top) *at = r.handle;
        outcome = kWalkCannot;
        break;
      }
      if (!RuleMatches(r)) continue;
      const bool unconditional = r.protocol == 256 && !r.hasPorts && !r.restricted;
      if (r.verdict == kRuleAccept) {
        if (r.restricted) {
          NotePartial(r);
          continue;
        }
        decider = &r;
        outcome = kWalkAllow;
        break;
      }
      if (r.verdict == kRuleDrop || r.verdict == kRuleReject) {
        if (r.restricted) continue;
        decider = &r;
        if (top) *at = r.handle;
        outcome = unconditional ? kWalkEndDrop : kWalkClosed;
        break;
      }
      if (r.verdict == kRuleReturn) {
        if (r.restricted) continue;
        outcome = kWalkReturn;
        break;
      }
      if (r.verdict == kRuleJump || r.verdict == kRuleGoto) {
        const FirewallChainView* target = Find(r.family, r.table, r.target);
        if (!target) {
          decider = &r;
          if (top) *at = r.handle;
          outcome = kWalkCannot;
          break;
        }
        const bool savedPartial = partial;
        uint64_t ignored = 0;
        const WalkOutcome sub = Run(*target, depth + 1, &ignored, false);
        if (r.restricted) {
          // Only some connections go there: an accept there is partial, a
          // drop cannot close the port for everybody.
          if (sub == kWalkAllow) NotePartial(r);
          if (sub == kWalkCannot) {
            if (top) *at = r.handle;
            outcome = kWalkCannot;
            break;
          }
          decider = nullptr;
          continue;
        }
        partial = partial || savedPartial;
        if (sub == kWalkAllow || sub == kWalkClosed || sub == kWalkEndDrop || sub == kWalkCannot) {
          if (top) *at = r.handle;
          outcome = sub;
          break;
        }
        if (r.verdict == kRuleGoto) {  // the base chain's policy decides
          if (top) *at = r.handle;
          outcome = kWalkReturn;
          break;
        }
      }
    }
    onPath.erase(self);
    return outcome;
  }
};

// Whether the first rule a new connection reaches in the chain drops everything.
bool FirstRuleDropsAll(const FirewallRuleset& rs, const FirewallChainView& chain) {
  for (size_t idx : chain.rules) {
    const FirewallRuleView& r = rs.rules[idx];
    if (r.notNew || r.loopbackOnly) continue;
    if (r.verdict == kRuleNoVerdict) continue;
    return (r.verdict == kRuleDrop || r.verdict == kRuleReject) && !r.cannotJudge && r.protocol == 256 &&
           !r.hasPorts && !r.restricted && r.families == 3;
  }
  return false;
}

bool ChainDrops(const FirewallRuleset& rs, const FirewallChainView& chain) {
  if (chain.policyDrop) return true;
  for (auto it = chain.rules.rbegin(); it != chain.rules.rend(); ++it) {
    const FirewallRuleView& r = rs.rules[*it];
    if (r.verdict == kRuleNoVerdict) continue;
    return (r.verdict == kRuleDrop || r.verdict == kRuleReject) && !r.cannotJudge && r.protocol == 256 &&
           !r.hasPorts && !r.restricted && !r.notNew && !r.loopbackOnly && r.families == 3;
  }
  return false;
}

// The place of the rule with the handle in the chain (the end when absent).
size_t Position(const FirewallRuleset& rs, const FirewallChainView& chain, uint64_t handle) {
  for (size_t i = 0; i < chain.rules.size(); ++i) {
    if (rs.rules[chain.rules[i]].handle == handle) return i;
  }
  return chain.rules.size();
}

uint32_t FamilyBits(const std::string& family) {
  if (family == "ip") return kFirewallIPv4;
  if (family == "ip6") return kFirewallIPv6;
  if (family == "inet") return kFirewallIPv4 | kFirewallIPv6;
  return 0;
}

}  // namespace

FirewallPortJudgement JudgeFirewallPort(const FirewallRuleset& rs, uint32_t port, int protocol) {
  FirewallPortJudgement j;
  uint32_t notAllowed = 0;
  for (size_t ci = 0; ci < rs.chains.size(); ++ci) {
    const FirewallChainView& chain = rs.chains[ci];
    const uint32_t bits = FamilyBits(chain.family);
    if (!chain.base || !chain.inputFilter || bits == 0) continue;
    const bool drops = ChainDrops(rs, chain);
    if (drops) j.enabled |= bits;
    if (drops && FirstRuleDropsAll(rs, chain)) j.blockAll |= bits;
    for (uint32_t bit : {kFirewallIPv4, kFirewallIPv6}) {
      if ((bits & bit) == 0) continue;
      Walk walk{rs, port, protocol, bit};
      uint64_t at = 0;
      const WalkOutcome outcome = walk.Run(chain, 0, &at, true);
      if (walk.partial) j.partial = true;
      const int fi = bit == kFirewallIPv4 ? 0 : 1;
      if (walk.partial && outcome != kWalkAllow && j.restriction[fi].empty()) {
        j.restriction[fi] = walk.restriction.empty() ? "under a further condition" : walk.restriction;
        j.restrictionNamesFamily[fi] = walk.restrictionNamesFamily;
      }
      bool insert = false;
      switch (outcome) {
        case kWalkAllow:
          if (j.allowRule.empty() && walk.decider) j.allowRule = walk.decider->Name();
          break;
        case kWalkClosed:
          j.closed |= bit;
          if (j.blockRule.empty() && walk.decider) j.blockRule = walk.decider->Name();
          notAllowed |= bit;
          // No accept goes in front of a rule that closes this very port: as
          // a block rule outranks an allow rule, the administrator's block stays.
          break;
        case kWalkCannot:
          if (!j.cannotJudge) {
            j.cannotJudge = true;
            const FirewallRuleView* r = walk.decider;
            j.cannotJudgeText = r ? "rule " + std::to_string(r->handle) + " of " + r->table + " " + r->chain +
                                        " cannot be judged"
                                  : "a chain of " + chain.table + " " + chain.name + " cannot be judged";
          }
          notAllowed |= bit;
          break;
        case kWalkEndDrop:
          notAllowed |= bit;
          insert = true;
          break;
        case kWalkNone:
        case kWalkReturn:
          if (chain.policyDrop) {
            notAllowed |= bit;
            insert = true;  // at: a goto's handle, else 0 (add at the end)
          }
          break;
      }
      // One accept per chain: the rule added matches both families of an
      // inet chain.
      if (insert) {
        auto it = std::find_if(j.insertAt.begin(), j.insertAt.end(), [&](const auto& p) { return p.first == ci; });
        if (it == j.insertAt.end()) {
          j.insertAt.emplace_back(ci, at);
        } else if (at != 0 && (it->second == 0 || Position(rs, chain, at) < Position(rs, chain, it->second))) {
          it->second = at;  // the earlier place serves both families
        }
      }
    }
  }
  j.allowed = j.enabled & ~notAllowed;
  return j;
}

std::string FirewallAcceptCommand(const FirewallChainView& chain, uint64_t beforeHandle, int protocol,
                                  uint32_t port, const std::string& comment) {
  const char* proto = protocol == 17 ? "udp" : "tcp";
  JsonPtr match(json_pack("{s:{s:s,s:{s:{s:s,s:s}},s:I}}", "match", "op", "==", "left", "payload", "protocol",
                          proto, "field", "dport", "right", static_cast<json_int_t>(port)));
  JsonPtr accept(json_pack("{s:n}", "accept"));
  JsonPtr expr(json_array());
  json_array_append(expr.get(), match.get());
  json_array_append(expr.get(), accept.get());
  JsonPtr rule(json_pack("{s:s,s:s,s:s,s:s,s:O}", "family", chain.family.c_str(), "table", chain.table.c_str(),
                         "chain", chain.name.c_str(), "comment", comment.c_str(), "expr", expr.get()));
  if (!rule) return "";
  if (beforeHandle != 0) json_object_set_new(rule.get(), "handle", json_integer(static_cast<json_int_t>(beforeHandle)));
  JsonPtr cmd(json_pack("{s:[{s:{s:O}}]}", "nftables", beforeHandle != 0 ? "insert" : "add", "rule", rule.get()));
  if (!cmd) return "";
  char* text = json_dumps(cmd.get(), JSON_COMPACT);
  std::string out = text ? text : "";
  free(text);
  return out;
}

int InsertFirewallAccept(const FirewallChainView& chain, uint64_t beforeHandle, int protocol, uint32_t port,
                         const std::string& comment, std::string* why) {
  const std::string cmd = FirewallAcceptCommand(chain, beforeHandle, protocol, port, comment);
  if (cmd.empty()) {
    *why = "the rule could not be built";
    return EINVAL;
  }
  int opened = 0;
  nft_ctx* ctx = OpenContext(NFT_CTX_OUTPUT_JSON, &opened, why);
  if (!ctx) return opened;
  const int rc = nft_run_cmd_from_buffer(ctx, cmd.c_str());
  int result = 0;
  if (rc != 0) {
    const std::string errText = nft_ctx_get_error_buffer(ctx);
    result = errText.find("Operation not permitted") != std::string::npos ? EPERM : EIO;
    *why = result == EPERM ? "access denied - run as root" : "nft refused the rule";
  }
  nft_ctx_free(ctx);
  return result;
}
