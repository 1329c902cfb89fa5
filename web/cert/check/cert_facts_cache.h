// The facts of certificate files the console shows (common name, notAfter,
// SHA-256 fingerprint), decoded once per file version and then read from
// memory. A file is decoded again when its identity, modification time or
// size changes, and at once when the console installs a new one. Changes
// are seen through inotify on the file and its folder (no stat per answer;
// the stamp is still compared once a second); a file that cannot be
// watched (a symbolic link) has its stamp compared at every answer. Answers
// read the kept facts without a lock; a thread of the cache takes the
// change notifications.
// Not here: checking a certificate (cert_check.h) or serving it.
#pragma once

#include <cstdint>
#include <string>

struct nv_cert_facts_t {
  std::string commonName;
  int64_t notAfter = 0;
  std::string fingerprint;
};

// 0 with the facts of the file's first certificate, -1 when it cannot be
// read or holds none (facts left alone).
int CachedCertFacts(const std::string& path, nv_cert_facts_t* facts);
// Decodes the file now and keeps its facts; 0, or -1 as CachedCertFacts
// (then nothing is kept for the path).
int RefreshCertFacts(const std::string& path);
