// Certificate facts kept per path with the file version they were read from.
#include "web/cert/check/cert_facts_cache.h"

#include <filesystem>
#include <map>
#include <mutex>

#include "web/cert/serve/cert_default.h"

namespace {

struct CachedFacts {
  std::filesystem::file_time_type written;
  std::uintmax_t size = 0;
  nv_cert_facts_t facts;
};

std::mutex gFactsLock;
std::map<std::string, CachedFacts> gFacts;

// The file's version; false when it cannot be examined.
bool FileVersion(const std::string& path, std::filesystem::file_time_type* written, std::uintmax_t* size) {
  std::error_code ec;
  *written = std::filesystem::last_write_time(path, ec);
  if (ec) return false;
  *size = std::filesystem::file_size(path, ec);
  return !ec;
}

int Decode(const std::string& path, nv_cert_facts_t* facts) {
  CachedFacts entry;
  const bool versioned = FileVersion(path, &entry.written, &entry.size);
  if (!versioned || CertFingerprintHex(path, &entry.facts.commonName, &entry.facts.notAfter,
                                       &entry.facts.fingerprint) != 0) {
    std::lock_guard<std::mutex> lock(gFactsLock);
    gFacts.erase(path);
    return -1;
  }
  if (facts) *facts = entry.facts;
  std::lock_guard<std::mutex> lock(gFactsLock);
  gFacts[path] = std::move(entry);
  return 0;
}

}  // namespace

int CachedCertFacts(const std::string& path, nv_cert_facts_t* facts) {
  if (path.empty()) return -1;
  std::filesystem::file_time_type written;
  std::uintmax_t size = 0;
  if (!FileVersion(path, &written, &size)) return -1;
  {
    std::lock_guard<std::mutex> lock(gFactsLock);
    auto it = gFacts.find(path);
    if (it != gFacts.end() && it->second.written == written && it->second.size == size) {
      if (facts) *facts = it->second.facts;
      return 0;
    }
  }
  return Decode(path, facts);
}

int RefreshCertFacts(const std::string& path) { return path.empty() ? -1 : Decode(path, nullptr); }
