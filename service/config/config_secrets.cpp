// The three sealed secrets of norvand.cnf: stored text as in the file, opened
// value for the rest of the system, and the pending / unusable bits between.
// A secret is never written in plain text, and a plain one read from the file
// is never used.
#include <openssl/crypto.h>

#include <cstring>
#include <string_view>

#include "service/config/config.h"
#include "service/config/sealed_value.h"
#include "service/config/sealed_value_key.h"

namespace {

std::string_view View(const CStringBuffer& b) { return {b.CStr(), static_cast<size_t>(b.Length())}; }

std::string CurrentKey() {
  uint8_t key[kCredentialKeyBytes];
  std::string out;
  if (CredentialKeyCopy(key)) out.assign(reinterpret_cast<const char*>(key), sizeof key);
  OPENSSL_cleanse(key, sizeof key);
  return out;
}

void AssignSecret(CStringBuffer* b, const std::string& text) {
  WipeBuffer(b);
  b->Assign(text.data(), static_cast<int32_t>(text.size()));
}

}  // namespace

CStringBuffer* CNVConfig::Opened(ConfigSecret kind) {
  return kind == kSecretDbpass ? &dbpass : kind == kSecretMailsendpass ? &mailsendpass : &sslpassword;
}

CStringBuffer* CNVConfig::Stored(ConfigSecret kind) {
  return kind == kSecretDbpass ? &dbpassStored : kind == kSecretMailsendpass ? &mailsendpassStored
                                                                             : &sslpasswordStored;
}

const CStringBuffer* CNVConfig::Stored(ConfigSecret kind) const {
  return const_cast<CNVConfig*>(this)->Stored(kind);
}

void CNVConfig::SetStoredSecret(ConfigSecret kind, const char* value) {
  CStringBuffer* stored = Stored(kind);
  stored->Assign(value, static_cast<int32_t>(strlen(value)));
  WipeBuffer(Opened(kind));
  pendingSecrets &= ~kind;
  unusableSecrets &= ~kind;
  if (stored->Length() == 0) return;
  if (IsSealedText(View(*stored)))
    pendingSecrets |= kind;
  else
    unusableSecrets |= kind;
}

uint32_t CNVConfig::OpenSealedSecrets(bool ensureKey) {
  if (ensureKey && pendingSecrets != 0 && (!CredentialKeyLoaded() || OnDemandKeyCurrent()))
    EnsureCredentialKey(false, nullptr);
  std::string key = CurrentKey();
  for (ConfigSecret kind : {kSecretDbpass, kSecretMailsendpass, kSecretSslpassword}) {
    if (!(pendingSecrets & kind)) continue;
    const CStringBuffer* stored = Stored(kind);
    if (!IsSealedText(View(*stored))) {
      pendingSecrets &= ~kind;
      unusableSecrets |= kind;
      continue;
    }
    if (key.empty()) continue;
    std::string plain;
    if (UnsealWithKey(key, View(*stored), &plain)) {
      AssignSecret(Opened(kind), plain);
    } else {
      WipeBuffer(Opened(kind));
      unusableSecrets |= kind;
    }
    WipeString(&plain);
    pendingSecrets &= ~kind;
  }
  WipeString(&key);
  return pendingSecrets | unusableSecrets;
}

bool CNVConfig::ForgetOpenedSecret(ConfigSecret kind) {
  WipeBuffer(Opened(kind));
  bool sealed = StoredSecretIsSealed(kind);
  if (sealed && !(unusableSecrets & kind)) pendingSecrets |= kind;
  return sealed;
}

bool CNVConfig::StoredSecretIsSealed(ConfigSecret kind) const {
  const CStringBuffer* stored = Stored(kind);
  return stored->Length() > 0 && IsSealedText(View(*stored));
}

bool CNVConfig::StoredSecretMatches(ConfigSecret kind, const std::string& key) const {
  const CStringBuffer* stored = Stored(kind);
  if (stored->Length() == 0 || !IsSealedText(View(*stored)) || key.size() != kCredentialKeyBytes) return false;
  std::string plain;
  bool match = UnsealWithKey(key, View(*stored), &plain) &&
               plain == View(*const_cast<CNVConfig*>(this)->Opened(kind));
  WipeString(&plain);
  return match;
}

bool CNVConfig::SecretTextForSave(ConfigSecret kind, std::string* text, SaveKeyContext* ctx) {
  text->clear();
  CStringBuffer* stored = Stored(kind);
  CStringBuffer* opened = Opened(kind);
  const bool marked = ((pendingSecrets | unusableSecrets) & kind) != 0;
  if (opened->Length() == 0) {
    if (marked) {
      if (StoredSecretIsSealed(kind)) text->assign(View(*stored));
    } else {
      stored->Free();
      pendingSecrets &= ~kind;
      unusableSecrets &= ~kind;
    }
    return true;
  }
  if (!ctx->checked) {
    ctx->checked = true;
    ctx->key = CurrentKey();
    if (ctx->key.size() != kCredentialKeyBytes || OnDemandKeyCurrent()) EnsureCredentialKey(true, &ctx->reason);
    ctx->keyAvailable = CredentialKeyLoaded();
  }
  if (ctx->keyAvailable) {
    std::string key = CurrentKey();
    std::string sealed;
    bool ok = SealWithKey(key, View(*opened), &sealed);
    WipeString(&key);
    if (ok) {
      stored->Assign(sealed.data(), static_cast<int32_t>(sealed.size()));
      *text = sealed;
      pendingSecrets &= ~kind;
      unusableSecrets &= ~kind;
      return true;
    }
    sealError = "the value could not be sealed with the credential key";
    stored->Free();
    return false;
  }
  if (StoredSecretMatches(kind, ctx->key)) {
    text->assign(View(*stored));
    return true;
  }
  sealError = "no credential key could be loaded or created: " + ctx->reason;
  stored->Free();
  return false;
}
