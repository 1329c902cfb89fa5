// The event store's writers: the queue Consume fills, the groups handed to
// the writers in turn and committed in the order they were handed out, the
// writes alone while writes fail, and a file taken out of the rotation when
// it refuses writes (opening the files is event_store_open.cpp's).
//
// Threads and locks. Consume runs on the receivers' threads; each file has
// one writer thread (WriterLoop) and one connection, used under the file's
// lock (CEventStorePart::Lock) by its writer and by the readers alike.
// queueLock_ guards the queue and the counts of the order: consumed_ (each
// event's place), taken_ (the next id less firstEid_), done_ (committed or
// lost, always the first ones consumed), nextGroup_ and committedGroups_.
// statsLock_ is taken under queueLock_ or alone, and a file's lock is never
// taken with queueLock_ held; readers take the files' locks in the files'
// order (ForAllParts). At most one writer collects at a time (collector_):
// it takes whole chunks from the queue's front into its group and, once the
// group ends, lets the next writer begin the next group while it inserts.
//
// Commit order. FinishGroup waits on turnWake_ until committedGroups_ is
// its group's number, so the files commit their groups in the order the
// groups began and done_ only grows over a prefix of what was consumed.
// Settle (every read, Control's flush, Close) waits for done_ to reach what
// was consumed when it was called and answers the highest id a read may
// show: the connection a read uses sees its writer's group still open, so
// a file holding later ids is read with " AND +eid <= bound". A commit is
// WAL with synchronous=NORMAL: it outlives a kill of the process at once, a
// power cut only once a checkpoint has forced the log. After a kill -9 the
// open groups roll back and the files hold the events consumed up to some
// point, less those counted lost. A file's nv_event_mark is moved ahead of
// the rows that need it (in their group, or before them when none could
// begin), so Open's firstEid_ (the highest mark plus one) never gives an id
// a committed row has.
//
// Loss. A failed insert or commit counts its events in lost_ and sets
// writesFailing_: from then on Consume calls WriteAlone, which waits until
// nothing is queued or open and writes the event by itself, so its answer
// is its own, until one succeeds (LogResumedLocked). Every event not stored
// is counted once in losses_ (CountNotStoredLocked) and said in the next
// failure line, at most one each kFailureLineSeconds, in the resumed line or
// at the stop; disk-guard drops answer 0 and are counted apart. A result
// code that says the file takes no writes takes it out of the rotation
// (StopWritesTo): its group is committed or counted by CommitGroup, its
// writer retires after it, and its rows are still read; the last writer to
// retire counts what waits in the queue as lost. Hold keeps a writer from
// taking a group while retention or compaction works on its file.
#include "telemetry/event_store.h"

#include <algorithm>
#include <ctime>
#include <string>

#include <sqlite3.h>

#include "service/crash/crash_guard.h"
#include "service/log/log.h"
#include "service/process/history_pause.h"
#include "telemetry/event_store_part.h"

namespace {

using Clock = std::chrono::steady_clock;

// Events of a chunk of the queue: a writer takes whole chunks.
constexpr size_t kChunkEvents = 512;
// A slot's text longer than this gives its memory back once written, so the
// reused slots keep no large buffers.
constexpr size_t kKeptTextBytes = 512;

size_t TextBytes(const TelemetryEvent& e) {
  return e.source_ip.size() + e.host.size() + e.app.size() + e.msgid.size() + e.message.size() +
         e.structured.size();
}

void Trim(std::string* text) {
  if (text->capacity() > kKeptTextBytes) std::string().swap(*text);
}

void TrimEvent(TelemetryEvent* e) {
  Trim(&e->source_ip);
  Trim(&e->host);
  Trim(&e->app);
  Trim(&e->msgid);
  Trim(&e->message);
  Trim(&e->structured);
}

}  // namespace

// Events in slots reused from group to group.
struct CEventStore::Chunk {
  std::vector<TelemetryEvent> slots;
  size_t count = 0;
  size_t bytes = 0;
};

// A writer thread and its file's group, under queueLock_.
struct CEventStore::Writer {
  std::thread thread;
  // Kept from taking a group (retention, compaction).
  bool held = false;
  // Its file takes no more writes: the thread ends once its group is done.
  bool retired = false;
  // A group handed out to this writer and not yet committed.
  bool groupOpen = false;
  int64_t group = 0;
  // The consumption index of its first event, and its events.
  int64_t groupFirst = 0;
  int64_t groupEvents = 0;
  Clock::time_point groupStart{};
  // The events consumed when the queue was found empty, and when that
  // quiet is long enough to end the group.
  int64_t quietFrom = -1;
  Clock::time_point quietUntil{};
};

