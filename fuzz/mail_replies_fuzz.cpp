// Feeds arbitrary bytes to the mail checks' readers of what servers send:
// the line framing (blocks of up to 1,024 bytes, some repeated so that the
// 262,144-byte bound is crossed), SMTP replies with continuation lines and
// the AUTH mechanisms of EHLO answers, IMAP responses up to their tagged
// status with literals, the numbers of SEARCH answers and the subjects of
// fetched probes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "collectors/net/mail/mail_io.h"
#include "collectors/net/mail/mail_replies.h"

namespace {

// The transport with the fuzz bytes as what the server sent: blocks cut at
// the sizes the input's first bytes give, framed as the socket frames them.
class CBytesIo : public nv_mail_io {
 public:
  CBytesIo(const uint8_t* data, size_t size, int repeat) : data_(data), size_(size), repeat_(repeat) {}
  bool SendLine(const std::string&) override { return true; }
  bool StartTls(const std::string&) override {
    buffer_.Clear();
    return true;
  }
  bool ReadLine(std::string* line) override {
    line->clear();
    while (!buffer_.TakeLine(line)) {
      if (size_ == 0) return false;
      if (at_ >= size_) {
        if (--repeat_ <= 0) return false;
        at_ = 0;
      }
      const size_t n = std::min<size_t>({size_ - at_, kMailReadBlock, static_cast<size_t>(data_[at_]) * 4 + 1});
      if (!buffer_.Append(reinterpret_cast<const char*>(data_ + at_), n)) return false;
      at_ += n;
    }
    if (line->find('\n') != std::string::npos || line->size() > kMailMaxLine) __builtin_trap();
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  int repeat_;
  CMailLineBuffer buffer_;
};

void CheckShown(const std::string& reason) {
  if (reason.size() > 80) __builtin_trap();
  for (char c : reason)
    if (c < 0x20 || c >= 0x7F) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte: which reader, and whether the bytes come round again.
  const uint8_t mode = data[0];
  const int repeat = (mode & 0x80) ? 400 : 1;
  CBytesIo io(data + 1, size - 1, repeat);
  std::string reason;
  switch (mode % 3) {
    case 0: {
      std::vector<std::string> mechanisms;
      while (SmtpExpectReply(&io, '2', &reason, "EHLO", &mechanisms)) {
        if (mechanisms.size() > kSmtpMaxMechanisms) __builtin_trap();
        for (const std::string& m : mechanisms)
          if (m.empty() || m.size() > 40 || m.find(' ') != std::string::npos) __builtin_trap();
      }
      CheckShown(reason);
      break;
    }
    case 1: {
      std::vector<std::string> untagged;
      ImapReadTagged(&io, "a007", &untagged, &reason, "FETCH");
      CheckShown(reason);
      for (const std::string& response : untagged) {
        std::vector<uint32_t> numbers;
        ImapSearchNumbers(response, &numbers);
        for (uint32_t n : numbers)
          if (n == 0) __builtin_trap();
        ImapFetchedProbeUid(response);
        ImapFetchedArrival(response);
      }
      break;
    }
    default: {
      const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
      std::vector<uint32_t> numbers;
      ImapSearchNumbers(text, &numbers);
      ImapFetchedProbeUid(text);
      ImapFetchedArrival(text);
      IsMailProbeSubject(text);
      if (MailShownLine(text).size() > 60) __builtin_trap();
      break;
    }
  }
  return 0;
}
