// The process credential key and its generation. Writers hold the lock
// exclusively; sealing and opening take a short shared lock to copy the key.
#include "service/config/sealed_value_key.h"

#include <openssl/crypto.h>

#include <cstring>
#include <mutex>
#include <shared_mutex>

namespace {

struct KeyState {
  std::shared_mutex lock;
  uint8_t key[kCredentialKeyBytes] = {};
  bool loaded = false;
  uint32_t generation = 0;
  EnsureCredentialKeyFn ensure = nullptr;
  OnDemandKeyCurrentFn current = nullptr;
};

KeyState& State() {
  static KeyState state;
  return state;
}

}  // namespace

void CredentialKeySet(const uint8_t key[kCredentialKeyBytes]) {
  KeyState& s = State();
  std::unique_lock guard(s.lock);
  OPENSSL_cleanse(s.key, sizeof s.key);
  memcpy(s.key, key, sizeof s.key);
  s.loaded = true;
  ++s.generation;
}

void CredentialKeyWipe() {
  KeyState& s = State();
  std::unique_lock guard(s.lock);
  OPENSSL_cleanse(s.key, sizeof s.key);
  s.loaded = false;
  ++s.generation;
}

bool CredentialKeyCopy(uint8_t out[kCredentialKeyBytes]) {
  KeyState& s = State();
  std::shared_lock guard(s.lock);
  if (!s.loaded) {
    memset(out, 0, kCredentialKeyBytes);
    return false;
  }
  memcpy(out, s.key, kCredentialKeyBytes);
  return true;
}

bool CredentialKeyLoaded() {
  KeyState& s = State();
  std::shared_lock guard(s.lock);
  return s.loaded;
}

uint32_t CredentialKeyGeneration() {
  KeyState& s = State();
  std::shared_lock guard(s.lock);
  return s.generation;
}

void CredentialKeyInstallProvider(EnsureCredentialKeyFn ensure, OnDemandKeyCurrentFn current) {
  KeyState& s = State();
  std::unique_lock guard(s.lock);
  s.ensure = ensure;
  s.current = current;
}

int EnsureCredentialKey(bool mayCreate, std::string* reason) {
  EnsureCredentialKeyFn ensure;
  {
    KeyState& s = State();
    std::shared_lock guard(s.lock);
    ensure = s.ensure;
  }
  if (ensure) return ensure(mayCreate, reason);
  if (reason) reason->clear();
  if (CredentialKeyLoaded()) return 0;
  if (reason) *reason = "no credential key is loaded, and this program has no key file to load one from";
  return 1;
}

bool OnDemandKeyCurrent() {
  OnDemandKeyCurrentFn current;
  {
    KeyState& s = State();
    std::shared_lock guard(s.lock);
    current = s.current;
  }
  return current ? current() : false;
}