struct CEventStore::Batch {
  std::vector<std::unique_ptr<Chunk>> chunks;
  int64_t firstEid = 0;
  std::vector<const TelemetryEvent*> rows;
  std::vector<int64_t> eids;
};

int CEventStore::DefaultParts() {
  const int threads = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(threads / 2, 2, 8);
}

CEventStore::CEventStore(int parts) : partsWanted_(parts < 1 ? 1 : parts) {}

CEventStore::~CEventStore() { Close(); }

void CEventStore::StartWritersLocked() {
  // Every writer's state is made before the first thread starts, so that
  // none is moved while a thread reads it.
  writers_.clear();
  for (size_t k = 0; k < parts_.size(); ++k) writers_.push_back(std::make_unique<Writer>());
  writersRunning_ = 0;
  for (size_t k = 0; k < parts_.size(); ++k) {
    if (!parts_[k]->TakesWrites()) continue;
    try {
      writers_[k]->thread = std::thread(&CEventStore::WriterLoop, this, k);
      ++writersRunning_;
    } catch (...) {
      // a file without its writer is still read and written alone
    }
  }
}

bool CEventStore::IsOpen() { return open_; }

void CEventStore::Close() {
  std::lock_guard<std::mutex> open(openLock_);
  if (!open_) return;
  {
    std::lock_guard<std::mutex> queue(queueLock_);
    accepting_ = false;
  }
  roomWake_.notify_all();
  Settle();
  StopWriters();
  LogLossesAtStop();
  for (const std::unique_ptr<CEventStorePart>& part : parts_) {
    std::lock_guard<std::mutex> lock(part->Lock());
    part->Close();
  }
  open_ = false;
}

void CEventStore::StopWriters() {
  {
    std::lock_guard<std::mutex> queue(queueLock_);
    stopWriters_ = true;
  }
  collectorWake_.notify_all();
  idleWake_.notify_all();
  turnWake_.notify_all();
  for (const std::unique_ptr<Writer>& w : writers_)
    if (w->thread.joinable()) w->thread.join();
  std::lock_guard<std::mutex> queue(queueLock_);
  writersRunning_ = 0;
}

int64_t CEventStore::Settle(bool* failed) {
  int64_t lostBefore = 0;
  if (failed) {
    std::lock_guard<std::mutex> stats(statsLock_);
    lostBefore = lost_;
  }
  std::unique_lock<std::mutex> queue(queueLock_);
  if (!open_) return -1;
  const int64_t target = consumed_;
  if (done_ < target) {
    flushTarget_ = std::max(flushTarget_, target);
    collectorWake_.notify_all();
    if (collector_ < 0) idleWake_.notify_one();
    doneWake_.wait(queue, [&] { return done_ >= target; });
  }
  const int64_t bound = firstEid_ + target - 1;
  queue.unlock();
  if (failed) {
    std::lock_guard<std::mutex> stats(statsLock_);
    *failed = lost_ > lostBefore;
  }
  return bound;
}

void CEventStore::Hold(size_t k) {
  std::unique_lock<std::mutex> queue(queueLock_);
  Writer& w = *writers_[k];
  w.held = true;
  if (collector_ == static_cast<int>(k)) collectorWake_.notify_all();
  doneWake_.wait(queue, [&] { return !w.groupOpen; });
}

void CEventStore::Release(size_t k) {
  std::lock_guard<std::mutex> queue(queueLock_);
  writers_[k]->held = false;
  if (collector_ < 0 && !queue_.empty()) idleWake_.notify_one();
}

