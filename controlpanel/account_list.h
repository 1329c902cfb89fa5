// The console accounts the Access Accounts dialog edits, as the panel holds
// them between frames: one row of nrvn_s_user per entry, the entries in
// their list order and a cached array of entry pointers for access by
// position. Reading and writing them is the account store's
// (accounts/account_store.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A uid above this marks an entry not stored yet (a temporary id).
constexpr int64_t kLastStoredAccountUid = 2140000000;

struct AccountEntry {
  int64_t uid = 0;
  std::string userName;
  std::string displayName;
  std::string email;
  std::string passwordHash;  // "" for an account without a password
  int32_t isActive = 0;      // 1 enabled, anything else disabled
  int64_t createdAt = 0;
  int64_t lastLoginAt = 0;   // 0 never
  std::string tier;          // "junior", "mid", "senior" or "" (none stored)
  int32_t isLdap = 0;        // 1 made by directory sign-in
};

struct AccountList {
  std::vector<AccountEntry> entries;
  // Rebuilt by AccountAt whenever the count differs from builtFor (or the
  // entries moved).
  std::vector<AccountEntry*> cache;
  size_t builtFor = size_t(-1);
  const AccountEntry* builtData = nullptr;
};

// The entry at that position; null when negative or not below the count.
AccountEntry* AccountAt(AccountList& list, long position);
// The first entry with that uid, or null.
AccountEntry* FindAccountById(AccountList& list, int64_t uid);
