// The process credential key: empty (no key loaded) or exactly 32 bytes, with
// a generation counter that grows every time a key is loaded or wiped, so a
// caller can tell whether the key it used is still the one in force.
// Not the key file: reading, creating and checking dat.bin is the key-file
// code's business; it hands the key over through CredentialKeySet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kCredentialKeyBytes = 32;

// Takes a new 32-byte key (the old one is wiped first) and grows the
// generation.
void CredentialKeySet(const uint8_t key[kCredentialKeyBytes]);
// Overwrites the key with zero bytes, empties it and grows the generation.
void CredentialKeyWipe();
// Copies the loaded key into out; false (out zeroed) when none is loaded.
bool CredentialKeyCopy(uint8_t out[kCredentialKeyBytes]);
bool CredentialKeyLoaded();
uint32_t CredentialKeyGeneration();

// On-demand key loading. The key-file code installs its EnsureCredentialKey
// (0 when a key is loaded afterwards, 1 with a reason otherwise; mayCreate
// allows creating the key file) and OnDemandKeyCurrent (the loaded key is one
// that EnsureCredentialKey loaded and must be re-examined before use). Until
// one is installed, EnsureCredentialKey answers 0 when a key is loaded and
// otherwise 1 with a reason saying so, and OnDemandKeyCurrent answers false.
using EnsureCredentialKeyFn = int (*)(bool mayCreate, std::string* reason);
using OnDemandKeyCurrentFn = bool (*)();
void CredentialKeyInstallProvider(EnsureCredentialKeyFn ensure, OnDemandKeyCurrentFn current);
int EnsureCredentialKey(bool mayCreate, std::string* reason);
bool OnDemandKeyCurrent();
