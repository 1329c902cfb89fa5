// The device controller's SNMP credential handlers: a device's community or
// SNMPv3 user and the global default, read, tested against the agent and
// saved so that an owner is left with one form or none. Passphrases never
// leave the server; a community goes out only to a caller whose role may
// save it. Not the walk nor the interface scan.
#pragma once

#include <cstdint>
#include <string>

class CDBU;
class CWebRequest;
struct FiveStringRecord;

// Posted "v3_user", "v3_auth", "v3_priv" (blank: "none"), "v3_auth_pass",
// "v3_priv_pass"; a blank passphrase takes the stored one of the same owner
// (did 0: the global default). -1 when that could not be read while a user
// name was posted.
int ReadSnmpV3Form(CWebRequest* request, CDBU* db, int64_t did, FiveStringRecord* out);

// mayShowCommunity: the caller's role may save credentials; otherwise the
// community texts are answered "" beside "has_community".
int HandleDeviceSnmp(CWebRequest* request, CDBU* db, bool mayShowCommunity);
// defaultCommunity: the poll engine's ("public" unless set). The global
// credential (inherit=1) is sent only when globalRefusalTier is 0 (the
// caller's role may save credentials); else the refusal names that tier and
// nothing is sent.
int HandleDeviceSnmpTest(CWebRequest* request, CDBU* db, const std::string& defaultCommunity, int globalRefusalTier);
int HandleDeviceSnmpSave(CWebRequest* request, CDBU* db, int64_t uid, int64_t now);
int HandleSnmpGlobalRead(CWebRequest* request, CDBU* db, const std::string& defaultCommunity);
int HandleSnmpGlobalSave(CWebRequest* request, CDBU* db, int64_t uid, int64_t now);
int HandleSnmpGlobalTest(CWebRequest* request, CDBU* db, const std::string& defaultCommunity);

// The agent port the tests ask (161); for tests whose agent listens
// elsewhere. 0 restores the default.
void SetSnmpCredentialTestPort(int port);
