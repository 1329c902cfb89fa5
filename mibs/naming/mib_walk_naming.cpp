// Walk naming over four sources, the built-in table and value texts.
#include "mibs/naming/mib_walk_naming.h"

#include <cstdio>
#include <cstring>

#include "mibs/store/mib_store.h"
#include "protocols/snmp/snmp_message.h"

namespace {

// The built-in rows by parent: each name followed by its last arc.
struct BuiltinGroup {
  const char* parent;
  bool is_column;
  const char* names;
};

constexpr BuiltinGroup kBuiltinGroups[] = {
    {"1.3.6.1.2", false, "mib-2 1"},
    {"1.3.6.1.2.1", false,
     "system 1, interfaces 2, at 3, ip 4, icmp 5, tcp 6, udp 7, snmp 11, dot1dBridge 17, host 25, ifMIB 31, "
     "entityPhysical 47"},
    {"1.3.6.1.2.1.1", false,
     "sysDescr 1, sysObjectID 2, sysUpTime 3, sysContact 4, sysName 5, sysLocation 6, sysServices 7"},
    {"1.3.6.1.2.1.2", false, "ifNumber 1"},
    {"1.3.6.1.2.1.2.2.1", true,
     "ifIndex 1, ifDescr 2, ifType 3, ifMtu 4, ifSpeed 5, ifPhysAddress 6, ifAdminStatus 7, ifOperStatus 8, "
     "ifLastChange 9, ifInOctets 10, ifInUcastPkts 11, ifInNUcastPkts 12, ifInDiscards 13, ifInErrors 14, "
     "ifInUnknownProtos 15, ifOutOctets 16, ifOutUcastPkts 17, ifOutNUcastPkts 18, ifOutDiscards 19, ifOutErrors 20, "
     "ifOutQLen 21, ifSpecific 22"},
    {"1.3.6.1.2.1.3.1.1", true, "atIfIndex 1, atPhysAddress 2, atNetAddress 3"},
    {"1.3.6.1.2.1.4", false,
     "ipForwarding 1, ipDefaultTTL 2, ipInReceives 3, ipInHdrErrors 4, ipInAddrErrors 5, ipForwDatagrams 6, "
     "ipInDiscards 8, ipInDelivers 9, ipOutRequests 10, ipOutDiscards 11, ipOutNoRoutes 12, ipReasmReqds 14, "
     "ipReasmOKs 15"},
    {"1.3.6.1.2.1.4.20.1", true, "ipAdEntAddr 1, ipAdEntIfIndex 2, ipAdEntNetMask 3, ipAdEntBcastAddr 4"},
    {"1.3.6.1.2.1.4.22.1", true,
     "ipNetToMediaIfIndex 1, ipNetToMediaPhysAddress 2, ipNetToMediaNetAddress 3, ipNetToMediaType 4"},
    {"1.3.6.1.2.1.5", false,
     "icmpInMsgs 1, icmpInErrors 2, icmpInDestUnreachs 3, icmpInEchos 8, icmpOutMsgs 14, icmpOutDestUnreachs 16"},
    {"1.3.6.1.2.1.6", false,
     "tcpActiveOpens 5, tcpPassiveOpens 6, tcpAttemptFails 7, tcpEstabResets 8, tcpCurrEstab 9, tcpInSegs 10, "
     "tcpOutSegs 11, tcpRetransSegs 12"},
    {"1.3.6.1.2.1.6.13.1", true,
     "tcpConnState 1, tcpConnLocalAddress 2, tcpConnLocalPort 3, tcpConnRemAddress 4, tcpConnRemPort 5"},
    {"1.3.6.1.2.1.7", false, "udpInDatagrams 1, udpNoPorts 2, udpInErrors 3, udpOutDatagrams 4"},
    {"1.3.6.1.2.1.7.5.1", true, "udpLocalAddress 1, udpLocalPort 2"},
    {"1.3.6.1.2.1.11", false,
     "snmpInPkts 1, snmpOutPkts 2, snmpInBadVersions 3, snmpInBadCommunityNames 4, snmpInBadCommunityUses 5, "
     "snmpInASNParseErrs 6, snmpInGetRequests 15, snmpEnableAuthenTraps 30"},
    {"1.3.6.1.2.1.17.1", false, "dot1dBaseBridgeAddress 1, dot1dBaseNumPorts 2"},
    {"1.3.6.1.2.1.17.1.4.1", true, "dot1dBasePort 1, dot1dBasePortIfIndex 2"},
    {"1.3.6.1.2.1.17.2.15.1", true, "dot1dStpPort 1, dot1dStpPortState 3"},
    {"1.3.6.1.2.1.17.4.3.1", true, "dot1dTpFdbAddress 1, dot1dTpFdbPort 2, dot1dTpFdbStatus 3"},
    {"1.3.6.1.2.1.25.1", false, "hrSystemUptime 1, hrSystemDate 2, hrSystemNumUsers 5, hrSystemProcesses 6"},
    {"1.3.6.1.2.1.25.2", false, "hrMemorySize 2"},
    {"1.3.6.1.2.1.25.2.3.1", true,
     "hrStorageIndex 1, hrStorageType 2, hrStorageDescr 3, hrStorageAllocationUnits 4, hrStorageSize 5, "
     "hrStorageUsed 6"},
    {"1.3.6.1.2.1.25.3.2.1", true, "hrDeviceType 2, hrDeviceDescr 3, hrDeviceStatus 5, hrDeviceErrors 6"},
    {"1.3.6.1.2.1.25.3.3.1", true, "hrProcessorLoad 2"},
    {"1.3.6.1.2.1.25.4.2.1", true, "hrSWRunName 2, hrSWRunPath 4, hrSWRunStatus 7"},
    {"1.3.6.1.2.1.25.5.1.1", true, "hrSWRunPerfCPU 1, hrSWRunPerfMem 2"},
    {"1.3.6.1.2.1.25.6.3.1", true, "hrSWInstalledName 2"},
    {"1.3.6.1.2.1.31.1.1.1", true,
     "ifName 1, ifInMulticastPkts 2, ifInBroadcastPkts 3, ifOutMulticastPkts 4, ifOutBroadcastPkts 5, "
     "ifHCInOctets 6, ifHCInUcastPkts 7, ifHCInMulticastPkts 8, ifHCInBroadcastPkts 9, ifHCOutOctets 10, "
     "ifHCOutUcastPkts 11, ifHCOutMulticastPkts 12, ifHCOutBroadcastPkts 13, ifHighSpeed 15, ifConnectorPresent 17, "
     "ifAlias 18, ifCounterDiscontinuityTime 19"},
    {"1.3.6.1.2.1.47.1.1.1.1", true,
     "entPhysicalDescr 2, entPhysicalClass 5, entPhysicalName 7, entPhysicalHardwareRev 8, "
     "entPhysicalSoftwareRev 10, entPhysicalSerialNum 11, entPhysicalMfgName 12, entPhysicalModelName 13"},
    {"1.3.6.1.4", false, "enterprises 1"},
};

std::vector<MibBuiltinRow> BuildTable() {
  std::vector<MibBuiltinRow> rows;
  for (const auto& g : kBuiltinGroups) {
    std::string list = g.names;
    size_t at = 0;
    while (at < list.size()) {
      size_t end = list.find(", ", at);
      std::string item = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
      size_t space = item.rfind(' ');
      rows.push_back({std::string(g.parent) + "." + item.substr(space + 1), item.substr(0, space), g.is_column});
      if (end == std::string::npos) break;
      at = end + 2;
    }
  }
  return rows;
}

// Whether prefix is oid itself or a prefix of it followed by ".".
bool PrefixOfOid(const std::string& prefix, const char* oid, size_t oidLen) {
  size_t n = prefix.size();
  if (n == 0 || n > oidLen || memcmp(prefix.data(), oid, n) != 0) return false;
  return n == oidLen || oid[n] == '.';
}

std::string SuffixAfter(const char* oid, size_t oidLen, size_t prefixLen) {
  return prefixLen >= oidLen ? std::string() : std::string(oid + prefixLen + 1, oidLen - prefixLen - 1);
}

// One source's answer.
struct Match {
  bool found = false;
  size_t length = 0;
  std::string name, suffix, enums, baseType;
  bool isColumn = false;
};

Match FromStore(const char* oid, sqlite3* store) {
  Match m;
  if (!store) return m;
  m.found = MibStoreLookupPrefix(oid, store, &m.name, &m.suffix, &m.isColumn, &m.enums, &m.baseType, &m.length);
  return m;
}

}  // namespace

