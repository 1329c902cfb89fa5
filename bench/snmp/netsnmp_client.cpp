// The anchor client over net-snmp's single-session API.
#include "bench/snmp/netsnmp_client.h"

// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
// clang-format on

#include <sys/select.h>

#include <cstdlib>

void NetSnmpInit() {
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
  setenv("MIBS", "", 1);  // no MIB files: the anchor names OIDs by number
  init_snmp("nvbench");
}

void* NetSnmpOpenShaAes(const std::string& host, int port, const std::string& user, const std::string& pass) {
  netsnmp_session s;
  snmp_sess_init(&s);
  const std::string peer = "udp:" + host + ":" + std::to_string(port);
  s.peername = const_cast<char*>(peer.c_str());
  s.version = SNMP_VERSION_3;
  s.securityName = const_cast<char*>(user.c_str());
  s.securityNameLen = user.size();
  s.securityLevel = SNMP_SEC_LEVEL_AUTHPRIV;
  s.securityAuthProto = usmHMACSHA1AuthProtocol;
  s.securityAuthProtoLen = USM_AUTH_PROTO_SHA_LEN;
  s.securityAuthKeyLen = USM_AUTH_KU_LEN;
  u_char* phrase = reinterpret_cast<u_char*>(const_cast<char*>(pass.c_str()));
  if (generate_Ku(s.securityAuthProto, static_cast<u_int>(s.securityAuthProtoLen), phrase, pass.size(),
                  s.securityAuthKey, &s.securityAuthKeyLen) != SNMPERR_SUCCESS)
    return nullptr;
  s.securityPrivProto = usmAESPrivProtocol;
  s.securityPrivProtoLen = USM_PRIV_PROTO_AES_LEN;
  s.securityPrivKeyLen = USM_PRIV_KU_LEN;
  if (generate_Ku(s.securityAuthProto, static_cast<u_int>(s.securityAuthProtoLen), phrase, pass.size(),
                  s.securityPrivKey, &s.securityPrivKeyLen) != SNMPERR_SUCCESS)
    return nullptr;
  s.timeout = 1000000;
  s.retries = 0;
  return snmp_sess_open(&s);
}

void* NetSnmpOpenV2c(const std::string& host, int port, const std::string& community) {
  netsnmp_session s;
  snmp_sess_init(&s);
  const std::string peer = "udp:" + host + ":" + std::to_string(port);
  s.peername = const_cast<char*>(peer.c_str());
  s.version = SNMP_VERSION_2c;
  s.community = reinterpret_cast<u_char*>(const_cast<char*>(community.c_str()));
  s.community_len = community.size();
  s.timeout = 1000000;
  s.retries = 0;
  return snmp_sess_open(&s);
}

int NetSnmpGetUptime(void* session) {
  if (!session) return -1;
  netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
  static const oid kUptime[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
  snmp_add_null_var(pdu, kUptime, sizeof kUptime / sizeof kUptime[0]);
  netsnmp_pdu* response = nullptr;
  const int status = snmp_sess_synch_response(session, pdu, &response);
  const bool ok = status == STAT_SUCCESS && response && response->errstat == SNMP_ERR_NOERROR;
  if (response) snmp_free_pdu(response);
  return ok ? 0 : -1;
}

namespace {

int CountAnswer(int operation, netsnmp_session*, int, netsnmp_pdu* pdu, void* magic) {
  auto* left = static_cast<int*>(magic);
  if (operation == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE && pdu && pdu->errstat == SNMP_ERR_NOERROR) --left[0];
  --left[1];
  return 1;
}

}  // namespace

int NetSnmpGetUptimeInFlight(void* session, int count) {
  if (!session) return count;
  static const oid kUptime[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
  int left[2] = {count, count};  // not answered, not ended
  for (int i = 0; i < count; ++i) {
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
    snmp_add_null_var(pdu, kUptime, sizeof kUptime / sizeof kUptime[0]);
    if (snmp_sess_async_send(session, pdu, CountAnswer, left) == 0) {
      snmp_free_pdu(pdu);
      --left[1];
    }
  }
  while (left[1] > 0) {
    int fds = 0;
    int block = 1;
    fd_set read;
    FD_ZERO(&read);
    timeval wait{};
    snmp_sess_select_info(session, &fds, &read, &wait, &block);
    const int n = select(fds, &read, nullptr, nullptr, block ? nullptr : &wait);
    if (n > 0) {
      snmp_sess_read(session, &read);
    } else if (n == 0) {
      snmp_sess_timeout(session);
    } else {
      break;
    }
  }
  return left[0];
}

void NetSnmpClose(void* session) {
  if (session) snmp_sess_close(session);
}
