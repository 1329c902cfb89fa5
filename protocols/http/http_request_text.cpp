// Request texts of the HTTP client.
#include "protocols/http/http_request_text.h"

#include <arpa/inet.h>

#include <cctype>

namespace {

// The Host field's value: an IPv6 literal goes between brackets, as in a URL.
std::string HostField(const std::string& host) {
  in6_addr a6;
  if (inet_pton(AF_INET6, host.c_str(), &a6) == 1) return "[" + host + "]";
  return host;
}

// True when one of the CR LF separated lines is a Content-Type field.
bool HasContentType(const std::string& lines) {
  static const char kField[] = "content-type:";
  size_t start = 0;
  while (start <= lines.size()) {
    size_t end = lines.find("\r\n", start);
    if (end == std::string::npos) end = lines.size();
    size_t n = sizeof kField - 1;
    if (end - start >= n) {
      bool same = true;
      for (size_t i = 0; i < n && same; ++i)
        same = std::tolower(static_cast<unsigned char>(lines[start + i])) == kField[i];
      if (same) return true;
    }
    start = end + 2;
  }
  return false;
}

}  // namespace

void BuildHttpRequestText(const std::string& method, const std::string& host, const std::string& path,
                          const std::string& body, const std::string& extraHeaderLines, std::string* out) {
  std::string r = method + " " + path + " HTTP/1.1\r\nHost: " + HostField(host) + "\r\n";
  if (!extraHeaderLines.empty()) r += extraHeaderLines + "\r\n";
  if (!body.empty()) {
    if (!HasContentType(extraHeaderLines)) r += "Content-Type: application/x-www-form-urlencoded\r\n";
    r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  r += "Connection: close\r\n\r\n";
  r += body;
  *out = std::move(r);
}

void BuildHttpGetRequest(const std::string& host, const std::string& path, std::string* out,
                         const std::string& extraHeaderLines) {
  std::string r = "GET " + (path.empty() ? std::string("/") : path) + " HTTP/1.1\r\nHost: " + HostField(host) +
                  "\r\nUser-Agent: Norvane/1.0\r\nAccept: */*\r\n";
  if (!extraHeaderLines.empty()) r += extraHeaderLines + "\r\n";
  r += "Connection: close\r\n\r\n";
  *out = std::move(r);
}
