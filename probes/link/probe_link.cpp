// Framed send and receive over one TLS connection (see probe_link.h).
#include "probes/link/probe_link.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "probes/link/probe_frame.h"
#include "service/buffer/string_buffer.h"
#include "service/log/log.h"

namespace {

constexpr size_t kReadChunk = 8192;
constexpr size_t kLargeFrame = 1u << 20;
constexpr size_t kShrunkCapacity = 65536;
// 1 when the socket became ready for what the TLS layer wants (e), 0 when
// the wait ran out, -1 on a wait error.
int WaitFor(int sock, int e, int ms) {
  pollfd p{sock, static_cast<short>(e == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
  int rc;
  do {
    rc = poll(&p, 1, ms);
  } while (rc < 0 && errno == EINTR);
  return rc > 0 ? 1 : rc;
}

}  // namespace

CProbeLinkMTLS::CProbeLinkMTLS(SSL* ssl, int sock, SSL_CTX* ownedContext)
    : ssl_(ssl), sock_(sock), context_(ownedContext) {
  // Non-blocking after the handshake: a peer that sends half a TLS record
  // and stalls ends in Receive's time-out, not in a read that never returns.
  int flags = sock_ >= 0 ? fcntl(sock_, F_GETFL) : -1;
  if (flags >= 0) fcntl(sock_, F_SETFL, flags | O_NONBLOCK);
  // Each frame is one TLS record written whole: holding back a small one
  // (an acknowledgement) for the peer's delayed ACK would cost 40 ms a batch.
  int one = 1;
  if (sock_ >= 0) setsockopt(sock_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

CProbeLinkMTLS::~CProbeLinkMTLS() {
  if (ssl_) {
    // One close-notify attempt; a peer that is gone does not hold us.
    SSL_shutdown(ssl_);
    SSL_free(ssl_);
  }
  if (sock_ >= 0) close(sock_);
  if (context_) SSL_CTX_free(context_);
  free(buffer_);
  ERR_clear_error();
}

int CProbeLinkMTLS::Send(const void* payload, int length) {
  if (!open_ || !ssl_ || length < 0 || (length > 0 && !payload)) return 1;
  if (static_cast<uint32_t>(length) > kProbeFrameMaxPayload) {
    LogPrintf("[mtls] envelope of %d bytes is above the 16 MiB frame limit - not sent", length);
    return 1;
  }
  size_t total = kProbeFrameHeaderBytes + static_cast<size_t>(length);
  uint8_t* frame = static_cast<uint8_t*>(malloc(total));
  if (!frame) {
    LogPrintf("[mtls] out of memory framing a %d-byte envelope - not sent", length);
    return 1;
  }
  ProbeFrameHeader(static_cast<uint32_t>(length), frame);
  if (length > 0) memcpy(frame + kProbeFrameHeaderBytes, payload, static_cast<size_t>(length));
  size_t done = 0;
  int rc = 0;
  while (done < total) {
    size_t written = 0;
    int ok = SSL_write_ex(ssl_, frame + done, total - done, &written);
    if (ok == 1) {
      done += written;
      continue;
    }
    int e = SSL_get_error(ssl_, 0);
    if ((e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) && WaitFor(sock_, e, sendStallMs_) == 1) continue;
    open_ = false;
    rc = 1;
    break;
  }
  free(frame);
  ERR_clear_error();
  return rc;
}

int CProbeLinkMTLS::Drop() {
  if (outOfMemory_) LogPrintf("[mtls] out of memory reading a frame - link dropped");
  open_ = false;
  return 1;
}

bool CProbeLinkMTLS::Append(const uint8_t* bytes, size_t n) {
  size_t needed = used_ + n;
  if (needed > capacity_) {
    size_t target = needed + 65536;
    uint32_t announced = 0;
    if (ProbeFrameSplit(buffer_ + offset_, used_ - offset_, &announced) == kProbeFrameNeedMore &&
        used_ - offset_ >= kProbeFrameHeaderBytes) {
      size_t frame = offset_ + kProbeFrameHeaderBytes + announced;
      if (frame > capacity_) target = frame;
    }
    size_t grown = capacity_ * 2 < target ? capacity_ * 2 : target;
    if (grown < needed) grown = needed;
    uint8_t* block = static_cast<uint8_t*>(realloc(buffer_, grown));
    if (!block) return false;
    buffer_ = block;
    capacity_ = grown;
  }
  memcpy(buffer_ + used_, bytes, n);
  used_ = needed;
  return true;
}

int CProbeLinkMTLS::Receive(CStringBuffer* out, int timeoutMs) {
  if (!out || !ssl_) return 1;
  if (!open_) return 1;
  int waitFor = SSL_ERROR_WANT_READ;
  for (;;) {
    if (outOfMemory_) return Drop();
    uint32_t length = 0;
    ProbeFrameScan scan = ProbeFrameSplit(buffer_ + offset_, used_ - offset_, &length);
    if (scan == kProbeFrameBad) return Drop();
    if (scan == kProbeFrameWhole) {
      out->Assign(buffer_ + offset_ + kProbeFrameHeaderBytes, static_cast<int32_t>(length));
      if (length > 0 && out->Failed()) {
        outOfMemory_ = true;
        return Drop();
      }
      offset_ += kProbeFrameHeaderBytes + length;
      if (offset_ == used_) {
        offset_ = used_ = 0;
        // One large frame (a plan push) would otherwise keep its buffer for
        // the session's life.
        if (length + kProbeFrameHeaderBytes > kLargeFrame && capacity_ > kShrunkCapacity) {
          uint8_t* block = static_cast<uint8_t*>(realloc(buffer_, kShrunkCapacity));
          if (block) {
            buffer_ = block;
            capacity_ = kShrunkCapacity;
          }
        }
      }
      return 0;
    }
    if (offset_ > 0) {
      memmove(buffer_, buffer_ + offset_, used_ - offset_);
      used_ -= offset_;
      offset_ = 0;
    }
    if (SSL_pending(ssl_) == 0) {
      int rc = WaitFor(sock_, waitFor, timeoutMs < 0 ? -1 : timeoutMs);
      if (rc == 0) return -1;
      if (rc < 0) {
        open_ = false;
        return 1;
      }
    }
    uint8_t chunk[kReadChunk];
    size_t got = 0;
    if (SSL_read_ex(ssl_, chunk, sizeof chunk, &got) != 1) {
      int e = SSL_get_error(ssl_, 0);
      ERR_clear_error();
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        waitFor = e;
        continue;
      }
      open_ = false;
      return 1;
    }
    waitFor = SSL_ERROR_WANT_READ;
    if (!Append(chunk, got)) {
      LogPrintf("[mtls] out of memory buffering %d received bytes - link dropped", static_cast<int>(got));
      outOfMemory_ = true;
      return Drop();
    }
  }
}
