// The canonical form of a probe's stored health text.
#include "pages/flows/flow_health_json.h"

#include <cstdint>

#include "service/text/json_text.h"

namespace {

// A strict reader of one JSON value that writes it back canonically.
class HealthReader {
 public:
  explicit HealthReader(const std::string& text) : t_(text) {}
  bool Object(std::string* out) {
    Blank();
    if (!Value(out, 0)) return false;
    Blank();
    return i_ == t_.size() && !out->empty() && (*out)[0] == '{';
  }

 private:
  static constexpr int kDepth = 32;
  void Blank() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }
  bool Literal(const char* word, std::string* out) {
    const std::string w(word);
    if (t_.compare(i_, w.size(), w) != 0) return false;
    i_ += w.size();
    *out += w;
    return true;
  }
  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  static void Utf8(uint32_t cp, std::string* out) {
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  bool Hex4(uint32_t* v) {
    if (i_ + 4 > t_.size()) return false;
    *v = 0;
    for (int k = 0; k < 4; ++k) {
      const int h = Hex(t_[i_ + k]);
      if (h < 0) return false;
      *v = *v * 16 + static_cast<uint32_t>(h);
    }
    i_ += 4;
    return true;
  }
  // The string's content decoded, then escaped again for the output.
  bool String(std::string* out) {
    if (i_ >= t_.size() || t_[i_] != '"') return false;
    ++i_;
    std::string raw;
    while (true) {
      if (i_ >= t_.size()) return false;
      const unsigned char c = static_cast<unsigned char>(t_[i_]);
      if (c == '"') {
        ++i_;
        break;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        raw.push_back(static_cast<char>(c));
        ++i_;
        continue;
      }
      if (++i_ >= t_.size()) return false;
      const char e = t_[i_++];
      switch (e) {
        case '"': raw.push_back('"'); break;
        case '\\': raw.push_back('\\'); break;
        case '/': raw.push_back('/'); break;
        case 'b': raw.push_back('\b'); break;
        case 'f': raw.push_back('\f'); break;
        case 'n': raw.push_back('\n'); break;
        case 'r': raw.push_back('\r'); break;
        case 't': raw.push_back('\t'); break;
        case 'u': {
          uint32_t cp = 0;
          if (!Hex4(&cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00) {
            uint32_t low = 0;
            if (i_ + 2 > t_.size() || t_[i_] != '\\' || t_[i_ + 1] != 'u') return false;
            i_ += 2;
            if (!Hex4(&low) || low < 0xDC00 || low >= 0xE000) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp < 0xE000) {
            return false;
          }
          Utf8(cp, &raw);
          break;
        }
        default:
          return false;
      }
    }
    out->push_back('"');
    JsonEscapeAppend(out, raw);
    out->push_back('"');
    return true;
  }
  bool Number(std::string* out) {
    const size_t start = i_;
    if (i_ < t_.size() && t_[i_] == '-') ++i_;
    if (i_ >= t_.size()) return false;
    if (t_[i_] == '0') {
      ++i_;
    } else if (t_[i_] >= '1' && t_[i_] <= '9') {
      while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
    } else {
      return false;
    }
    if (i_ < t_.size() && t_[i_] == '.') {
      ++i_;
      const size_t digits = i_;
      while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
      if (i_ == digits) return false;
    }
    if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
      ++i_;
      if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
      const size_t digits = i_;
      while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
      if (i_ == digits) return false;
    }
    out->append(t_, start, i_ - start);
    return true;
  }
  bool Value(std::string* out, int depth) {
    if (depth > kDepth || i_ >= t_.size()) return false;
    const char c = t_[i_];
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++i_;
      out->push_back(c);
      Blank();
      if (i_ < t_.size() && t_[i_] == close) {
        ++i_;
        out->push_back(close);
        return true;
      }
      while (true) {
        Blank();
        if (c == '{') {
          if (!String(out)) return false;
          Blank();
          if (i_ >= t_.size() || t_[i_] != ':') return false;
          ++i_;
          out->push_back(':');
          Blank();
        }
        if (!Value(out, depth + 1)) return false;
        Blank();
        if (i_ >= t_.size()) return false;
        if (t_[i_] == ',') {
          ++i_;
          out->push_back(',');
          continue;
        }
        if (t_[i_] != close) return false;
        ++i_;
        out->push_back(close);
        return true;
      }
    }
    if (c == '"') return String(out);
    if (c == 't') return Literal("true", out);
    if (c == 'f') return Literal("false", out);
    if (c == 'n') return Literal("null", out);
    return Number(out);
  }

  const std::string& t_;
  size_t i_ = 0;
};

}  // namespace

std::string CanonicalHealthJson(const std::string& text) {
  if (text.empty() || text.size() > 65536) return "{}";
  std::string out;
  HealthReader reader(text);
  if (!reader.Object(&out)) return "{}";
  return out;
}
