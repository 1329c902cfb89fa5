// Status line, header block, header values and chunked bodies of raw
// HTTP/1.x responses.
#include "protocols/http/http_response_parse.h"

#include <cctype>
#include <cstring>

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int HttpHeaderEnd(const char* data, int length) {
  if (!data || length < 4) return -1;
  for (int i = 0; i + 4 <= length; ++i)
    if (data[i] == '\r' && data[i + 1] == '\n' && data[i + 2] == '\r' && data[i + 3] == '\n') return i + 4;
  return -1;
}

int HttpStatusCode(const char* data, int length) {
  if (!data || length < 12 || std::memcmp(data, "HTTP/", 5) != 0) return -1;
  int i = 0;
  while (i < length && data[i] != ' ') ++i;
  while (i < length && data[i] == ' ') ++i;
  if (i + 3 > length) return -1;
  int code = 0;
  for (int k = 0; k < 3; ++k) {
    char c = data[i + k];
    if (c < '0' || c > '9') return -1;
    code = code * 10 + (c - '0');
  }
  return code;
}

bool ResponseHeaderValue(const std::string& response, const std::string& name, std::string* value) {
  int end = HttpHeaderEnd(response.data(), static_cast<int>(response.size()));
  size_t blockLen = end < 0 ? response.size() : static_cast<size_t>(end);
  std::string wanted = Lower(name + ":");
  size_t start = 0;
  while (start < blockLen) {
    size_t stop = response.find("\r\n", start);
    if (stop == std::string::npos || stop > blockLen) stop = blockLen;
    std::string line = response.substr(start, stop - start);
    if (line.size() >= wanted.size() && Lower(line.substr(0, wanted.size())) == wanted) {
      size_t v = wanted.size();
      while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
      if (value) *value = line.substr(v);
      return v < line.size();
    }
    start = stop + 2;
  }
  return false;
}

bool DecodeChunkedBody(const char* data, size_t length, std::string* out) {
  out->clear();
  size_t pos = 0;
  for (;;) {
    // chunk-size [; extensions] CR LF
    size_t size = 0;
    size_t digits = 0;
    while (pos < length && HexDigit(data[pos]) >= 0) {
      if (size > (static_cast<size_t>(1) << 40)) return false;
      size = size * 16 + static_cast<size_t>(HexDigit(data[pos]));
      ++pos;
      ++digits;
    }
    if (digits == 0) return false;
    while (pos < length && data[pos] != '\n') ++pos;
    if (pos >= length) return false;
    ++pos;
    if (size == 0) return true;
    if (size > length - pos) {
      out->append(data + pos, length - pos);
      return false;
    }
    out->append(data + pos, size);
    pos += size;
    if (pos + 2 > length || data[pos] != '\r' || data[pos + 1] != '\n') return false;
    pos += 2;
  }
}

std::string HttpBodyText(const std::string& response) {
  int end = HttpHeaderEnd(response.data(), static_cast<int>(response.size()));
  if (end < 0) return response;
  std::string coding;
  if (ResponseHeaderValue(response.substr(0, static_cast<size_t>(end)), "transfer-encoding", &coding) &&
      Lower(coding).find("chunked") != std::string::npos) {
    std::string body;
    DecodeChunkedBody(response.data() + end, response.size() - static_cast<size_t>(end), &body);
    return body;
  }
  return response.substr(static_cast<size_t>(end));
}
