// What a benchmark program makes outside itself, removed however the program
// ends: scratch folders and files under $TMPDIR (else /tmp) with all they
// hold, and clean-up steps of other kinds (a scratch MariaDB database to
// drop, a peer to stop). They go when main returns, when the program calls
// exit (a set-up that fails), and on SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// SIGABRT, SIGSEGV or SIGBUS; a signal then ends the program as it would
// have. In a signal handler only the folders and files are removed (by
// /bin/rm, started with fork and exec): no other step runs there.
#pragma once

#include <functional>
#include <string>

// A new empty folder "<base>/nv-bench-<tag>-XXXXXX", removed at the end;
// base is the temporary folder when empty (the disk a figure is about
// otherwise). When it cannot be made the program says why on standard
// error and exits with status 1 (what it made before goes): a benchmark
// never runs in the temporary folder itself.
std::string BenchScratchFolder(const std::string& tag, const std::string& base = "");
// A new empty file "<temporary folder>/nv-bench-<tag>-XXXXXX", removed at
// the end; made or the program exits as above.
std::string BenchScratchFile(const std::string& tag);
// Removes what BenchScratchFolder or BenchScratchFile made, now (a
// fixture's tear-down); it is not removed again at the end.
void BenchScratchRemove(const std::string& path);
// Keeps a scratch folder or file past the end (a run asked to keep its
// files for a look afterwards).
void BenchScratchKeep(const std::string& path);
// Removes path, a folder or file the program made by other means, at the
// end as a scratch folder is removed.
void BenchScratchAdopt(const std::string& path);
// Runs step once at the end (main returns or exit is called), newest step
// first, before the folders go.
void BenchAtEnd(std::function<void()> step);
