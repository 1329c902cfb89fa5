// SNMP sensor diagnosis for communities and SNMPv3 users.
#include "collectors/mgmt/snmp/snmp_diagnosis.h"

#include "protocols/snmp/snmp_requests.h"
#include "protocols/snmp/snmp_v3.h"

namespace {

const OidArcs kSysUpTime = {1, 3, 6, 1, 2, 1, 1, 3, 0};

// The requests of one variant: v3 when user is given.
struct Asker {
  const std::string& host;
  int port;
  int timeoutMs;
  const std::string* community;
  const SnmpUsmParams* user;

  int Get(const OidArcs& oid, SnmpVarbindList* out) const {
    if (user) return SnmpV3Get(host, port, *user, timeoutMs, {oid}, out) == 0 ? 0 : 1;
    return SnmpGet(host, port, community->c_str(), timeoutMs, {oid}, out);
  }
  int Walk(const OidArcs& root, int maxRows, SnmpVarbindList* out) const {
    if (user) {
      int n = SnmpV3Walk(host, port, *user, timeoutMs, root, maxRows, out);
      return n < 0 ? 0 : n;
    }
    int n = SnmpBulkWalk(host, port, community->c_str(), timeoutMs, root, maxRows, 10, out, 0);
    if (n == 0) n = SnmpWalk(host, port, community->c_str(), timeoutMs, root, maxRows, out, 0);
    return n;
  }
};

void Diagnose(const Asker& a, const std::string& oidText, bool walk, const std::string& name, const char* word,
              SnmpDiagResult* out) {
  SnmpDiagResult r;
  const bool hc = oidText.rfind("1.3.6.1.2.1.31.", 0) == 0;
  if (a.host.empty() || oidText.empty()) {
    r.verdict = "no_response";
    r.explanation = SnmpDiagExplain(r.verdict, name, hc, word);
    *out = r;
    return;
  }
  SnmpVarbindList up;
  r.answered = a.Get(kSysUpTime, &up) == 0 && !up.empty() && SnmpValueKindIsData(up.front().kind);
  const OidArcs oid = ParseOidText(oidText);
  int outcome = 3;
  bool siblings = false;
  if (walk) {
    SnmpVarbindList rows;
    r.rows = a.Walk(oid, 256, &rows);
    if (r.rows > 0) {
      outcome = 0;
    } else {
      OidArcs parent(oid.begin(), oid.end() - (oid.empty() ? 0 : 1));
      int parentRows = 0;
      if (!parent.empty()) {
        SnmpVarbindList prow;
        parentRows = a.Walk(parent, 32, &prow);
        for (const snmp_varbind_t& v : prow) {
          if (!OidInSubtree(v.name, oid)) siblings = true;
        }
      }
      outcome = r.answered || parentRows > 0 ? 2 : 3;
    }
  } else {
    SnmpVarbindList reply;
    if (a.Get(oid, &reply) == 0 && !reply.empty()) {
      outcome = 1;
      if (SnmpValueKindIsData(reply.front().kind)) {
        r.rows = 1;
        outcome = 0;
      }
    }
  }
  r.verdict = SnmpDiagVerdictWord(r.answered, outcome, walk, siblings);
  r.explanation = SnmpDiagExplain(r.verdict, name, hc, word);
  *out = r;
}

}  // namespace

bool SnmpValueKindIsData(int32_t kind) {
  return (kind >= snmp_varbind_t::kInteger && kind <= snmp_varbind_t::kOid) ||
         (kind >= snmp_varbind_t::kIpAddress && kind <= snmp_varbind_t::kCounter64);
}

std::string SnmpDiagVerdictWord(bool answered, int outcome, bool walk, bool siblingsSeen) {
  if (outcome == 0) return "ok";
  if (outcome == 3) return answered ? "slow" : "no_response";
  if (walk && siblingsSeen) return "column_excluded";
  if (!answered) return "no_response";
  if (walk) return "subtree_excluded_or_empty";
  return "oid_excluded";
}

std::string SnmpDiagExplain(const std::string& verdict, const std::string& name, bool highCapacity,
                            const std::string& w) {
  const std::string c = name.empty() ? "the device's " + w : w + " '" + name + "'";
  const std::string note =
      highCapacity ? " Note: this is an ifXTable high-capacity counter (under .1.3.6.1.2.1.31), a separate subtree "
                     "from ifTable -- a view that exposes ifTable can still exclude it. Use the 32-bit counter, or "
                     "add .1.3.6.1.2.1.31 to the " +
                         w + "'s view."
                   : std::string();
  if (verdict == "ok") return "Collected successfully.";
  if (verdict == "no_response") {
    return "The device isn't answering SNMP with " + c + " (no reply). Check that it's reachable on UDP 161, that "
           "SNMP is enabled, and that the " + w + " is correct.";
  }
  if (verdict == "slow") {
    return "The device answered sysUpTime but timed out on this OID -- the table may be large or the device slow. "
           "Try again, or raise the SNMP timeout for this device.";
  }
  if (verdict == "oid_excluded") {
    return "The device answers SNMP but returns no value for this OID with " + c + " -- it's excluded from this " +
           w + "'s view, not implemented on this device, or (for a scalar) the instance index is wrong. Widen the "
           "view on the device, or use a " + w + " with full read access." + note;
  }
  if (verdict == "column_excluded") {
    return "The device returns other columns of this table but not this one with " + c +
           " -- this column is excluded from the " + w + "'s view. Widen the view on the device to include it, or "
           "use a " + w + " with full read access." + note;
  }
  if (verdict == "subtree_excluded_or_empty") {
    return "The device answers SNMP but returns nothing under this OID with " + c +
           " -- the whole subtree is excluded from this " + w + "'s view, or the table genuinely has no rows. Widen "
           "the view on the device, or use a " + w + " with full read access." + note;
  }
  return "No data returned.";
}

void DiagnoseSnmpV2cSensor(const std::string& community, const std::string& host, int timeoutMs,
                           const std::string& oid, bool walk, SnmpDiagResult* out, int port) {
  Asker a{host, port, timeoutMs > 0 ? timeoutMs : 1500, &community, nullptr};
  Diagnose(a, oid, walk, "", "community", out);
}

void DiagnoseSnmpV3Sensor(const std::string& host, const SnmpUsmParams& user, int timeoutMs, const std::string& oid,
                          bool walk, SnmpDiagResult* out, int port) {
  Asker a{host, port, timeoutMs > 0 ? timeoutMs : 1500, nullptr, &user};
  Diagnose(a, oid, walk, user.user, "user", out);
}
