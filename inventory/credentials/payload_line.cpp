// The line reader of stored credential settings texts ("name=value" lines).
#include "inventory/credentials/api_credential.h"

std::string PayloadLine(const std::string& text, const std::string& name) {
  const std::string head = name + "=";
  size_t at = text.find(head);
  if (at != std::string::npos && at != 0 && text[at - 1] != '\n') {
    at = text.find("\n" + head);
    if (at != std::string::npos) ++at;
  }
  if (at == std::string::npos) return std::string();
  const size_t from = at + head.size();
  const size_t end = text.find('\n', from);
  return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}
