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
