// The per-thread record of the latest SNMP failure and its sentences.
#include "protocols/snmp/snmp_failure.h"

#include <cstring>

namespace {

thread_local SnmpFailureRecord t_failure;

std::string ReportText(int arc) {
  switch (arc) {
    case 1: return "the security level asked for is not supported for this user (usmStatsUnsupportedSecLevels)";
    case 2: return "the request fell outside the agent's time window (usmStatsNotInTimeWindows)";
    case 3: return "authentication failed: the agent knows no such user (usmStatsUnknownUserNames)";
    case 4: return "the agent did not accept its engine ID (usmStatsUnknownEngineIDs)";
    case 5: return "authentication failed: wrong authentication pass phrase or protocol (usmStatsWrongDigests)";
    case 6: return "the agent could not decrypt the request: wrong privacy pass phrase or protocol "
                   "(usmStatsDecryptionErrors)";
    default: return "the agent answered with a Report instead of the value";
  }
}

}  // namespace

void SnmpNoteFailure(SnmpFailureKind kind, int detail) {
  t_failure.kind = kind;
  t_failure.detail = detail;
}

void SnmpNoteDropped(int unreadable, int unauthentic) {
  t_failure.unreadable += unreadable;
  t_failure.unauthentic += unauthentic;
}

void SnmpClearFailure() { t_failure = SnmpFailureRecord{}; }

SnmpFailureKind SnmpLastFailureKind() { return t_failure.kind; }

SnmpFailureRecord SnmpLastFailure() { return t_failure; }

void SnmpRestoreFailure(const SnmpFailureRecord& record) { t_failure = record; }

int SnmpReportCounterArc(const OidArcs& name) {
  static const OidArcs kUsmStats = {1, 3, 6, 1, 6, 3, 15, 1, 1};
  if (name.size() < kUsmStats.size() + 1) return 0;
  for (size_t i = 0; i < kUsmStats.size(); ++i)
    if (name[i] != kUsmStats[i]) return 0;
  const uint32_t arc = name[kUsmStats.size()];
  return arc >= 1 && arc <= 6 ? static_cast<int>(arc) : 0;
}

std::string SnmpFailureSentence(const std::string& host, int port, int timeoutMs) {
  const std::string agent = "the SNMP agent at " + host + " (UDP port " + std::to_string(port) + ")";
  switch (t_failure.kind) {
    case SnmpFailureKind::kNone:
      return std::string();
    case SnmpFailureKind::kUnresolved:
      return "Not asked: " + host + " could not be resolved to an address";
    case SnmpFailureKind::kNotSent:
      return "Not asked: the request to " + agent + " could not be sent (" +
             (t_failure.detail != 0 ? std::string(strerror(t_failure.detail)) : std::string("no socket")) + ")";
    case SnmpFailureKind::kNoAnswer: {
      const std::string head =
          "No answer from " + agent + " within the time-out of " + std::to_string(timeoutMs) + " ms";
      const int dropped = t_failure.unreadable + t_failure.unauthentic;
      if (dropped == 0)
        return head + ": the agent is not running, the address is unreachable or the community is not accepted";
      std::string what;
      if (t_failure.unreadable > 0)
        what = std::to_string(t_failure.unreadable) + " unreadable datagram" + (t_failure.unreadable == 1 ? "" : "s");
      if (t_failure.unauthentic > 0)
        what += (what.empty() ? "" : " and ") + std::to_string(t_failure.unauthentic) + " datagram" +
                (t_failure.unauthentic == 1 ? "" : "s") + " failing the authentication check";
      return head + ": " + what + " came from its address and " + (dropped == 1 ? "was" : "were") +
             " dropped, no answer to the request";
    }
    case SnmpFailureKind::kRefused:
      return "Refused: " + agent + " answered that nothing listens there (ICMP port unreachable); is snmpd running?";
    case SnmpFailureKind::kUnreadable:
      return "Unreadable answer: " + agent + " sent a datagram that is not an SNMP answer to the request";
    case SnmpFailureKind::kReport:
      return "Refused by " + agent + ": " + ReportText(t_failure.detail);
    case SnmpFailureKind::kAuthFailed:
      return "Authentication failed: the answer of " + agent +
             " did not pass the authentication check (wrong pass phrase, protocol or engine)";
    case SnmpFailureKind::kNotDecrypted:
      return "Not readable: the answer of " + agent + " could not be decrypted (wrong privacy pass phrase or protocol)";
  }
  return std::string();
}