namespace {

// Result codes that say the file takes no writes at all (rather than a full
// volume, which every file shares, or a row refused by the file's own rules).
bool FileTakesNoWrites(int code) {
  switch (code & 0xff) {
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_PERM:
      return true;
    default:
      return false;
  }
}

// "N event line(s) received in this run were not stored, the first at ...,
// the last at ... (reason)".
std::string RunLossText(const EventStoreLosses& l) {
  std::string text = std::to_string(l.notStored) +
                     " event line(s) received in this run were not stored, the first at " +
                     CEventStore::LossTimeText(l.firstNotStored) + ", the last at " +
                     CEventStore::LossTimeText(l.lastNotStored);
  if (!l.reason.empty()) text += " (" + l.reason + ")";
  return text;
}

// A failure line without its tag and line feed.
std::string FailureText(const std::string& line) {
  std::string text = line.rfind("[eventstore] ", 0) == 0 ? line.substr(13) : line;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

void CEventStore::CountNotStoredLocked(int64_t notStored, int code) {
  if (notStored <= 0) return;
  const int64_t now = static_cast<int64_t>(time(nullptr));
  if (losses_.notStored == 0) losses_.firstNotStored = now;
  losses_.notStored += notStored;
  losses_.lastNotStored = now;
  if (code != 0) losses_.reason = sqlite3_errstr(code);
  lostSinceLine_ += notStored;
}

void CEventStore::LogFailureLocked(const std::string& sentence, int64_t notStored, int code) {
  CountNotStoredLocked(notStored, code);
  const Clock::time_point now = Clock::now();
  if (failureLogged_ && now - lastFailureLine_ < std::chrono::seconds(kFailureLineSeconds)) return;
  std::string line = sentence;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  LogPrintf("%s (%lld%s)\n", line.c_str(), static_cast<long long>(lostSinceLine_), kCountWords);
  failureLogged_ = true;
  lastFailureLine_ = now;
  lostSinceLine_ = 0;
}

void CEventStore::LogResumedLocked() {
  LogPrintf("[eventstore] writes succeed again (%lld%s); %s\n", static_cast<long long>(lostSinceLine_), kCountWords,
            RunLossText(losses_).c_str());
  lostSinceLine_ = 0;
  // The next failure is said at once.
  failureLogged_ = false;
}

void CEventStore::LogLossesAtStop() {
  std::lock_guard<std::mutex> stats(statsLock_);
  if (losses_.notStored > 0) {
    LogPrintf("[eventstore] at the stop (%lld%s): %s\n", static_cast<long long>(lostSinceLine_), kCountWords,
              RunLossText(losses_).c_str());
    lostSinceLine_ = 0;
  }
  if (losses_.dropped > 0) {
    LogPrintf("[events] at the stop (%lld%s): %lld in this run, the first at %s, the last at %s\n",
              static_cast<long long>(droppedSinceLine_), kDroppedWords, static_cast<long long>(losses_.dropped),
              LossTimeText(losses_.firstDropped).c_str(), LossTimeText(losses_.lastDropped).c_str());
    droppedSinceLine_ = 0;
    droppedUnsaid_ = false;
  }
}

void CEventStore::LogPauseEnded() {
  std::lock_guard<std::mutex> stats(statsLock_);
  if (droppedSinceLine_ == 0) return;
  LogPrintf("[events] the disk guard no longer pauses history writes (%lld%s), dropped from %s to %s\n",
            static_cast<long long>(droppedSinceLine_), kDroppedWords, LossTimeText(pauseFirst_).c_str(),
            LossTimeText(losses_.lastDropped).c_str());
  droppedSinceLine_ = 0;
  droppedUnsaid_ = false;
}

std::string CEventStore::LossTimeText(int64_t t) {
  const time_t when = static_cast<time_t>(t);
  struct tm tm {};
  char text[32] = "an unknown time";
  if (localtime_r(&when, &tm)) strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

EventStoreLosses CEventStore::Losses() {
  std::lock_guard<std::mutex> stats(statsLock_);
  return losses_;
}

void CEventStore::NoteOutcome(size_t k, int64_t stored, int64_t lost, const std::string& failure, int code) {
  if (stored == 0 && lost == 0) return;
  {
    std::lock_guard<std::mutex> stats(statsLock_);
    committed_ += stored;
    if (lost == 0) return;
    lost_ += lost;
    writesFailing_ = true;
    CountNotStoredLocked(lost, code);
  }
  // The file's first refusal of this kind is its note (the count is said by
  // the next line that counts); any other failure a line at most once a
  // minute.
  if (FileTakesNoWrites(code) &&
      StopWritesTo(k, FailureText(failure) + "; the file takes no more writes in this run, its events are still "
                      "read, new events go to the other files"))
    return;
  std::lock_guard<std::mutex> stats(statsLock_);
  LogFailureLocked(failure.empty() ? "[eventstore] " + parts_[k]->Path() + ": a write failed" : failure, 0, code);
}

bool CEventStore::StopWritesTo(size_t k, const std::string& sentence) {
  {
    CEventStorePart& part = *parts_[k];
    std::lock_guard<std::mutex> lock(part.Lock());
    if (!part.TakesWrites()) return false;
    part.StopWrites(sentence);
  }
  {
    // The note stands for the failure's line.
    std::lock_guard<std::mutex> stats(statsLock_);
    failureLogged_ = true;
    lastFailureLine_ = Clock::now();
  }
  AddNote(sentence);
  {
    std::lock_guard<std::mutex> queue(queueLock_);
    writers_[k]->retired = true;
  }
  idleWake_.notify_all();
  collectorWake_.notify_all();
  return true;
}

bool CEventStore::CheckStillAtItsName(size_t k) {
  CEventStorePart& part = *parts_[k];
  {
    std::lock_guard<std::mutex> lock(part.Lock());
    if (!part.TakesWrites() || part.StillAtItsName()) return true;
  }
  StopWritesTo(k, part.Path() + " was deleted or replaced while in use: the events written to it are gone once the "
                  "service stops; it takes no more writes in this run, new events go to the other files");
  return false;
}

void CEventStore::WriterLoop(size_t k) {
  CrashGuardThreadEnter();
  Batch batch;
  std::unique_lock<std::mutex> queue(queueLock_);
  Writer& w = *writers_[k];
  while (true) {
    if (collector_ == static_cast<int>(k)) {
      // A file out of the rotation takes no more of the queue.
      if (!queue_.empty() && !w.retired) TakeChunks(&w, &batch);
      // A reader waits for an event of this group: nothing it needs is left
      // in the queue (the group took all of it, or is full).
      bool end =
          w.groupEvents >= kGroupEvents || w.held || w.retired || stopWriters_ || flushTarget_ > w.groupFirst;
      if (batch.chunks.empty() && !end) {
        // Nothing waits: the group ends at its age, or once no event has
        // come for kQuietMillis since the queue was last found empty.
        const Clock::time_point now = Clock::now();
        const Clock::time_point old = w.groupStart + std::chrono::milliseconds(kGroupMillis);
        const bool quietable = w.groupEvents >= kQuietGroupEvents;
        if (w.quietFrom != consumed_) {
          w.quietFrom = consumed_;
          w.quietUntil = now + std::chrono::milliseconds(kQuietMillis);
        }
        if (now < old && !(quietable && now >= w.quietUntil)) {
          collectorWake_.wait_until(queue, quietable ? std::min(old, w.quietUntil) : old);
          continue;
        }
        end = true;
      }
      if (end) {
        // The next group may begin at once, on another writer.
        collector_ = -1;
        if (!queue_.empty()) idleWake_.notify_one();
      }
      queue.unlock();
      if (!batch.chunks.empty()) InsertBatch(k, &batch);
      if (end) FinishGroup(k);
      queue.lock();
      for (std::unique_ptr<Chunk>& c : batch.chunks) spare_.push_back(std::move(c));
      batch.chunks.clear();
      continue;
    }
    if (stopWriters_) break;
    if (w.retired) {
      RetireWriterLocked();
      break;
    }
    if (collector_ < 0 && !queue_.empty() && w.held) {
      // Woken in place of a writer that may begin the group: one of them is
      // told instead.
      idleWake_.notify_one();
    } else if (collector_ < 0 && !queue_.empty()) {
      collector_ = static_cast<int>(k);
      w.groupOpen = true;
      w.group = nextGroup_++;
      w.groupFirst = taken_;
      w.groupEvents = 0;
      w.groupStart = Clock::now();
      w.quietFrom = -1;
      continue;
    }
    if (queue_.empty()) ReleaseSpareChunksLocked();
    idleWake_.wait(queue);
  }
  queue.unlock();
  CrashGuardThreadExit();
}

void CEventStore::RetireWriterLocked() {
  --writersRunning_;
  roomWake_.notify_all();
  idleWake_.notify_one();
  if (writersRunning_ > 0 || queue_.empty()) return;
  // The last writer: what waits in the queue has no file to go to.
  int64_t lost = 0;
  while (!queue_.empty()) {
    lost += static_cast<int64_t>(queue_.front()->count);
    queuedBytes_ -= queue_.front()->bytes;
    queue_.front()->count = 0;
    queue_.front()->bytes = 0;
    spare_.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
  queuedEvents_ = 0;
  taken_ += lost;
  done_ += lost;
  doneWake_.notify_all();
  std::lock_guard<std::mutex> stats(statsLock_);
  lost_ += lost;
  writesFailing_ = true;
  LogFailureLocked("[eventstore] no event file takes writes: " + std::to_string(lost) + " queued event(s) lost", lost,
                   SQLITE_READONLY);
}

void CEventStore::TakeChunks(Writer* w, Batch* batch) {
  size_t events = 0;
  size_t bytes = 0;
  while (!queue_.empty() && w->groupEvents + static_cast<int64_t>(events) < kGroupEvents) {
    std::unique_ptr<Chunk>& head = queue_.front();
    events += head->count;
    bytes += head->bytes;
    batch->chunks.push_back(std::move(head));
    queue_.pop_front();
  }
  batch->firstEid = firstEid_ + taken_;
  taken_ += static_cast<int64_t>(events);
  w->groupEvents += static_cast<int64_t>(events);
  queuedEvents_ -= events;
  queuedBytes_ -= bytes;
  if (roomWaiters_ > 0) roomWake_.notify_all();
}

void CEventStore::InsertBatch(size_t k, Batch* batch) {
  // The batch goes in by time, equal times in the order consumed, and takes
  // its ids in that order. Every index ends in ts_unix, so the rows of
  // several senders, each a little behind or ahead of the others, then land
  // at the right end of each index rather than each one searched for from
  // the root; every read orders by (ts_unix, eid), so it answers as it would
  // for the order consumed.
  batch->rows.clear();
  for (const std::unique_ptr<Chunk>& c : batch->chunks)
    for (size_t i = 0; i < c->count; ++i) batch->rows.push_back(&c->slots[i]);
  std::vector<const TelemetryEvent*>& rows = batch->rows;
  if (!std::is_sorted(rows.begin(), rows.end(),
                      [](const TelemetryEvent* a, const TelemetryEvent* b) { return a->ts_unix < b->ts_unix; }))
    std::stable_sort(rows.begin(), rows.end(),
                     [](const TelemetryEvent* a, const TelemetryEvent* b) { return a->ts_unix < b->ts_unix; });
  batch->eids.resize(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) batch->eids[i] = batch->firstEid + static_cast<int64_t>(i);
  CEventStorePart::Outcome out;
  {
    CEventStorePart& part = *parts_[k];
    std::lock_guard<std::mutex> lock(part.Lock());
    part.InsertGroupRows(rows.data(), batch->eids.data(), static_cast<int>(rows.size()), &out);
  }
  NoteOutcome(k, out.stored, out.lost, out.failure, out.code);
  for (const std::unique_ptr<Chunk>& c : batch->chunks) {
    for (size_t i = 0; i < c->count; ++i) TrimEvent(&c->slots[i]);
    c->count = 0;
    c->bytes = 0;
  }
}

void CEventStore::FinishGroup(size_t k) {
  Writer& w = *writers_[k];
  {
    std::unique_lock<std::mutex> queue(queueLock_);
    const int64_t group = w.group;
    turnWake_.wait(queue, [&] { return committedGroups_ == group; });
  }
  CEventStorePart::Outcome out;
  {
    CEventStorePart& part = *parts_[k];
    std::lock_guard<std::mutex> lock(part.Lock());
    part.CommitGroup(&out);
  }
  NoteOutcome(k, out.stored, out.lost, out.failure, out.code);
  CheckStillAtItsName(k);
  {
    std::lock_guard<std::mutex> queue(queueLock_);
    ++committedGroups_;
    done_ += w.groupEvents;
    w.groupEvents = 0;
    w.groupOpen = false;
  }
  turnWake_.notify_all();
  doneWake_.notify_all();
}

void CEventStore::ReleaseSpareChunksLocked() {
  const size_t kept = static_cast<size_t>(kQueueKeptEvents) / kChunkEvents;
  if (spare_.size() > kept) spare_.resize(kept);
}

bool CEventStore::QueueFull() const {
  return queuedEvents_ >= static_cast<size_t>(kQueueEvents) || queuedBytes_ >= kQueueBytes;
}

int CEventStore::Consume(const TelemetryEvent& e) {
  if (HistoryWritesPaused()) {
    std::lock_guard<std::mutex> stats(statsLock_);
    if (dropped_ == 0) LogPrintf("[events] disk guard active: dropping history writes\n");
    ++dropped_;
    const int64_t now = static_cast<int64_t>(time(nullptr));
    if (losses_.dropped == 0) losses_.firstDropped = now;
    if (droppedSinceLine_ == 0) pauseFirst_ = now;
    ++losses_.dropped;
    losses_.lastDropped = now;
    ++droppedSinceLine_;
    droppedUnsaid_ = true;
    return 0;
  }
  if (droppedUnsaid_.load(std::memory_order_relaxed)) LogPauseEnded();
  {
    std::unique_lock<std::mutex> queue(queueLock_);
    if (QueueFull()) {
      // Full: wait until a writer takes some (they always do while they
      // run), or the store closes or writes start failing.
      ++roomWaiters_;
      roomWake_.wait(queue, [&] { return !QueueFull() || !accepting_ || writersRunning_ == 0 || writesFailing_; });
      --roomWaiters_;
    }
    if (!accepting_) return -1;
    if (writersRunning_ > 0 && !writesFailing_ && !QueueFull()) {
      if (queue_.empty() || queue_.back()->count >= kChunkEvents) {
        if (spare_.empty()) {
          queue_.push_back(std::make_unique<Chunk>());
          queue_.back()->slots.reserve(kChunkEvents);
        } else {
          queue_.push_back(std::move(spare_.back()));
          spare_.pop_back();
        }
      }
      Chunk& c = *queue_.back();
      if (c.count < c.slots.size())
        c.slots[c.count] = e;
      else
        c.slots.push_back(e);
      ++c.count;
      const size_t bytes = TextBytes(e);
      c.bytes += bytes;
      queuedBytes_ += bytes;
      ++consumed_;
      if (++queuedEvents_ == 1) {
        if (collector_ >= 0)
          collectorWake_.notify_all();
        else
          idleWake_.notify_one();
      }
      return 0;
    }
  }
  return WriteAlone(e);
}

int CEventStore::WriteAlone(const TelemetryEvent& e) {
  std::unique_lock<std::mutex> alone(aloneLock_);
  int64_t eid = 0;
  while (true) {
    Settle();
    std::lock_guard<std::mutex> queue(queueLock_);
    if (!accepting_) return -1;
    if (writersRunning_ > 0 && !writesFailing_) {
      // Writes work again: the event waits in the queue as any other.
      alone.unlock();
      break;
    }
    // Nothing may be waiting or in a group: the event then takes the next id
    // and the events done stay the first ones consumed.
    if (!queue_.empty() || done_ != consumed_) continue;
    eid = firstEid_ + taken_;
    ++taken_;
    ++consumed_;
    break;
  }
  if (eid == 0) return Consume(e);
  int rc = -1;
  // The first file that takes writes; one that refuses the write as a file
  // that takes none leaves the rotation and the next is tried.
  for (size_t k = 0; k < parts_.size() && rc != 0; ++k) {
    CEventStorePart& part = *parts_[k];
    std::string failure;
    int code = 0;
    {
      std::lock_guard<std::mutex> lock(part.Lock());
      if (!part.TakesWrites()) continue;
      rc = part.InsertAlone(e, eid, &failure, &code);
    }
    if (rc == 0) {
      NoteOutcome(k, 1, 0, "", 0);
      std::lock_guard<std::mutex> stats(statsLock_);
      if (writesFailing_.exchange(false)) LogResumedLocked();
    } else if (FileTakesNoWrites(code)) {
      StopWritesTo(k, FailureText(failure) + "; the file takes no more writes in this run, its events are still "
                      "read, new events go to the other files");
    } else {
      // Answered -1, so not taken: not counted in LostInFailedCommits, but
      // a line not stored all the same.
      std::lock_guard<std::mutex> stats(statsLock_);
      LogFailureLocked(failure, 1, code);
      break;
    }
  }
  bool anyTakesWrites = false;
  for (const std::unique_ptr<CEventStorePart>& part : parts_) anyTakesWrites = anyTakesWrites || part->TakesWrites();
  if (rc != 0 && !anyTakesWrites) {
    std::lock_guard<std::mutex> stats(statsLock_);
    ++refused_;
    LogFailureLocked("[eventstore] no event file takes writes: a received event was not stored", 1, SQLITE_READONLY);
  }
  {
    std::lock_guard<std::mutex> queue(queueLock_);
    ++done_;
  }
  doneWake_.notify_all();
  return rc;
}

int CEventStore::Control(int32_t code) {
  if (code != kTelemetryControlFlush) return 0;
  bool failed = false;
  return Settle(&failed) >= 0 && failed ? -1 : 0;
}

int64_t CEventStore::Dropped() {
  std::lock_guard<std::mutex> stats(statsLock_);
  return dropped_;
}

int64_t CEventStore::LostInFailedCommits() {
  std::lock_guard<std::mutex> stats(statsLock_);
  return lost_;
}
