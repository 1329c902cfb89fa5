// The five API credential kinds ("aws", "azure", "gcp", "ipmi", "http"): a key
// (the identity), a secret and a one-line JSON meta object per device and as a
// global default (device id 0), and their resolution. Also the line reader of
// the stored settings texts and the device address lookup of the credential
// tests. Not the forms that write the meta object, nor its use by collectors.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

class CDBU;

// One API credential: the opened secret, never the sealed form. The loads
// fill the three texts; ApiCredentialResolve sets the flags.
// The secret is wiped when it is freed.
struct ApiCredential {
  ~ApiCredential();  // only this is declared, so brace initialisation still works
  std::string key;
  std::string secret;
  std::string meta;
  bool fromGlobal = false;
  bool found = false;
};

// kind is one of the five kind words (any other is refused, -1); did 0 is the
// global default. 0 on success, -1 on failure.
int ApiCredentialLoad(CDBU* db, const char* kind, int64_t did, ApiCredential* out);
int ApiCredentialLoadGlobal(CDBU* db, const char* kind, ApiCredential* out);
// An empty key clears. A key or meta holding a line break is refused.
int ApiCredentialSave(CDBU* db, const char* kind, int64_t did, const ApiCredential& cred);
int ApiCredentialSaveGlobal(CDBU* db, const char* kind, const ApiCredential& cred);
void ApiCredentialResolve(const ApiCredential& device, const ApiCredential& global, ApiCredential* out);
int ApiCredentialLoadEffective(CDBU* db, const char* kind, int64_t did, ApiCredential* out);
// One entry per device of the set with a credential of the kind (texts only).
int ApiCredentialLoadMany(CDBU* db, const char* kind, const std::set<int64_t>& dids,
                          std::map<int64_t, ApiCredential>* out);

// The stored settings text: "key=" key "\nmeta=" meta "\n".
std::string ApiCredentialPayloadText(const ApiCredential& cred);
// The value of the line "name=" of text (to its newline or the end), found only
// at the start of the text or of a line; empty when there is none.
std::string PayloadLine(const std::string& text, const std::string& name);

// The device's primary address; empty when it has none or the read fails.
// 0, or -1 without db or output or when the read failed.
int DevicePrimaryAddress(CDBU* db, int64_t did, std::string* out);
