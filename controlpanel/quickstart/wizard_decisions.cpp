// The wizard's fingerprints and decisions.
#include "controlpanel/quickstart/wizard_decisions.h"

#include <cstring>

uint64_t Fnv1a64Update(const void* data, size_t length, uint64_t state) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < length; ++i) {
    state ^= p[i];
    state *= 0x100000001B3ull;
  }
  return state;
}

uint64_t FingerprintInt(int64_t value, uint64_t state) {
  unsigned char bytes[8];
  const uint64_t v = static_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(v >> (8 * i));
  return Fnv1a64Update(bytes, sizeof bytes, state);
}

uint64_t FingerprintText(const char* text, uint64_t state) {
  if (text == nullptr) text = "";
  return Fnv1a64Update(text, strlen(text) + 1, state);
}

uint64_t DatabaseSettingsFingerprint(int type, const char* address, int port, const char* user, const char* password,
                                     const char* name) {
  uint64_t h = FingerprintInt(type, kFingerprintStart);
  if (type == 0) return h;
  h = FingerprintText(address, h);
  h = FingerprintInt(port, h);
  h = FingerprintText(user, h);
  h = FingerprintText(password, h);
  return FingerprintText(name, h);
}

uint64_t ListenSettingsFingerprint(bool httpsOn, int httpsPort, uint64_t databaseFingerprint, bool httpOn,
                                   int httpPort) {
  uint64_t h = FingerprintInt(static_cast<int64_t>(databaseFingerprint), kFingerprintStart);
  h = FingerprintInt(httpsOn ? 1 : 0, h);
  if (httpsOn) h = FingerprintInt(httpsPort, h);
  h = FingerprintInt(httpOn ? 1 : 0, h);
  if (httpOn) h = FingerprintInt(httpPort, h);
  return h;
}

int DatabaseSettingsChange(int accountDbState, uint64_t current, uint64_t atOpening, uint64_t lastPrepared) {
  if (accountDbState != -1 && current == lastPrepared) return 0;
  return current == atOpening ? 1 : 2;
}

int KeepExistingAccounts(int accountsKind, int accountDbState) {
  return accountsKind == 2 || (accountDbState == 2 && accountsKind != 0) ? 1 : 0;
}

int WizardKeyAction(bool enter, bool escape, bool widgetActive, bool navigating) {
  if (widgetActive) return 0;
  if (escape) return 2;
  return enter && !navigating ? 1 : 0;
}
