// The console accounts the Access Accounts dialog edits, as the panel holds
// them between frames: the entries in their list order and a cached array of
// entry pointers for access by position. What an entry holds beyond its id
// and name belongs to the account store.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AccountEntry {
  int64_t uid = 0;
  std::string userName;
  std::string tier;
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
