// The page escapes: entity, HTML-safe JSON and percent-encoding writers.
#include "pages/frame/page_escape.h"

#include <cstdio>

namespace {

void EscapeHtml(std::string* out, std::string_view text, bool apostrophe) {
  out->reserve(out->size() + text.size());
  // The runs between the characters that need an entity go in whole.
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char* entity;
    switch (text[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      case '\'':
        if (!apostrophe) continue;
        entity = "&#39;";
        break;
      default: continue;
    }
    if (i > run) out->append(text.data() + run, i - run);
    out->append(entity);
    run = i + 1;
  }
  if (text.size() > run) out->append(text.data() + run, text.size() - run);
}

}  // namespace

std::string HtmlEscape(std::string_view text) {
  std::string out;
  EscapeHtml(&out, text, false);
  return out;
}

void HtmlEscapeTo(std::string* out, std::string_view text) { EscapeHtml(out, text, false); }
void HtmlEscapeAppend(std::string* out, std::string_view text) { EscapeHtml(out, text, true); }

void HtmlEscapeInto(std::string_view text, std::string* out) {
  out->clear();
  out->reserve(text.size() + 8);
  EscapeHtml(out, text, true);
}

void JsonEscapeHtmlSafeAppend(std::string* out, std::string_view text) {
  out->reserve(out->size() + text.size());
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out->append("\\\\"); break;
      case '"': out->append("\\\""); break;
      case '\n': out->append("\\n"); break;
      case '\r': out->append("\\r"); break;
      case '\t': out->append("\\t"); break;
      case '<': out->append("\\u003c"); break;
      default:
        if (u < 0x20) {
          char buf[8];
          snprintf(buf, sizeof buf, "\\u%04x", u);
          out->append(buf);
        } else {
          out->push_back(c);
        }
    }
  }
}

std::string JsonEscapeHtmlSafe(std::string_view text) {
  std::string out;
  JsonEscapeHtmlSafeAppend(&out, text);
  return out;
}

std::string PercentEncode(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (keep) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    }
  }
  return out;
}
