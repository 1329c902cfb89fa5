// Language-model answer readers.
#include "protocols/http/apps/llm_texts.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

std::string QuotedKey(const std::string& key) { return "\"" + key + "\""; }

}  // namespace

bool JsonIntInObject(const std::string& text, const std::string& objectKey, const std::string& memberKey, int* out) {
  size_t from = 0, to = text.size();
  if (!objectKey.empty()) {
    size_t k = text.find(QuotedKey(objectKey));
    if (k == std::string::npos) return false;
    size_t open = text.find('{', k);
    if (open == std::string::npos) return false;
    int depth = 0;
    size_t close = std::string::npos;
    for (size_t i = open; i < text.size(); ++i) {
      if (text[i] == '{') ++depth;
      if (text[i] == '}' && --depth == 0) {
        close = i;
        break;
      }
    }
    from = open;
    to = close == std::string::npos ? open + 1 : close + 1;
  }
  const std::string member = QuotedKey(memberKey);
  size_t m = text.find(member, from);
  if (m == std::string::npos || m + member.size() > to) return false;
  size_t colon = text.find(':', m + member.size());
  if (colon == std::string::npos || colon >= to) return false;
  size_t v = colon + 1;
  while (v < text.size() && (text[v] == ' ' || text[v] == '\t')) ++v;
  if (v >= text.size()) return false;
  const char* p = text.c_str() + v;
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(p, &end, 10);
  if (end == p) return false;
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  *out = static_cast<int>(value);
  return true;
}

bool JsonArrayNonEmpty(const std::string& text, const std::string& key) {
  size_t k = text.find(QuotedKey(key));
  if (k == std::string::npos) return false;
  size_t open = text.find('[', k);
  if (open == std::string::npos) return false;
  size_t i = text.find_first_not_of(" \t\r\n", open + 1);
  return i != std::string::npos && text[i] != ']';
}

bool LlmAnswerPresent(int dialect, const std::string& body) {
  return JsonArrayNonEmpty(body, dialect == 1 ? "content" : dialect == 2 ? "candidates" : "choices");
}

bool LlmUsageTokens(int dialect, const std::string& body, const std::string& metric, int* out) {
  const std::string usage = dialect == 2 ? "usageMetadata" : "usage";
  const char* member = nullptr;
  if (metric == "prompt_tokens")
    member = dialect == 1 ? "input_tokens" : dialect == 2 ? "promptTokenCount" : "prompt_tokens";
  if (metric == "completion_tokens")
    member = dialect == 1 ? "output_tokens" : dialect == 2 ? "candidatesTokenCount" : "completion_tokens";
  if (metric == "total_tokens") {
    if (dialect == 1) {
      int in = 0, outTokens = 0;
      if (!JsonIntInObject(body, usage, "input_tokens", &in) ||
          !JsonIntInObject(body, usage, "output_tokens", &outTokens))
        return false;
      const long long sum = static_cast<long long>(in) + outTokens;
      *out = static_cast<int>(sum > INT_MAX ? INT_MAX : sum < INT_MIN ? INT_MIN : sum);
      return true;
    }
    member = dialect == 2 ? "totalTokenCount" : "total_tokens";
  }
  return member && JsonIntInObject(body, usage, member, out);
}

bool LlmMetricValue(int dialect, const std::string& body, const std::string& metric, double latencyMs, double* out) {
  if (metric == "up") {
    *out = 1;
    return true;
  }
  if (metric == "latency_ms") {
    *out = latencyMs;
    return true;
  }
  int tokens = 0;
  if (metric == "prompt_tokens" || metric == "completion_tokens" || metric == "total_tokens") {
    if (!LlmUsageTokens(dialect, body, metric, &tokens)) return false;
    *out = tokens;
    return true;
  }
  if (metric == "tokens_per_sec") {
    if (!LlmUsageTokens(dialect, body, "completion_tokens", &tokens)) return false;
    const double seconds = latencyMs / 1000.0;
    *out = seconds > 0 ? tokens / seconds : 0;
    return true;
  }
  return false;
}
