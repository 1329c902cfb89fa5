// The name the console shows for the signed-in account: its display name,
// else its user name, as the session table holds it (read with the
// account's rows, so it is there while the database cannot be read), else
// read from the database.
// Not here: the header that shows it (pages/frame/page_frame.h).
#pragma once

#include <cstdint>
#include <string>

class CDBU;

// The name of account uid; empty when uid is not above 0, the account has
// neither name, or it is not held and could not be read.
std::string SignedInName(CDBU* db, int64_t uid);
