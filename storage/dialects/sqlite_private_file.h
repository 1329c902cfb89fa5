// Keeps a SQLite database of the product (the product database, events.db,
// flows.db) private to the service account: created 0600 whatever the umask,
// so the -wal and -shm files SQLite makes with the database file's mode are
// private too, and tightened when an older run left them readable by others.
// Not the opening of the database: that is the caller's.
#pragma once

#include <string>

// Creates the file at path when nothing is there (mode 0600), then takes the
// group and other bits off the file and its -wal and -shm companions where
// they are set (a link is never followed). Returns 0 when nothing needed
// changing, 1 when files were tightened (note names them and their old
// modes), -1 when a file readable by others stays so (note says why). Paths
// SQLite does not take as a file name (empty, ":memory:", "file:" URIs) give
// 0.
int SqliteFilePrivate(const char* path, std::string* note);
