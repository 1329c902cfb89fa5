// The Quick Start's settings fingerprints (64-bit FNV-1a from a fixed
// start) and the small decisions the wizard takes with them: whether the
// database named on the first step is still the one the account step was
// prepared for, whether existing accounts must be left alone, and what
// Enter and Escape do. Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint64_t kFingerprintStart = 0x14650FB0739D0383ull;

uint64_t Fnv1a64Update(const void* data, size_t length, uint64_t state);
// Integers as 8 bytes, least significant first, of the sign-widened value.
uint64_t FingerprintInt(int64_t value, uint64_t state);
// A text's bytes and one zero byte (null counts as empty).
uint64_t FingerprintText(const char* text, uint64_t state);

// type 0 SQLite (the path takes no part), 1 MySQL, 2 MS SQL Server.
uint64_t DatabaseSettingsFingerprint(int type, const char* address, int port, const char* user, const char* password,
                                     const char* name);
uint64_t ListenSettingsFingerprint(bool httpsOn, int httpsPort, uint64_t databaseFingerprint, bool httpOn,
                                   int httpPort);
// 0 prepared (state not -1) and unchanged since the last preparation; 1 the
// database at opening; 2 another one.
int DatabaseSettingsChange(int accountDbState, uint64_t current, uint64_t atOpening, uint64_t lastPrepared);
// 1 when the wizard must leave the accounts alone.
int KeepExistingAccounts(int accountsKind, int accountDbState);
// 0 nothing, 1 the primary button, 2 cancel.
int WizardKeyAction(bool enter, bool escape, bool widgetActive, bool navigating);
