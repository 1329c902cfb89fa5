// The SNMP credential kinds on the common store steps, and their resolution.
#include "inventory/credentials/snmp_credential.h"

#include <algorithm>

#include "inventory/credentials/credential_store.h"
#include "service/config/sealed_value.h"
#include "service/log/log.h"

namespace {

constexpr credential_kind_t kV2c = {"snmp_v2c", "snmp v2c", CredentialUpdateForm::kSecretOnly};
constexpr credential_kind_t kV3 = {"snmp_v3", "snmp v3", CredentialUpdateForm::kSecretAndConfig};

void WipeRecord(FiveStringRecord* r) {
  r->user.clear();
  r->auth.clear();
  WipeString(&r->authPass);
  r->priv.clear();
  WipeString(&r->privPass);
}

void Reset(SnmpCredential* c) {
  c->v3 = false;
  WipeRecord(&c->v3Params);
  WipeString(&c->community);
  c->fromGlobal = false;
  c->found = false;
}

bool AnyLineBreak(const FiveStringRecord& p) {
  return HoldsLineBreak(p.user) || HoldsLineBreak(p.auth) || HoldsLineBreak(p.authPass) || HoldsLineBreak(p.priv) ||
         HoldsLineBreak(p.privPass);
}

}  // namespace

int SnmpV2cCommunityLoad(CDBU* db, int64_t did, std::string* community) {
  if (!db || !community) return -1;
  return CredentialReadFirstSecret(db, kV2c, did, community);
}

int SnmpV2cCommunityLoadGlobal(CDBU* db, std::string* community) { return SnmpV2cCommunityLoad(db, 0, community); }

int SnmpV2cCommunitySave(CDBU* db, int64_t did, const std::string& community) {
  return CredentialSave(db, kV2c, did, community.empty(), std::string(), community);
}

int SnmpV2cCommunitySaveForDevice(CDBU* db, int64_t did, const std::string& community) {
  return did < 1 ? -1 : SnmpV2cCommunitySave(db, did, community);
}

int SnmpV2cCommunitySaveGlobal(CDBU* db, const std::string& community) {
  return SnmpV2cCommunitySave(db, 0, community);
}

int SnmpV2cCommunitiesStored(CDBU* db, std::vector<std::string>* out) {
  if (!out) return -1;
  out->clear();
  std::map<int64_t, stored_credential_t> rows;
  const int rc = CredentialReadEvery(db, kV2c, &rows);
  for (auto& [did, stored] : rows) {
    if (rc == 0 && !stored.secret.empty() && std::find(out->begin(), out->end(), stored.secret) == out->end())
      out->push_back(stored.secret);
    WipeString(&stored.secret);
  }
  return rc < 0 ? -1 : 0;
}

int SnmpV3CredentialLoad(CDBU* db, int64_t did, FiveStringRecord* out) {
  if (!db || !out) return -1;
  WipeRecord(out);
  stored_credential_t stored;
  bool found = false;
  if (CredentialReadFirstLink(db, kV3, did, &stored, &found) < 0) return -1;
  if (found) SnmpV3ParamsParse(stored.config, stored.secret, out);
  return 0;
}

int SnmpV3CredentialLoadGlobal(CDBU* db, FiveStringRecord* out) { return SnmpV3CredentialLoad(db, 0, out); }

int SnmpV3CredentialSave(CDBU* db, int64_t did, const FiveStringRecord& params) {
  if (!db || did < 0) return -1;
  const bool clear = params.user.empty();
  if (!clear) {
    if (AnyLineBreak(params)) {
      LogLineBreakRefusal(kV3, did);
      return -1;
    }
    std::string reason;
    if (SnmpV3ParamsCheck(params, &reason) < 0) {
      LogPrintf("[cred] snmp v3 credential save for device %lld refused: %s -- nothing changed\n",
                static_cast<long long>(did), reason.c_str());
      return -1;
    }
  }
  std::string config, secret;
  SnmpV3ParamsText(params, &config, &secret);
  const int rc = CredentialSave(db, kV3, did, clear, config, secret);
  WipeString(&secret);
  return rc;
}

int SnmpV3CredentialSaveForDevice(CDBU* db, int64_t did, const FiveStringRecord& params) {
  return did < 1 ? -1 : SnmpV3CredentialSave(db, did, params);
}

int SnmpV3CredentialSaveGlobal(CDBU* db, const FiveStringRecord& params) { return SnmpV3CredentialSave(db, 0, params); }

void SnmpCredentialResolve(const FiveStringRecord& deviceV3, const std::string& deviceCommunity,
                           const FiveStringRecord& globalV3, const std::string& globalCommunity, SnmpCredential* out) {
  if (!out) return;
  Reset(out);
  if (!deviceV3.user.empty() || !globalV3.user.empty() || !deviceCommunity.empty() || !globalCommunity.empty()) {
    out->found = true;
  }
  if (!deviceV3.user.empty()) {
    out->v3 = true;
    out->v3Params = deviceV3;
  } else if (!deviceCommunity.empty()) {
    out->community = deviceCommunity;
  } else if (!globalV3.user.empty()) {
    out->v3 = true;
    out->v3Params = globalV3;
    out->fromGlobal = true;
  } else if (!globalCommunity.empty()) {
    out->community = globalCommunity;
    out->fromGlobal = true;
  }
}

int SnmpCredentialLoadEffective(CDBU* db, int64_t did, SnmpCredential* out) {
  if (!db || !out) return -1;
  Reset(out);
  FiveStringRecord deviceV3, globalV3;
  std::string deviceCommunity, globalCommunity;
  int rc = SnmpV3CredentialLoad(db, did, &deviceV3);
  if (rc == 0) rc = SnmpV2cCommunityLoad(db, did, &deviceCommunity);
  if (rc == 0) rc = SnmpV3CredentialLoadGlobal(db, &globalV3);
  if (rc == 0) rc = SnmpV2cCommunityLoadGlobal(db, &globalCommunity);
  if (rc == 0) SnmpCredentialResolve(deviceV3, deviceCommunity, globalV3, globalCommunity, out);
  WipeRecord(&deviceV3);
  WipeRecord(&globalV3);
  WipeString(&deviceCommunity);
  WipeString(&globalCommunity);
  return rc < 0 ? -1 : 0;
}

int SnmpCredentialLoadMany(CDBU* db, const std::set<int64_t>& dids, std::map<int64_t, std::string>* communities,
                           std::map<int64_t, FiveStringRecord>* v3) {
  if (!db) return -1;
  if (communities) communities->clear();
  if (v3) v3->clear();
  std::map<int64_t, stored_credential_t> rows;
  if (communities) {
    if (CredentialReadMany(db, kV2c, dids, true, &rows) < 0) return -1;
    for (const auto& [did, stored] : rows) (*communities)[did] = stored.secret;
  }
  if (v3) {
    if (CredentialReadMany(db, kV3, dids, true, &rows) < 0) {
      if (communities) communities->clear();
      return -1;
    }
    for (const auto& [did, stored] : rows) SnmpV3ParamsParse(stored.config, stored.secret, &(*v3)[did]);
  }
  return 0;
}

FiveStringRecord::~FiveStringRecord() {
  WipeString(&authPass);
  WipeString(&privPass);
}

SnmpCredential::~SnmpCredential() { WipeString(&community); }
