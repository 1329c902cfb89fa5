// A small SNMPv3 client on net-snmp's library with kept sessions: the
// anchor the SNMP benchmark measures our engine against. Its own header, so
// that net-snmp's macros stay in netsnmp_client.cpp. Benchmarks only.
#pragma once

#include <string>

// Once per process, before any session.
void NetSnmpInit();
// An open SHA+AES session to host:port for user (pass phrase pass for both
// keys); null when it cannot be opened. The session discovers the engine
// once and keeps it.
void* NetSnmpOpenShaAes(const std::string& host, int port, const std::string& user, const std::string& pass);
// An open v2c session to host:port with the community; null when it cannot
// be opened.
void* NetSnmpOpenV2c(const std::string& host, int port, const std::string& community);
// One GET of sysUpTime.0 on the session: 0 answered, -1 not.
int NetSnmpGetUptime(void* session);
// count GETs of sysUpTime.0 sent together on the session with the library's
// asynchronous calls, then read until all are answered or time out: the
// number not answered.
int NetSnmpGetUptimeInFlight(void* session, int count);
void NetSnmpClose(void* session);
