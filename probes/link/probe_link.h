// IProbeLink: one framed connection between a probe and the central, and
// CProbeLinkMTLS, its mutually authenticated TLS 1.2 form over TCP. Opening
// a link is ConnectProbeLink's (probe side) or ProbeTlsListener's (central
// side) job; this is the framed send and receive over an open one. A link
// belongs to one thread at a time and takes no lock.
#pragma once

#include <cstddef>
#include <cstdint>

class CStringBuffer;
typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

class IProbeLink {
 public:
  // 0 when the whole frame was written; 1 when nothing was sent (link not
  // open, negative length, out of memory, payload above 16 MiB) or the write
  // failed (the link is then closed).
  virtual int Send(const void* payload, int length) = 0;
  // 0 with one payload in *out (replacing its contents), -1 when the time-out
  // passed with no frame, 1 when the link is down. A negative time-out waits
  // without limit; the time-out applies to each wait for more bytes.
  virtual int Receive(CStringBuffer* out, int timeoutMs) = 0;
  virtual int IsOpen() = 0;
  virtual int TransportKind() = 0;
  virtual ~IProbeLink() = default;
};

class CProbeLinkMTLS : public IProbeLink {
 public:
  // Takes ownership of the session, the socket and (probe side) the context.
  CProbeLinkMTLS(SSL* ssl, int sock, SSL_CTX* ownedContext);
  ~CProbeLinkMTLS() override;
  CProbeLinkMTLS(const CProbeLinkMTLS&) = delete;
  CProbeLinkMTLS& operator=(const CProbeLinkMTLS&) = delete;

  int Send(const void* payload, int length) override;
  int Receive(CStringBuffer* out, int timeoutMs) override;
  int IsOpen() override { return open_ ? 1 : 0; }
  int TransportKind() override { return 1; }

  // The receive buffer's capacity in bytes (it gives memory back after a
  // large frame).
  size_t ReceiveCapacity() const { return capacity_; }
  // How long Send waits for a peer that takes no bytes before it closes the
  // link (30 s; tests shorten it).
  void SetSendStallMs(int ms) { sendStallMs_ = ms; }

 private:
  int Drop();
  bool Append(const uint8_t* bytes, size_t n);

  SSL* ssl_ = nullptr;
  int sock_ = -1;
  SSL_CTX* context_ = nullptr;
  bool open_ = true;
  uint8_t* buffer_ = nullptr;
  size_t used_ = 0;
  size_t capacity_ = 0;
  size_t offset_ = 0;
  bool outOfMemory_ = false;
  int sendStallMs_ = 30000;
};
