// Why the calling thread's latest SNMP exchange gave nothing: the kind of
// failure the transport and the message layers met (no answer, refused, not
// resolved, unreadable, an SNMPv3 Report or failed authentication) and the
// operator's sentence for it. Recorded per thread, cleared by the collector
// before it starts; not the exchange itself.
#pragma once

#include <string>

#include "protocols/snmp/ber.h"

enum class SnmpFailureKind {
  kNone,
  kUnresolved,   // the host name gave no address
  kNotSent,      // no socket, or the datagram could not be sent
  kNoAnswer,     // nothing arrived within the time-out
  kRefused,      // ICMP port unreachable: nothing listens on the port
  kUnreadable,   // a datagram arrived that is not an answer to the request
  kReport,       // an SNMPv3 Report in place of the answer
  kAuthFailed,   // an SNMPv3 answer that failed the authentication check
  kNotDecrypted  // an SNMPv3 answer that could not be decrypted
};

// One recorded failure: its kind and detail (the errno of a failed send, or
// the Report's counter arc 1.3.6.1.6.3.15.1.1.<arc>), and the datagrams from
// the agent's address that were dropped while an answer was awaited: ones
// that did not read as the answer (junk, an answer cut short) and SNMPv3
// messages that failed the authentication or decryption check.
struct SnmpFailureRecord {
  SnmpFailureKind kind = SnmpFailureKind::kNone;
  int detail = 0;
  int unreadable = 0;
  int unauthentic = 0;
};

// Records a failure of the calling thread (the dropped datagrams stay).
void SnmpNoteFailure(SnmpFailureKind kind, int detail = 0);
// Adds dropped datagrams to the thread's record.
void SnmpNoteDropped(int unreadable, int unauthentic);
// Forgets the thread's recorded failure.
void SnmpClearFailure();
SnmpFailureKind SnmpLastFailureKind();
// The thread's record as it stands, and a record put back in its place (the
// requests in flight together keep one each and lend it to the thread while
// one of them is worked on).
SnmpFailureRecord SnmpLastFailure();
void SnmpRestoreFailure(const SnmpFailureRecord& record);

// The operator's sentence for the thread's latest failure asking host:port
// with that time-out in ms (a time-out says how many datagrams from the
// agent's address were dropped); empty when none was recorded.
std::string SnmpFailureSentence(const std::string& host, int port, int timeoutMs);
// The Report counter arc of a Report's first binding (1..6), 0 when it is
// not a USM statistics counter.
int SnmpReportCounterArc(const OidArcs& name);
