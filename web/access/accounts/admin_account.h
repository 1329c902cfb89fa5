// Makes sure the console can be signed into after a fresh install: when no
// active local account acts as senior, one is created through the account
// store with a random password that is shown once on the console. There is
// never a built-in password.
// Not here: when the start-up calls it, or where its console goes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class CDBU;

// 0 an administrator exists already; 1 created one and wrote its name and
// password to console (a terminal, never the log file); -1 failed (reason).
int EnsureAdministratorAccount(CDBU* db, int64_t now, FILE* console, std::string* reason);
// The same for a run whose console nobody reads: the name and password are
// written once to the private file path (mode 0600, readable by root only),
// for the administrator to read, use once and delete. -1 also when that file
// cannot be written (the account is then removed again, so that the next
// start makes one afresh).
int EnsureAdministratorAccountInFile(CDBU* db, int64_t now, const std::string& path, std::string* reason);
