// Fuzz target: a notification mail composed from texts an event's sender
// controls (subject and body in any bytes, split at the first NUL). Nothing
// may crash; the header block keeps one header per line (no CR or LF of the
// input in it), and no line passes the SMTP limit of 998 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "alerts/delivery/mail_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t a = input.find('\0');
  nv_mail_message_t m;
  m.from = "norvane@localhost";
  m.to = {"ops@example.test", "pager@example.test"};
  m.subject = input.substr(0, a);
  m.body = a == std::string::npos ? std::string() : input.substr(a + 1);
  m.date = 1718270000;
  const std::string data2 = RenderMessageData(m);
  const size_t end = data2.find("\r\n\r\n");
  if (end == std::string::npos) abort();
  const std::string head = data2.substr(0, end + 2);
  // Every header line ends in CRLF; a continuation line starts with a blank.
  for (size_t at = 0; at < head.size();) {
    const size_t eol = head.find("\r\n", at);
    if (eol == std::string::npos) abort();
    const std::string line = head.substr(at, eol - at);
    if (line.find_first_of("\r\n") != std::string::npos) abort();
    if (at > 0 && line[0] != ' ' && line.find(": ") == std::string::npos) abort();
    at = eol + 2;
  }
  size_t run = 0;
  for (char c : data2) {
    run = (c == '\r' || c == '\n') ? 0 : run + 1;
    if (run > 998) abort();
  }
  return 0;
}
