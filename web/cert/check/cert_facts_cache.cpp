// Certificate facts kept per path with the file version they were read from.
#include "web/cert/check/cert_facts_cache.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <map>
#include <mutex>

#include "web/cert/serve/cert_default.h"

namespace {

// How long facts stand without looking at the file when no change
// notification can cover it (a symbolic link, a full watch table): a stat
// is taken at most this often then.
constexpr int64_t kRecheckNs = 1000000000;

struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  int64_t mtimeNs = 0;
  off_t size = 0;
  bool operator==(const FileStamp& o) const {
    return dev == o.dev && ino == o.ino && mtimeNs == o.mtimeNs && size == o.size;
  }
};

struct CachedFacts {
  FileStamp stamp;
  int64_t checkedNs = 0;  // when the stamp was last compared with the file
  bool watched = false;   // a change notification drops this entry at once
  nv_cert_facts_t facts;
};

std::mutex gFactsLock;
std::map<std::string, CachedFacts> gFacts;
// Change notifications for the cached files and their folders; -1 when
// they cannot be had (every answer then compares the file's stamp).
int gNotify = -2;
// Counts the drains that found events, so a decode that raced one knows.
uint64_t gNotifyRound = 0;

int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool Stamp(const std::string& path, FileStamp* stamp) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  stamp->dev = st.st_dev;
  stamp->ino = st.st_ino;
  stamp->mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp->size = st.st_size;
  return true;
}

// Under gFactsLock. Any event on a watched file or folder (or a lost one)
// drops every watched entry (decoded again at its next answer): they are
// few and decoding one is cheap.
void DrainNotifications() {
  if (gNotify < 0) return;
  alignas(inotify_event) char buf[4096];
  bool changed = false;
  for (;;) {
    const ssize_t n = read(gNotify, buf, sizeof buf);
    if (n > 0) {
      changed = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  if (!changed) return;
  ++gNotifyRound;
  for (auto it = gFacts.begin(); it != gFacts.end();) it = it->second.watched ? gFacts.erase(it) : std::next(it);
}

// Under gFactsLock: watches the file and its folder (a replacement by
// rename, a deletion or a write in place all notify); false when the
// entry must rely on the once-a-second stamp instead.
bool Watch(const std::string& path) {
  if (gNotify == -2) gNotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (gNotify < 0) return false;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;  // a link's target may live elsewhere
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  constexpr uint32_t kFolder = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB |
                               IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
  constexpr uint32_t kFile = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
  return inotify_add_watch(gNotify, folder.c_str(), kFolder | IN_ONLYDIR) >= 0 &&
         inotify_add_watch(gNotify, path.c_str(), kFile) >= 0;
}

int Decode(const std::string& path, nv_cert_facts_t* facts) {
  CachedFacts entry;
  std::unique_lock<std::mutex> lock(gFactsLock);
  DrainNotifications();
  // Watched before the stamp is taken: a change after this point notifies.
  entry.watched = Watch(path);
  const uint64_t round = gNotifyRound;
  lock.unlock();
  const bool stamped = Stamp(path, &entry.stamp);
  if (!stamped || CertFingerprintHex(path, &entry.facts.commonName, &entry.facts.notAfter,
                                     &entry.facts.fingerprint) != 0) {
    lock.lock();
    gFacts.erase(path);
    return -1;
  }
  // A change while decoding: keep the facts unwatched so the next answer
  // compares the stamp.
  FileStamp after;
  if (!Stamp(path, &after) || !(after == entry.stamp)) entry.watched = false;
  entry.checkedNs = NowNs();
  if (facts) *facts = entry.facts;
  lock.lock();
  DrainNotifications();
  // A change notified while decoding: the facts answer this once only.
  if (gNotifyRound != round) {
    gFacts.erase(path);
    return 0;
  }
  gFacts[path] = std::move(entry);
  return 0;
}

}  // namespace

int CachedCertFacts(const std::string& path, nv_cert_facts_t* facts) {
  if (path.empty()) return -1;
  {
    std::lock_guard<std::mutex> lock(gFactsLock);
    DrainNotifications();
    auto it = gFacts.find(path);
    if (it != gFacts.end()) {
      CachedFacts& entry = it->second;
      const int64_t now = NowNs();
      bool current = entry.watched && now - entry.checkedNs < kRecheckNs;
      if (!current) {
        FileStamp stamp;
        if (!Stamp(path, &stamp)) {
          gFacts.erase(it);
          return -1;
        }
        current = stamp == entry.stamp;
        if (current) entry.checkedNs = now;
      }
      if (current) {
        if (facts) *facts = entry.facts;
        return 0;
      }
    }
  }
  return Decode(path, facts);
}

int RefreshCertFacts(const std::string& path) { return path.empty() ? -1 : Decode(path, nullptr); }
