// SNMP credentials: the "snmp_v2c" community and the "snmp_v3" user with its
// protocols and passphrases, per device and as a global default (device id
// 0); the four-step resolution into the one credential a device is polled
// with; and the SNMP engine's user record built from the stored texts. Not
// the SNMP engine.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "collect/snmp_usm_params.h"

class CDBU;

// The SNMPv3 parameters as stored: user and protocol names, passphrases.
// Its pass phrases are wiped when it is freed.
struct FiveStringRecord {
  ~FiveStringRecord();  // only this is declared, so brace initialisation still works
  std::string user;
  std::string auth;  // "none" for none
  std::string authPass;
  std::string priv;  // "none" for none
  std::string privPass;
};

// The resolved SNMP credential of a device; the community is wiped when it
// is freed.
struct SnmpCredential {
  ~SnmpCredential();  // only this is declared, so brace initialisation still works
  bool v3 = false;  // the v3 parameters apply, else the community
  FiveStringRecord v3Params;
  std::string community;
  bool fromGlobal = false;
  bool found = false;
};

// 0 on success, -1 on failure; did 0 is the global default.
int SnmpV2cCommunityLoad(CDBU* db, int64_t did, std::string* community);
int SnmpV2cCommunityLoadGlobal(CDBU* db, std::string* community);
// An empty community clears.
int SnmpV2cCommunitySave(CDBU* db, int64_t did, const std::string& community);
// -1 (nothing written) unless did is 1 or more.
int SnmpV2cCommunitySaveForDevice(CDBU* db, int64_t did, const std::string& community);
int SnmpV2cCommunitySaveGlobal(CDBU* db, const std::string& community);
// Every stored community, the global default's and each device's, once each
// and none empty. 0, or -1 with the list empty.
int SnmpV2cCommunitiesStored(CDBU* db, std::vector<std::string>* out);

int SnmpV3CredentialLoad(CDBU* db, int64_t did, FiveStringRecord* out);
int SnmpV3CredentialLoadGlobal(CDBU* db, FiveStringRecord* out);
// An empty user clears. Refused (-1, logged, nothing written): a field holding
// a line break, a protocol name SnmpV3ParamsCheck does not accept.
int SnmpV3CredentialSave(CDBU* db, int64_t did, const FiveStringRecord& params);
int SnmpV3CredentialSaveForDevice(CDBU* db, int64_t did, const FiveStringRecord& params);
int SnmpV3CredentialSaveGlobal(CDBU* db, const FiveStringRecord& params);

// The stored texts: config "user=..\nauth=..\npriv=.." (empty protocols as
// "none"), secret "auth_pass=..\npriv_pass=..". Either output may be null.
void SnmpV3ParamsText(const FiveStringRecord& params, std::string* config, std::string* secret);
void SnmpV3ParamsParse(const std::string& config, const std::string& secret, FiveStringRecord* out);
// 0 when the protocol names are usable: authentication "md5", "sha", "sha1",
// privacy "des", "aes", "aes128", either empty or "none", in any case, and no
// privacy without authentication. Otherwise -1 with a reason sentence. A
// stored record that fails this is not polled.
int SnmpV3ParamsCheck(const FiveStringRecord& params, std::string* reason);
// The engine's user record; a protocol name outside SnmpV3ParamsCheck's
// words gives code 0, and privacy is 0 whenever authentication is.
SnmpUsmParams SnmpV3UserFromParams(const FiveStringRecord& params);

// First that applies: device v3 user, device community, global v3 user,
// global community; otherwise a new record (found false).
void SnmpCredentialResolve(const FiveStringRecord& deviceV3, const std::string& deviceCommunity,
                           const FiveStringRecord& globalV3, const std::string& globalCommunity, SnmpCredential* out);
int SnmpCredentialLoadEffective(CDBU* db, int64_t did, SnmpCredential* out);
// Either map may be null; one statement per map given. On failure both maps
// are empty.
int SnmpCredentialLoadMany(CDBU* db, const std::set<int64_t>& dids, std::map<int64_t, std::string>* communities,
                           std::map<int64_t, FiveStringRecord>* v3);
