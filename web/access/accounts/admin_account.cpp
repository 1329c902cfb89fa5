// The first administrator account: found or created with a random password,
// shown once on the console or written once to a private file.
#include "web/access/accounts/admin_account.h"

#include <cstdio>
#include <vector>

#include "platform/files/private_file.h"
#include "platform/host/random_bytes.h"
#include "service/log/log.h"
#include "service/config/sealed_value.h"
#include "storage/dbu/dbu.h"
#include "web/access/access_db.h"
#include "web/access/accounts/account.h"

namespace {

// 20 characters from an alphabet without look-alikes: about 115 bits.
int RandomPassword(std::string* out) {
  static const char kAlphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  constexpr unsigned kCount = sizeof kAlphabet - 1;  // 56
  out->clear();
  while (out->size() < 20) {
    unsigned char b[32];
    if (RandomBytes(b, sizeof b) != 0) return -1;
    for (unsigned char c : b) {
      if (c < 224 && out->size() < 20) out->push_back(kAlphabet[c % kCount]);  // 224 = 4 * 56: no bias
    }
  }
  return 0;
}

// 0 an administrator exists; 1 none does, and *name is free for one; -1
// the accounts could not be read.
int AdministratorNeeded(CDBU* db, std::string* name, std::string* reason) {
  // A local account acts as senior when its tier says so or names no tier.
  std::vector<AccessRow> rows;
  if (SelectRows(db,
                 "SELECT COUNT(*) FROM nrvn_s_user WHERE is_active <> 0 AND COALESCE(is_ldap,0) = 0 "
                 "AND COALESCE(password_hash,'') <> '' AND (LOWER(TRIM(COALESCE(tier,''))) = 'senior' "
                 "OR LOWER(TRIM(COALESCE(tier,''))) NOT IN ('junior','mid'))",
                 nullptr, &rows) < 0 ||
      rows.empty()) {
    *reason = "the accounts could not be read from the database";
    return -1;
  }
  if (RowInt64(rows[0], 0) > 0) return 0;
  *name = "admin";
  for (int n = 2; n < 100; ++n) {
    int64_t uid = 0;
    int dir = 0, active = 0;
    const int found = FindAccountByName(db, *name, &uid, &dir, &active);
    if (found < 0) {
      *reason = "the accounts could not be read from the database";
      return -1;
    }
    if (found == 0) break;
    *name = "admin" + std::to_string(n);
  }
  return 1;
}

// The name and a fresh password of the administrator account to make: 1,
// 0 when one exists, -1 with the reason.
int NewAdministrator(CDBU* db, std::string* name, std::string* password, std::string* reason) {
  if (!db) {
    *reason = "no database connection";
    return -1;
  }
  const int needed = AdministratorNeeded(db, name, reason);
  if (needed <= 0) return needed;
  if (RandomPassword(password) != 0) {
    *reason = "the system's random source gave no bytes";
    return -1;
  }
  return 1;
}

}  // namespace

int EnsureAdministratorAccount(CDBU* db, int64_t now, FILE* console, std::string* reason) {
  std::string name, password, why;
  int made = NewAdministrator(db, &name, &password, &why);
  int64_t uid = 0;
  if (made == 1 && CreateLocalAccount(db, name, password, "senior", now, &uid, &why) != 0) made = -1;
  if (made != 1) {
    WipeString(&password);
    if (made < 0 && reason) *reason = why;
    return made;
  }
  LogPrintf("[auth] no administrator account existed: created the senior account '%s' (uid %lld); its password "
            "was shown once on the console",
            name.c_str(), static_cast<long long>(uid));
  if (console) {
    fprintf(console,
            "Console administrator created: user name %s, password %s\n"
            "This password is shown only this once; sign in and change it in the Norvane Setup tool.\n",
            name.c_str(), password.c_str());
    fflush(console);
  }
  WipeString(&password);
  return 1;
}

int EnsureAdministratorAccountInFile(CDBU* db, int64_t now, const std::string& path, std::string* reason) {
  std::string name, password, why;
  const int made = NewAdministrator(db, &name, &password, &why);
  if (made <= 0) {
    if (made < 0 && reason) *reason = why;
    return made;
  }
  // The file first: an account whose password nobody could read would lock
  // the console until it is removed by hand.
  std::string text = "Console administrator created: user name " + name + ", password " + password +
                     "\nSign in, change the password in the Norvane Setup tool, and delete this file.\n";
  const int written = WritePrivateFile(path, text.data(), text.size(), &why);
  WipeString(&text);
  int64_t uid = 0;
  const int stored = written == 0 ? CreateLocalAccount(db, name, password, "senior", now, &uid, &why) : -1;
  WipeString(&password);
  if (written != 0) {
    if (reason) *reason = "the one-time password file " + path + " could not be written: " + why;
    return -1;
  }
  if (stored != 0) {
    std::remove(path.c_str());
    if (reason) *reason = why;
    return -1;
  }
  LogPrintf("[auth] no administrator account existed: created the senior account '%s' (uid %lld); its password "
            "was written once to %s (readable by root only): sign in, change it and delete that file",
            name.c_str(), static_cast<long long>(uid), path.c_str());
  return 1;
}
