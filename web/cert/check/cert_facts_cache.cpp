// Certificate facts kept per path with the file version they were read from.
// The kept facts are one immutable map, published whole: an answer reads it
// without a lock. Change notifications are drained by a watcher thread of
// this cache, which publishes the map without the watched entries; an
// answer only asks whether a notification is waiting (a zero-time poll of
// the notification descriptor) and decodes the file itself while one is, so
// that a change made before the answer began is always in it.
#include "web/cert/check/cert_facts_cache.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "service/process/published.h"
#include "service/process/thread_start.h"
#include "web/cert/serve/cert_default.h"

namespace {

// How long facts stand without looking at the file: a watched file has its
// stamp compared this often still, an unwatched one (a symbolic link, a
// full watch table) at every answer.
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

// One file's facts as decoded; only the time of the last comparison moves.
struct CachedFacts {
  FileStamp stamp;
  bool watched = false;  // a change notification drops this entry
  nv_cert_facts_t facts;
  mutable std::atomic<int64_t> checkedNs{0};  // when the stamp was last compared with the file
};

using FactsMap = std::map<std::string, std::shared_ptr<const CachedFacts>>;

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

// The published map, the writers' lock, and the watcher thread with its
// notification and stop descriptors. Writers (a decode, the watcher) build
// a new map from the current one under the lock.
class CFactsCache {
 public:
  ~CFactsCache() {
    if (watcher_.joinable()) {
      const uint64_t one = 1;
      if (write(stop_, &one, sizeof one) == static_cast<ssize_t>(sizeof one)) watcher_.join();
      else watcher_.detach();
    }
    if (notify_.load() >= 0) close(notify_.load());
    if (stop_ >= 0) close(stop_);
  }

  const FactsMap& Read() const { return map_.Read(); }

  // True while a notification may not have dropped its entries yet: one is
  // waiting on the descriptor, or the watcher is between reading and
  // publishing. Entries are trusted only when this is false.
  bool ChangePending() const {
    const int fd = notify_.load();
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) != 0) return true;
    return draining_.load();
  }

  int Decode(const std::string& path, nv_cert_facts_t* facts) {
    auto entry = std::make_shared<CachedFacts>();
    std::unique_lock<std::mutex> lock(writers_);
    // Watched before the stamp is taken: a change after this point notifies.
    entry->watched = Watch(path);
    const uint64_t round = round_;
    lock.unlock();
    if (!Stamp(path, &entry->stamp) || CertFingerprintHex(path, &entry->facts.commonName, &entry->facts.notAfter,
                                                          &entry->facts.fingerprint) != 0) {
      lock.lock();
      Change([&](FactsMap& m) { return m.erase(path) > 0; });
      return -1;
    }
    // A change while decoding: keep the facts unwatched so the next answer
    // compares the stamp.
    FileStamp after;
    if (!Stamp(path, &after) || !(after == entry->stamp)) entry->watched = false;
    entry->checkedNs.store(NowNs());
    if (facts) *facts = entry->facts;
    lock.lock();
    // A change notified while decoding: the facts answer this once only.
    if (round_ != round || ChangePending()) {
      Change([&](FactsMap& m) { return m.erase(path) > 0; });
      return 0;
    }
    Change([&](FactsMap& m) {
      m[path] = std::move(entry);
      return true;
    });
    return 0;
  }

 private:
  // Under writers_: a new map from the current one, published when edit
  // says it changed.
  template <typename Edit>
  void Change(Edit edit) {
    auto next = std::make_shared<FactsMap>(*map_.Get());
    if (edit(*next)) map_.Publish(std::move(next));
  }

  // Under writers_: watches the file and its folder (a replacement by
  // rename, a deletion or a write in place all notify); false when the
  // entry must rely on comparing its stamp instead.
  bool Watch(const std::string& path) {
    if (!StartWatcher()) return false;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;  // a link's target may live elsewhere
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    constexpr uint32_t kFolder = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB |
                                 IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
    constexpr uint32_t kFile = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
    const int fd = notify_.load();
    return inotify_add_watch(fd, folder.c_str(), kFolder | IN_ONLYDIR) >= 0 &&
           inotify_add_watch(fd, path.c_str(), kFile) >= 0;
  }

  // Under writers_: the descriptors and the thread, once; false when any
  // cannot be had (nothing is watched then).
  bool StartWatcher() {
    if (started_) return watcher_.joinable();
    started_ = true;
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    stop_ = eventfd(0, EFD_CLOEXEC);
    if (fd < 0 || stop_ < 0 || !TryStartThread(&watcher_, [this, fd] { WatchLoop(fd); }, nullptr)) {
      if (fd >= 0) close(fd);
      return false;
    }
    notify_.store(fd);
    return true;
  }

  // The watcher: waits for notifications, reads them all, and drops every
  // watched entry (decoded again at its next answer: they are few and
  // decoding one is cheap). A lost notification (queue overflow) is one too.
  void WatchLoop(int fd) {
    for (;;) {
      pollfd p[2] = {{fd, POLLIN, 0}, {stop_, POLLIN, 0}};
      const int n = poll(p, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || (p[1].revents & POLLIN)) return;
      if (!(p[0].revents & (POLLIN | POLLERR | POLLHUP))) continue;
      draining_.store(true);
      alignas(inotify_event) char buf[4096];
      for (;;) {
        const ssize_t got = read(fd, buf, sizeof buf);
        if (got > 0 || (got < 0 && errno == EINTR)) continue;
        break;
      }
      {
        std::lock_guard<std::mutex> lock(writers_);
        ++round_;
        Change([](FactsMap& m) {
          bool dropped = false;
          for (auto it = m.begin(); it != m.end();) {
            if (it->second->watched) {
              it = m.erase(it);
              dropped = true;
            } else {
              ++it;
            }
          }
          return dropped;
        });
      }
      draining_.store(false);
    }
  }

  CPublished<FactsMap> map_;
  std::mutex writers_;
  uint64_t round_ = 0;  // counts the watcher's drains, so a decode that raced one knows
  bool started_ = false;
  std::atomic<int> notify_{-1};  // set once the watcher runs
  int stop_ = -1;
  std::atomic<bool> draining_{false};
  std::thread watcher_;
};

CFactsCache& Cache() {
  static CFactsCache cache;
  return cache;
}

}  // namespace

int CachedCertFacts(const std::string& path, nv_cert_facts_t* facts) {
  if (path.empty()) return -1;
  CFactsCache& cache = Cache();
  const bool pending = cache.ChangePending();
  const FactsMap& map = cache.Read();
  auto it = map.find(path);
  if (it != map.end() && !pending) {
    const CachedFacts& entry = *it->second;
    const int64_t now = NowNs();
    bool current = entry.watched && now - entry.checkedNs.load(std::memory_order_relaxed) < kRecheckNs;
    if (!current) {
      FileStamp stamp;
      if (!Stamp(path, &stamp)) return cache.Decode(path, facts);
      current = stamp == entry.stamp;
      if (current) entry.checkedNs.store(now, std::memory_order_relaxed);
    }
    if (current) {
      if (facts) *facts = entry.facts;
      return 0;
    }
  }
  return cache.Decode(path, facts);
}

int RefreshCertFacts(const std::string& path) { return path.empty() ? -1 : Cache().Decode(path, nullptr); }
