// The flow listeners' thread: socket, gate, decoder, flow store.
#include "flows/listeners/flow_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "flows/flow_store.h"
#include "flows/gate/flow_gate.h"
#include "platform/process/thread_priority.h"
#include "service/log/log.h"
#include "service/net/socket_helpers.h"
#include "telemetry/listeners/listener_socket.h"

namespace {

std::string ErrorText(int error) {
  char buf[256] = {0};
  // the GNU form: the text may live elsewhere than buf
  const char* text = strerror_r(error, buf, sizeof buf);
  std::string out = text ? text : "";
  while (!out.empty() && (out.back() == ' ' || out.back() == '\r' || out.back() == '\n' || out.back() == '.'))
    out.pop_back();
  if (out.empty() || out.rfind("Unknown error", 0) == 0) out = "error " + std::to_string(error);
  return out;
}

}  // namespace

std::string BindFailureText(const std::string& address, int error) {
  return "bind failed on " + address + ": " + (error == EADDRNOTAVAIL ? "not an address of this host" : ErrorText(error));
}

void SetReceiverFlowStore(CFlowListener* receiver, FlowStore* store) {
  if (receiver) receiver->SetFlowStore(store);
}

CFlowListener::~CFlowListener() { Stop(); }

int CFlowListener::Start(ITelemetrySink*) {
  if (store_ == nullptr) return -1;
  int32_t expected = 0;
  if (!running_.compare_exchange_strong(expected, 1)) return 0;
  SocketsInitOnce();
  if (port_ > 0 && (sock_ = Open()) >= 0) {
    const std::string what = std::string("[") + Word() + "] listener";
    thread_ = std::thread(
        [this, what] { RunListenerThread(what.c_str(), [](void* self) { static_cast<CFlowListener*>(self)->ListenLoop(); }, this); });
  }
  return 0;
}

void CFlowListener::Stop() {
  if (running_.exchange(0) == 0) return;
  if (thread_.joinable()) thread_.join();
  store_->Flush(static_cast<int64_t>(time(nullptr)) + 61);
}

void CFlowListener::FlushIfDue(int64_t* lastFlush) {
  FlowGateNoticeTick();
  const int64_t now = time(nullptr);
  if (now - *lastFlush >= kIdleFlushSeconds || now < *lastFlush) {
    store_->Flush(now);
    *lastFlush = now;
  }
}