const std::vector<MibBuiltinRow>& MibBuiltinTable() {
  static const std::vector<MibBuiltinRow> table = BuildTable();
  return table;
}

bool MibBuiltinLookup(const char* oid, std::string* name, std::string* suffix, bool* isColumn) {
  if (!oid) return false;
  size_t len = strlen(oid);
  const MibBuiltinRow* best = nullptr;
  for (const auto& row : MibBuiltinTable())
    if (PrefixOfOid(row.oid, oid, len) && (!best || row.oid.size() > best->oid.size())) best = &row;
  if (!best) return false;
  if (name) *name = best->name;
  if (suffix) *suffix = SuffixAfter(oid, len, best->oid.size());
  if (isColumn) *isColumn = best->is_column;
  return true;
}

bool MibLookupForWalk(const char* oid, const std::vector<MibObjectRow>& productRows, std::string* name,
                      std::string* suffix, bool* isColumn, std::string* enums, std::string* baseType,
                      sqlite3* shipped, sqlite3* uploaded) {
  if (name) name->clear();
  if (suffix) suffix->clear();
  if (isColumn) *isColumn = false;
  if (enums) enums->clear();
  if (baseType) baseType->clear();
  if (!oid) return false;
  size_t len = strlen(oid);

  Match chosen;
  auto consider = [&chosen](Match m) {
    if (m.found && (!chosen.found || m.length > chosen.length)) chosen = std::move(m);
  };

  const MibObjectRow* row = nullptr;
  for (const auto& r : productRows)
    if (PrefixOfOid(r.oid, oid, len) && (!row || r.oid.size() > row->oid.size())) row = &r;
  if (row) {
    Match m;
    m.found = true;
    m.length = row->oid.size();
    m.name = row->name;
    m.suffix = SuffixAfter(oid, len, row->oid.size());
    m.isColumn = row->is_column != 0;
    m.enums = row->enums;
    m.baseType = row->base_type;
    consider(std::move(m));
  }
  consider(FromStore(oid, uploaded));
  consider(FromStore(oid, shipped));
  Match builtin;
  builtin.found = MibBuiltinLookup(oid, &builtin.name, &builtin.suffix, &builtin.isColumn);
  builtin.length = builtin.suffix.empty() ? len : len - builtin.suffix.size() - 1;
  consider(std::move(builtin));

  if (!chosen.found) return false;
  if (name) *name = chosen.name;
  if (suffix) *suffix = chosen.suffix;
  if (isColumn) *isColumn = chosen.isColumn;
  if (enums) *enums = chosen.enums;
  if (baseType) *baseType = chosen.baseType;
  return true;
}

std::string MibWalkValueText(const snmp_varbind_t& value) {
  switch (value.kind) {
    case snmp_varbind_t::kInteger:
    case snmp_varbind_t::kCounter32:
    case snmp_varbind_t::kGauge32:
    case snmp_varbind_t::kTimeTicks:
      return std::to_string(static_cast<long long>(value.number));
    case snmp_varbind_t::kCounter64:
      return std::to_string(value.Unsigned());
    case snmp_varbind_t::kOctetString: {
      bool printable = true;
      for (unsigned char c : value.text)
        if (c < 0x20 || c > 0x7E) printable = false;
      if (printable) return value.text;
      std::string out;
      char hex[4];
      for (size_t i = 0; i < value.text.size() && i < 32; ++i) {
        snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(value.text[i]));
        if (i) out += ':';
        out += hex;
      }
      return out;
    }
    case snmp_varbind_t::kOid: {
      std::string out;
      for (size_t i = 0; i < value.oid.size(); ++i) {
        if (i) out += '.';
        out += std::to_string(value.oid[i]);
      }
      return out;
    }
    case snmp_varbind_t::kIpAddress:
      return value.text;
    default:
      return {};
  }
}
