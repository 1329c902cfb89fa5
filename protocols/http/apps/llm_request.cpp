// Language-model request texts.
#include "protocols/http/apps/llm_texts.h"
#include "protocols/http/http_auth.h"

namespace {

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  JsonEscapeBasic(text, &out);
  out += '"';
  return out;
}

}  // namespace

int LlmDialect(const std::string& api) {
  if (api == "anthropic" || api == "claude") return 1;
  if (api == "gemini" || api == "google") return 2;
  return 0;
}

std::string LlmDefaultModel(int dialect) {
  return dialect == 1 ? "claude-3-5-haiku-latest" : dialect == 2 ? "gemini-1.5-flash" : "gpt-3.5-turbo";
}

std::string LlmDefaultPath(int dialect, const std::string& model) {
  if (dialect == 1) return "/v1/messages";
  if (dialect == 2) return "/v1beta/models/" + model + ":generateContent";
  return "/v1/chat/completions";
}

std::string BuildLlmRequestBody(int dialect, const std::string& model, const std::string& prompt, int maxTokens) {
  const std::string n = std::to_string(maxTokens);
  const std::string messages = "[{\"role\":\"user\",\"content\":" + Quoted(prompt) + "}]";
  if (dialect == 1) return "{\"model\":" + Quoted(model) + ",\"max_tokens\":" + n + ",\"messages\":" + messages + "}";
  if (dialect == 2)
    return "{\"contents\":[{\"parts\":[{\"text\":" + Quoted(prompt) +
           "}]}],\"generationConfig\":{\"maxOutputTokens\":" + n + ",\"temperature\":0}}";
  return "{\"model\":" + Quoted(model) + ",\"messages\":" + messages + ",\"max_tokens\":" + n + ",\"temperature\":0}";
}
