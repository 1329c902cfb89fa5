// Placeholder replacement of the page templates.
#include "web/format/template_fill.h"

int TemplateReplaceAll(std::string* text, std::string_view placeholder, std::string_view value) {
  if (!text || placeholder.empty()) return 0;
  int n = 0;
  size_t at = text->find(placeholder);
  while (at != std::string::npos) {
    text->replace(at, placeholder.size(), value);
    ++n;
    at = text->find(placeholder, at + value.size());
  }
  return n;
}

bool TemplateReplaceFirst(std::string* text, std::string_view placeholder, std::string_view value) {
  if (!text || placeholder.empty()) return false;
  const size_t at = text->find(placeholder);
  if (at == std::string::npos) return false;
  text->replace(at, placeholder.size(), value);
  return true;
}

std::string TemplateMissingText(const char* name) {
  return std::string(name ? name : "") + " not found in the working directory";
}

int TemplateFill(std::string* text, std::initializer_list<nv_template_value_t> values) {
  return TemplateFill(text, std::vector<nv_template_value_t>(values));
}

int TemplateFill(std::string* text, const std::vector<nv_template_value_t>& values) {
  if (!text) return 0;
  std::string out;
  // Room for every value once: the filled page is built without regrowing.
  size_t room = text->size();
  for (const nv_template_value_t& v : values) room += v.value.size();
  out.reserve(room);
  int n = 0;
  size_t at = 0;
  while (at < text->size()) {
    const size_t open = text->find("{{", at);
    if (open == std::string::npos) break;
    const nv_template_value_t* hit = nullptr;
    for (const nv_template_value_t& v : values) {
      if (!v.placeholder.empty() && text->compare(open, v.placeholder.size(), v.placeholder) == 0) {
        hit = &v;
        break;
      }
    }
    if (!hit) {
      out.append(*text, at, open + 2 - at);
      at = open + 2;
      continue;
    }
    out.append(*text, at, open - at);
    out.append(hit->value);
    at = open + hit->placeholder.size();
    ++n;
  }
  if (at < text->size()) out.append(*text, at, std::string::npos);
  text->swap(out);
  return n;
}
