// Console accounts (rows of nrvn_s_user) as signing in needs them: the local
// password check, the lookup and provisioning of directory accounts, the
// stored tier, and the creation of local accounts with a password hash in the
// control panel's format.
// Not here: the hash format itself (password_hash.h), sessions (session.h).
#pragma once

#include <cstdint>
#include <string>

class CDBU;

constexpr int kUserNameUnitsMax = 128;

// Length in UTF-16 code units: a well-formed 4-byte UTF-8 sequence counts 2,
// every other well-formed sequence and every stray byte 1.
size_t Utf16Units(const std::string& text);
// The prefix of text holding at most units UTF-16 code units.
std::string Utf16Prefix(const std::string& text, size_t units);
std::string UserNameTooLongText();

// 1 signed in (uid set, last_login_at stamped), 0 refused, -1 read failed or
// no database.
int VerifyLocalSignIn(const std::string& userName, CDBU* db, const std::string& password, int64_t now,
                      int64_t* uid);
// 1 found (outs set), 0 none, -1 read failed or no database.
int FindAccountByName(CDBU* db, const std::string& userName, int64_t* uid, int* isDirectory, int* active);
// 1 created (uid set), -1 not created.
int ProvisionDirectoryAccount(CDBU* db, const std::string& userName, int64_t now, int64_t* uid);
// 0 read (tier may be empty), 1 no database, read failed or no row.
int ReadAccountTier(CDBU* db, std::string* tier, int64_t uid, int* isDirectory);
// 0 with the tier the account acts with, 1 with tier emptied.
int EffectiveAccountTier(CDBU* db, std::string* tier, int64_t uid);

// A new active local account with a "p2s256" hash of the password (100000
// iterations, random salt). tier is "junior", "mid", "senior" or empty.
// 0 created (uid set), -1 not created (reason says why).
int CreateLocalAccount(CDBU* db, const std::string& userName, const std::string& password, const std::string& tier,
                       int64_t now, int64_t* uid, std::string* reason);
