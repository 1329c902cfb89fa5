// One-time initialisation of the TLS library and the database client
// libraries, whichever user comes first (web server, probe gateway, probe
// agent, certificate checks). OpenSSL 3 locks for itself, so installing the
// locking only records that it was asked for.
#pragma once

// 1 on the first call (the locking counts as installed from then on), 0 on
// every later call.
int OpenSslInstallLocking();
// Once per process: a trial server TLS context, and the library's
// initialisation only when that fails. Leaves no error on OpenSSL's queue.
void OpenSslInitOnce();
// How often OpenSslInitOnce had to initialise the library (0 when the trial
// context showed it was ready).
int OpenSslInitRuns();

// The database layer registers what initialises its client libraries; the
// first DbClientLibrariesInitOnce runs it. An exception thrown by it reaches
// the caller, and the next caller tries again.
using DbClientInitFn = void (*)();
void SetDbClientLibrariesInit(DbClientInitFn fn);
void DbClientLibrariesInitOnce();
