// Journey steps and cookies.
#include "protocols/http/apps/journey.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "protocols/http/apps/web_app_collectors.h"
#include "protocols/http/http_response_parse.h"

namespace {

bool HasControlByte(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// The reason the step's tokens do not make a step, or empty.
std::string ParseStep(const std::vector<std::string>& tokens, JourneyStep* step) {
  if (tokens.empty()) return "empty step";
  size_t i = 0;
  if (tokens[0] == "GET" || tokens[0] == "POST") step->method = tokens[i++];
  // A path must stand in the request line as it is.
  if (i >= tokens.size() || tokens[i].empty() || tokens[i][0] != '/' || !RequestTextSafe(tokens[i]))
    return "expected a /path";
  step->path = tokens[i++];
  while (i < tokens.size()) {
    const std::string& key = tokens[i++];
    if (key == "body") {
      if (i >= tokens.size()) return "body needs a value";
      step->body = tokens[i++];
    } else if (key == "expect") {
      if (i >= tokens.size()) return "expect needs a status code";
      const std::string& v = tokens[i++];
      size_t k = 0;
      while (k < v.size() && std::isspace(static_cast<unsigned char>(v[k]))) ++k;
      if (k < v.size() && (v[k] == '+' || v[k] == '-')) ++k;
      if (k >= v.size() || !std::isdigit(static_cast<unsigned char>(v[k]))) return "expect wants 100..599";
      long code = std::strtol(v.c_str(), nullptr, 10);
      if (code < 100 || code > 599) return "expect wants 100..599";
      step->expect = static_cast<int>(code);
    } else if (key == "match") {
      if (i >= tokens.size()) return "match needs text";
      step->match = tokens[i++];
    } else {
      return "unknown token";
    }
  }
  return std::string();
}

}  // namespace

void SplitStepTokens(const std::string& step, std::vector<std::string>* tokens) {
  tokens->clear();
  size_t i = 0, n = step.size();
  while (i < n) {
    if (step[i] == ' ' || step[i] == '\t') {
      ++i;
      continue;
    }
    if (step[i] == '"') {
      size_t close = step.find('"', i + 1);
      if (close == std::string::npos) {
        tokens->push_back(step.substr(i + 1));
        return;
      }
      tokens->push_back(step.substr(i + 1, close - i - 1));
      i = close + 1;
      continue;
    }
    size_t end = step.find_first_of(" \t", i);
    if (end == std::string::npos) end = n;
    tokens->push_back(step.substr(i, end - i));
    i = end;
  }
}

bool ParseJourneySteps(const std::string& text, std::vector<JourneyStep>* steps, std::string* error) {
  steps->clear();
  error->clear();
  if (text.empty()) {
    *error = "no steps";
    return false;
  }
  size_t start = 0;
  int number = 1;
  std::vector<std::string> tokens;
  for (;;) {
    size_t bar = text.find('|', start);
    std::string piece = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    SplitStepTokens(piece, &tokens);
    JourneyStep step;
    std::string reason = ParseStep(tokens, &step);
    if (!reason.empty()) {
      char buf[128];
      std::snprintf(buf, sizeof buf, "step %d: %s", number, reason.c_str());
      *error = buf;
      steps->clear();
      return false;
    }
    steps->push_back(std::move(step));
    if (bar == std::string::npos) break;
    start = bar + 1;
    ++number;
  }
  return true;
}

void ApplySetCookies(const std::string& response, CookieJar* jar) {
  int end = HttpHeaderEnd(response.data(), static_cast<int>(response.size()));
  const size_t head = end < 0 ? response.size() : static_cast<size_t>(end);
  size_t start = 0;
  while (start < head) {
    size_t lf = response.find('\n', start);
    if (lf == std::string::npos || lf > head) lf = head;
    const size_t len = lf - start;
    if (len > 11) {
      static const char kName[] = "set-cookie:";
      bool same = true;
      for (size_t k = 0; k < 11 && same; ++k)
        same = std::tolower(static_cast<unsigned char>(response[start + k])) == kName[k];
      if (same) {
        std::string v = response.substr(start + 11, len - 11);
        size_t b = v.find_first_not_of(" \t");
        if (b != std::string::npos) {
          v = v.substr(b);
          size_t semi = v.find(';');
          if (semi != std::string::npos) v.resize(semi);
          while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) v.pop_back();
          size_t eq = v.find('=');
          if (eq != std::string::npos && eq > 0) {
            std::string name = v.substr(0, eq), value = v.substr(eq + 1);
            // Cookies go back in a header line: never one holding a line break.
            if (!HasControlByte(name) && !HasControlByte(value)) (*jar)[name] = value;
          }
        }
      }
    }
    start = lf + 1;
  }
}

std::string CookieHeaderLine(const CookieJar& jar) {
  if (jar.empty()) return std::string();
  std::string line = "Cookie: ";
  bool first = true;
  for (const auto& [name, value] : jar) {
    if (!first) line += "; ";
    first = false;
    line += name + "=" + value;
  }
  return line;
}