int CFlowListener::Open() {
  const char* word = Word();
  CListenerFd owner(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const int sock = owner.Get();
  if (sock < 0) {
    const int error = errno;
    printf("[%s] UDP socket failed\n", word);
    fflush(stdout);
    store_->SetListenerState(word, port_, false, "socket failed: " + ErrorText(error));
    return -1;
  }
  int granted = SetRecvBuffer(sock, kReceiveBufferBytes);
  if (setsockopt(sock, SOL_SOCKET, SO_RCVBUFFORCE, &kForcedReceiveBufferBytes, sizeof kForcedReceiveBufferBytes) == 0) {
    int size = 0;
    socklen_t length = sizeof size;
    if (getsockopt(sock, SOL_SOCKET, SO_RCVBUF, &size, &length) == 0) granted = size;
  }
  granted_ = granted;
  const timeval wait{0, kReceiveWaitMs * 1000};
  // without the time-out, a poll of 500 ms before each call does its work
  timed_ = setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) == 0;
  // No SO_REUSEADDR: another socket on the port would take datagrams too.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port_));
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  if (!bind_.empty() && inet_pton(AF_INET, bind_.c_str(), &sa.sin_addr) != 1) {
    const std::string detail = "bind failed on " + bind_ + ": not an IPv4 address";
    LogPrintf("[%s] UDP bind :%d failed: %s\n", word, port_, detail.c_str());
    store_->SetListenerState(word, port_, false, detail);
    return -1;
  }
  if (bind(sock, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    const int error = errno;
    printf("[%s] UDP bind :%d failed\n", word, port_);
    fflush(stdout);
    std::string detail;
    if (!bind_.empty()) {
      detail = BindFailureText(bind_, error);
      LogPrintf("[%s] UDP bind :%d failed: %s\n", word, port_, detail.c_str());
    }
    store_->SetListenerState(word, port_, false, detail);
    return -1;
  }
  if (!bind_.empty())
    LogPrintf("[%s] listening on UDP %d at %s (receive buffer %d bytes)\n", word, port_, bind_.c_str(), granted);
  else
    LogPrintf("[%s] listening on UDP %d (receive buffer %d bytes)\n", word, port_, granted);
  store_->SetListenerState(word, port_, true, "");
  return owner.Release();
}

void CFlowListener::ListenLoop() {
  const char* word = Word();
  // On a busy machine the listener must still drain its queue as fast as
  // exporters fill it: what it cannot take the kernel drops.
  RaiseThreadPriority(kPrioritySteps);
  const CListenerFd owner(sock_);
  const int sock = owner.Get();
  const bool timed = timed_;

  // Datagrams are taken up to kBatch a call: the call waits at most 500 ms
  // (the socket's receive time-out) for the first and takes the others
  // already queued, so a datagram costs no wait of its own on a busy
  // socket and one system call a wake on a quiet one.
  constexpr size_t kDatagramBytes = 65536;
  std::unique_ptr<uint8_t[]> buf(new uint8_t[kBatch * kDatagramBytes]);
  std::vector<mmsghdr> messages(kBatch);
  std::vector<iovec> vectors(kBatch);
  std::vector<sockaddr_in> senders(kBatch);
  std::vector<FlowRecord> records;
  int64_t lastFlush = time(nullptr);
  auto lastReceive = std::chrono::steady_clock::now();
  while (running_.load()) {
    for (unsigned i = 0; i < kBatch; ++i) {
      vectors[i] = {buf.get() + i * kDatagramBytes, kDatagramBytes};
      messages[i] = {};
      messages[i].msg_hdr.msg_name = &senders[i];
      messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    if (!timed) {
      pollfd p{sock, POLLIN, 0};
      if (poll(&p, 1, kReceiveWaitMs) <= 0) {
        FlushIfDue(&lastFlush);
        continue;
      }
    }
    const int got = recvmmsg(sock, messages.data(), kBatch, timed ? MSG_WAITFORONE : MSG_DONTWAIT, nullptr);
    if (got <= 0) {
      FlushIfDue(&lastFlush);
      continue;
    }
    // What the socket queue held of these, roughly: the kernel counts each
    // datagram's buffer, about a kilobyte beyond its bytes.
    double queued = 0;
    for (int i = 0; i < got; ++i) queued += messages[i].msg_len + 1024.0;
    for (int i = 0; i < got; ++i) {
      const uint8_t* datagram = buf.get() + static_cast<size_t>(i) * kDatagramBytes;
      const size_t n = messages[i].msg_len;
      // SenderText's form, without the C library's formatting
      const std::string sender =
          senders[i].sin_family == AF_INET ? Ipv4Text(reinterpret_cast<const uint8_t*>(&senders[i].sin_addr)) : "";
      int override = 0;
      const int decision = FlowGateCheck(sender.c_str(), &override);
      if (decision == 1) {
        const int64_t now = time(nullptr);
        records.clear();
        withoutTemplate_ = false;
        const int result = Decode(datagram, n, sender, now, &records, static_cast<uint32_t>(override));
        store_->NoteExporterDatagram(sender, word, static_cast<int>(n), static_cast<int>(records.size()), result, now,
                                     withoutTemplate_);
        if (!records.empty()) store_->AddRecords(records.data(), records.size(), 0);
        store_->Flush(now);
        lastFlush = now;
        continue;
      }
      // A sender not analysed (yet) still has its templates kept, so that
      // its first data set after an Enable is read.
      if (!sender.empty()) Learn(datagram, n, sender);
      if (decision == 0 && !sender.empty()) FlowGateNoteUnknownSender(sender, word);
      FlushIfDue(&lastFlush);
    }
    PauseForBatch(got, queued, &lastReceive);
  }
}

void CFlowListener::PauseForBatch(int got, double queued, std::chrono::steady_clock::time_point* lastReceive) {
  const auto now = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(now - *lastReceive).count();
  *lastReceive = now;
  if (got >= static_cast<int>(kBatch) || got <= 0 || !running_.load()) return;
  // A wake for every datagram or two costs more than the datagrams; so
  // when the queue was emptied the thread waits a moment, for the next
  // call to take a batch: about as long as the rest of a batch takes to
  // come at the rate the last one came, and no longer than the queue takes
  // to fill an eighth of the socket's buffer. At most a few milliseconds,
  // since a thread that sleeps on a busy machine may wait for the processor
  // when it wakes; long enough that a wake, whose cost is the same for one
  // datagram or many, takes tens of datagrams at a few hundred thousand
  // records a second.
  double pause = kBatchPauseSeconds;
  if (seconds > 0) {
    pause = std::min(pause, seconds * (kBatch - got) / got);
    pause = std::min(pause, granted_ / 8.0 / (queued / seconds));
  }
  if (pause < 50e-6) return;
  const timespec wait{0, static_cast<long>(pause * 1e9)};
  nanosleep(&wait, nullptr);
}
