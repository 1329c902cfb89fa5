// The texts of a language-model endpoint check: the request body of each
// dialect, its default path, and the flat readers of the answer (the answer
// array, the usage record's token counts). Pure functions over outside
// bytes; not the exchange.
#pragma once

#include <string>

// 0 chat completions ("openai", anything else), 1 messages ("anthropic",
// "claude"), 2 generateContent ("gemini", "google").
int LlmDialect(const std::string& api);
std::string LlmDefaultModel(int dialect);
std::string LlmDefaultPath(int dialect, const std::string& model);
// One compact JSON object; model and prompt JSON-escaped.
std::string BuildLlmRequestBody(int dialect, const std::string& model, const std::string& prompt, int maxTokens);

// The integer after "member": inside the braced object that follows
// "objectKey" (the whole text when objectKey is empty). A flat text search.
bool JsonIntInObject(const std::string& text, const std::string& objectKey, const std::string& memberKey, int* out);
// "key" is followed by '[' and then, after blanks and line breaks, by
// something other than ']'.
bool JsonArrayNonEmpty(const std::string& text, const std::string& key);
bool LlmAnswerPresent(int dialect, const std::string& body);
// metric: "prompt_tokens", "completion_tokens" or "total_tokens".
bool LlmUsageTokens(int dialect, const std::string& body, const std::string& metric, int* out);
// The reading of metric for an answer body that holds an answer and took
// latencyMs; false when the metric is unknown or its tokens are missing.
bool LlmMetricValue(int dialect, const std::string& body, const std::string& metric, double latencyMs, double* out);
