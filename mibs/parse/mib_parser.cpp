// The MIB text parser: comments out, tokens, then one walk over the tokens
// that recognises imports, type assignments, textual conventions, macro
// definitions and identifier assignments.
#include "mibs/parse/mib_parser.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <set>

#include "service/hash/fnv1a.h"

namespace {

constexpr uint64_t kMibTextHashStart = 0x14650FB0739D0383ull;

using Tokens = std::vector<MibToken>;

bool IsIdent(const Tokens& t, size_t i) { return i < t.size() && t[i].kind == MibToken::kIdentifier; }
bool IsIdent(const Tokens& t, size_t i, const char* word) { return IsIdent(t, i) && t[i].text == word; }
bool IsPunct(const Tokens& t, size_t i, const char* p) {
  return i < t.size() && t[i].kind == MibToken::kPunctuation && t[i].text == p;
}
bool IsNumber(const Tokens& t, size_t i) { return i < t.size() && t[i].kind == MibToken::kNumber; }
bool IsString(const Tokens& t, size_t i) { return i < t.size() && t[i].kind == MibToken::kString; }

bool IsIdentStart(unsigned char c) { return std::isalpha(c) || c == '_'; }
bool IsIdentPart(unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; }

const std::set<std::string>& MacroKeywords() {
  static const std::set<std::string> words = {
      "OBJECT-TYPE",  "OBJECT-IDENTITY",    "MODULE-IDENTITY",    "NOTIFICATION-TYPE", "OBJECT-GROUP",
      "NOTIFICATION-GROUP", "MODULE-COMPLIANCE", "AGENT-CAPABILITIES", "TRAP-TYPE"};
  return words;
}

// Words that end the text of a SYNTAX clause.
bool EndsSyntaxText(const MibToken& tok) {
  if (tok.kind == MibToken::kPunctuation) return tok.text == "::=";
  if (tok.kind != MibToken::kIdentifier) return false;
  static const std::set<std::string> words = {"MAX-ACCESS", "ACCESS", "UNITS",     "STATUS",   "DESCRIPTION",
                                              "INDEX",      "AUGMENTS", "REFERENCE", "DEFVAL"};
  return words.count(tok.text) > 0;
}

// Words that end the type part of a SYNTAX clause. A second SYNTAX or a macro
// keyword ends it too: a textual convention's SYNTAX is often its last
// clause, and the next definition's named numbers are not its own.
bool EndsSyntaxClause(const Tokens& t, size_t i) {
  const MibToken& tok = t[i];
  if (EndsSyntaxText(tok)) return true;
  if (tok.kind != MibToken::kIdentifier) return false;
  return tok.text == "DISPLAY-HINT" || tok.text == "SYNTAX" || MacroKeywords().count(tok.text) > 0 ||
         (IsIdent(t, i + 1) && MacroKeywords().count(t[i + 1].text) > 0) ||
         (IsIdent(t, i + 1, "OBJECT") && IsIdent(t, i + 2, "IDENTIFIER") && !IsPunct(t, i - 1, "::="));
}

// A decimal number token (with an optional minus sign) as an int64; false
// when it does not fit.
bool ReadSigned(const std::string& text, int64_t* value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  if (i == text.size()) return false;
  uint64_t v = 0;
  for (; i < text.size(); ++i) {
    const unsigned d = static_cast<unsigned>(text[i] - '0');
    if (d > 9) return false;
    if (v > (static_cast<uint64_t>(INT64_MAX) + 1 - d) / 10) return false;
    v = v * 10 + d;
  }
  if (!negative && v > static_cast<uint64_t>(INT64_MAX)) return false;
  *value = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

// An OID arc: unsigned and at most 32 bits, else unreadable.
int64_t ArcOf(const std::string& text) {
  if (text.empty() || text[0] == '-') return MibOidComponent::kUnreadable;
  int64_t v = 0;
  if (!ReadSigned(text, &v) || v > 0xFFFFFFFFll) return MibOidComponent::kUnreadable;
  return v;
}

// Named numbers from after "{" to the matching "}"; returns the position
// after that "}".
size_t ReadNamedNumbers(const Tokens& t, size_t i, std::vector<MibEnumItem>* out) {
  int depth = 1;
  while (i < t.size()) {
    // An enumeration never holds an assignment: an unclosed brace ends
    // before the name of the next "::=", so it cannot take in every later
    // definition's numbers.
    if (IsPunct(t, i, "::=")) return i - 1;
    if (IsPunct(t, i, "{")) {
      ++depth;
    } else if (IsPunct(t, i, "}")) {
      if (--depth == 0) return i + 1;
    } else if (IsIdent(t, i) && IsPunct(t, i + 1, "(") && IsNumber(t, i + 2) && IsPunct(t, i + 3, ")")) {
      int64_t v = 0;
      if (ReadSigned(t[i + 2].text, &v)) out->push_back({static_cast<int32_t>(v), t[i].text});
      i += 4;
      continue;
    }
    ++i;
  }
  return i;
}

// The type part of a SYNTAX clause from its first token.
void ReadSyntaxClause(const Tokens& t, size_t i, MibDefinition* d) {
  for (; i < t.size(); ++i) {
    if (EndsSyntaxClause(t, i)) return;
    if (IsPunct(t, i, "{")) {
      ReadNamedNumbers(t, i + 1, &d->enums);
      return;
    }
    if (d->type_name.empty() && IsIdent(t, i)) d->type_name = t[i].text;
  }
}

// The components of a braced value from after "{"; returns the position
// after the closing "}".
size_t ReadComponents(const Tokens& t, size_t i, std::vector<MibOidComponent>* out) {
  while (i < t.size() && !IsPunct(t, i, "}")) {
    if (IsNumber(t, i)) {
      out->push_back({std::string(), ArcOf(t[i].text)});
    } else if (IsIdent(t, i) && IsPunct(t, i + 1, "(") && IsNumber(t, i + 2) && IsPunct(t, i + 3, ")")) {
      out->push_back({t[i].text, ArcOf(t[i + 2].text)});
      i += 4;
      continue;
    } else if (IsIdent(t, i)) {
      out->push_back({t[i].text, MibOidComponent::kReference});
    }
    ++i;
  }
  return i < t.size() ? i + 1 : i;
}

bool EndsWithEntry(const std::string& name) {
  return name.size() >= 5 && name.compare(name.size() - 5, 5, "Entry") == 0;
}

// The base type at i: its first word and the position after its last word.
bool BaseTypeAt(const Tokens& t, size_t i, std::string* word, size_t* after) {
  if (!IsIdent(t, i)) return false;
  static const std::set<std::string> single = {"INTEGER", "Integer32", "Unsigned32", "Gauge32",   "Gauge",
                                               "Counter32", "Counter", "Counter64",  "TimeTicks", "IpAddress",
                                               "Opaque",  "BITS"};
  const std::string& w = t[i].text;
  if (single.count(w)) {
    *word = w;
    *after = i + 1;
    return true;
  }
  if ((w == "OCTET" && IsIdent(t, i + 1, "STRING")) || (w == "OBJECT" && IsIdent(t, i + 1, "IDENTIFIER"))) {
    *word = w;
    *after = i + 2;
    return true;
  }
  return false;
}

struct ModuleState {
  bool smiV2 = false;
  bool sawModuleIdentity = false;
  int64_t lastUpdated = 0;
  // nextAssign[i]: the first "::=" at or after i (the token count when none).
  std::vector<size_t> nextAssign;
  // The "::=" at which the last clause scan found no braced value: every
  // definition that starts before it reaches the same end and records
  // nothing, so it is not scanned again (a text of many such starts stays
  // one pass).
  size_t failedAssign = SIZE_MAX;
};

// Clauses of a macro definition or identifier assignment from p + 1 to its
// "::=" and braced value; returns the position to continue at.
size_t ReadClauses(const Tokens& t, size_t p, MibDefinition d, bool firstModuleIdentity, ModuleState* state,
                   std::vector<MibDefinition>* out) {
  const size_t end = state->nextAssign[p + 1 < t.size() ? p + 1 : t.size()];
  if (end == state->failedAssign && !firstModuleIdentity) return p + 1;
  size_t i = p + 1;
  while (i < t.size() && !IsPunct(t, i, "::=")) {
    if (IsIdent(t, i, "SYNTAX")) {
      ReadSyntaxClause(t, i + 1, &d);
      size_t j = i + 1;
      for (; j < t.size() && !EndsSyntaxText(t[j]); ++j) {
        if (t[j].kind != MibToken::kIdentifier && t[j].kind != MibToken::kNumber) continue;
        if (!d.syntax.empty()) d.syntax += ' ';
        d.syntax += t[j].text;
      }
      i = j;
      continue;
    }
    if (IsIdent(t, i, "DESCRIPTION") && IsString(t, i + 1)) {
      d.description = t[i + 1].text;
      i += 2;
      continue;
    }
    if (IsIdent(t, i, "UNITS") && IsString(t, i + 1)) {
      d.has_units = !t[i + 1].text.empty();
      i += 2;
      continue;
    }
    if (IsIdent(t, i, "LAST-UPDATED") && IsString(t, i + 1)) {
      if (firstModuleIdentity) state->lastUpdated = MibLastUpdatedValue(t[i + 1].text);
      i += 2;
      continue;
    }
    ++i;
  }
  if (i >= t.size() || !IsPunct(t, i + 1, "{")) {
    state->failedAssign = end;
    return p + 1;
  }
  const size_t next = ReadComponents(t, i + 2, &d.components);
  d.parent_is_entry = !d.components.empty() && EndsWithEntry(d.components[0].name);
  out->push_back(std::move(d));
  return next;
}

}  // namespace

std::string MibHashHex(uint64_t hash) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(hash));
  return buf;
}

uint64_t MibTextHash(std::string_view text) { return Fnv1a64(text, kMibTextHashStart); }
std::string MibTextHashHex(std::string_view text) { return MibHashHex(MibTextHash(text)); }

std::string MibStripComments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (c == '"') {
      const size_t close = text.find('"', i + 1);
      const size_t end = close == std::string_view::npos ? n : close + 1;
      out.append(text.substr(i, end - i));
      i = end;
    } else if (c == '-' && i + 1 < n && text[i + 1] == '-') {
      size_t j = i + 2;
      while (j < n && text[j] != '\n') {
        if (text[j] == '-' && j + 1 < n && text[j + 1] == '-') {
          j += 2;
          break;
        }
        ++j;
      }
      i = j;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

std::vector<MibToken> MibTokenize(std::string_view s) {
  std::vector<MibToken> out;
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (std::isspace(c)) {
      ++i;
    } else if (c == '"') {
      const size_t close = s.find('"', i + 1);
      const size_t end = close == std::string_view::npos ? n : close;
      out.push_back({MibToken::kString, std::string(s.substr(i + 1, end - i - 1))});
      i = end == n ? n : end + 1;
    } else if (IsIdentStart(c)) {
      size_t j = i + 1;
      while (j < n && IsIdentPart(static_cast<unsigned char>(s[j]))) ++j;
      out.push_back({MibToken::kIdentifier, std::string(s.substr(i, j - i))});
      i = j;
    } else if (std::isdigit(c) || (c == '-' && i + 1 < n && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      // A minus sign that does not continue an identifier and stands right
      // before a digit begins a signed number, as in unknown(-1).
      size_t j = i + 1;
      while (j < n && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
      out.push_back({MibToken::kNumber, std::string(s.substr(i, j - i))});
      i = j;
    } else if (c == '{' || c == '}' || c == '(' || c == ')' || c == ',' || c == ';') {
      out.push_back({MibToken::kPunctuation, std::string(1, static_cast<char>(c))});
      ++i;
    } else if (c == ':' && i + 2 < n && s[i + 1] == ':' && s[i + 2] == '=') {
      out.push_back({MibToken::kPunctuation, "::="});
      i += 3;
    } else {
      ++i;
    }
  }
  return out;
}

int64_t MibLastUpdatedValue(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  if ((text.size() != 11 && text.size() != 13) || text.back() != 'Z') return 0;
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return 0;
  auto num = [&](size_t at, size_t len) {
    int64_t v = 0;
    for (size_t i = at; i < at + len; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  const size_t y = text.size() == 13 ? 4 : 2;
  const int64_t year = y == 4 ? num(0, 4) : 1900 + num(0, 2);
  const int64_t month = num(y, 2), day = num(y + 2, 2), hour = num(y + 4, 2), minute = num(y + 6, 2);
  if (year < 1970 || year > 2100 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59)
    return 0;
  return year * 100000000 + month * 1000000 + day * 10000 + hour * 100 + minute;
}

void ParseMibModule(std::string_view text, std::string* moduleName, std::vector<MibDefinition>* definitions,
                    MibImportMap* imports) {
  if (moduleName) moduleName->clear();
  if (imports) imports->clear();
  if (!definitions) return;
  definitions->clear();
  const Tokens t = MibTokenize(MibStripComments(text));
  std::string module;
  for (size_t i = 0; i + 1 < t.size(); ++i)
    if (IsIdent(t, i) && IsIdent(t, i + 1, "DEFINITIONS")) {
      module = t[i].text;
      break;
    }
  ModuleState state;
  state.smiV2 = module == "SNMPv2-SMI";
  state.nextAssign.assign(t.size() + 1, t.size());
  for (size_t i = t.size(); i-- > 0;)
    state.nextAssign[i] = IsPunct(t, i, "::=") ? i : state.nextAssign[i + 1];
  MibImportMap map;
  std::vector<MibDefinition>& out = *definitions;
  size_t p = 0;
  while (p < t.size()) {
    if (!IsIdent(t, p)) {
      ++p;
      continue;
    }
    const std::string& word = t[p].text;
    // 1. IMPORTS and EXPORTS clauses.
    if (word == "IMPORTS" || word == "EXPORTS") {
      const bool importing = word == "IMPORTS";
      std::vector<std::string> pending;
      size_t i = p + 1;
      for (; i < t.size() && !IsPunct(t, i, ";"); ++i) {
        if (!IsIdent(t, i)) continue;
        if (t[i].text == "FROM") {
          if (IsIdent(t, i + 1)) {
            const std::string& from = t[i + 1].text;
            if (from == "SNMPv2-SMI" || from == "SNMPv2-TC") state.smiV2 = true;
            if (importing)
              for (const std::string& s : pending) map[s] = from;
            pending.clear();
            ++i;
          }
          continue;
        }
        if (importing) pending.push_back(t[i].text);
      }
      p = i + 1;
      continue;
    }
    const bool assigns = IsPunct(t, p + 1, "::=");
    // 2. SEQUENCE and CHOICE types: skipped whole.
    if (assigns && (IsIdent(t, p + 2, "SEQUENCE") || IsIdent(t, p + 2, "CHOICE")) && IsPunct(t, p + 3, "{")) {
      size_t i = p + 4;
      int depth = 1;
      for (; i < t.size() && depth > 0; ++i) {
        if (IsPunct(t, i, "{")) ++depth;
        if (IsPunct(t, i, "}")) --depth;
      }
      p = i;
      continue;
    }
    // 3. Textual conventions.
    if (assigns && IsIdent(t, p + 2, "TEXTUAL-CONVENTION")) {
      MibDefinition d;
      d.name = word;
      d.is_type = true;
      for (size_t i = p + 3; i < t.size() && !IsPunct(t, i, "::="); ++i)
        if (IsIdent(t, i, "SYNTAX")) {
          ReadSyntaxClause(t, i + 1, &d);
          break;
        }
      out.push_back(std::move(d));
      ++p;
      continue;
    }
    // 4. Type assignments with a base type and a range, size or named numbers.
    std::string base;
    size_t afterBase = 0;
    if (assigns && std::isupper(static_cast<unsigned char>(word[0])) && BaseTypeAt(t, p + 2, &base, &afterBase) &&
        (IsPunct(t, afterBase, "{") || IsPunct(t, afterBase, "("))) {
      MibDefinition d;
      d.name = word;
      d.is_type = true;
      d.type_name = base;
      p = afterBase;
      if ((base == "INTEGER" || base == "BITS") && IsPunct(t, afterBase, "{"))
        p = ReadNamedNumbers(t, afterBase + 1, &d.enums);
      out.push_back(std::move(d));
      continue;
    }
    // 5. Macro definitions; 6. identifier assignments.
    const bool macro = IsIdent(t, p + 1) && MacroKeywords().count(t[p + 1].text) > 0;
    if (macro || (IsIdent(t, p + 1, "OBJECT") && IsIdent(t, p + 2, "IDENTIFIER"))) {
      MibDefinition d;
      d.name = word;
      bool firstModuleIdentity = false;
      if (macro) {
        d.is_object_type = t[p + 1].text == "OBJECT-TYPE";
        if (t[p + 1].text == "MODULE-IDENTITY") {
          state.smiV2 = true;
          firstModuleIdentity = !state.sawModuleIdentity;
          state.sawModuleIdentity = true;
        }
      }
      p = ReadClauses(t, p, std::move(d), firstModuleIdentity, &state, &out);
      continue;
    }
    ++p;
  }
  const uint64_t hash = MibTextHash(text);
  for (MibDefinition& d : out) {
    d.module = module;
    d.smi_version = state.smiV2 ? 2 : 1;
    d.last_updated = state.lastUpdated;
    d.text_hash = hash;
    if (!d.type_name.empty()) {
      auto it = map.find(d.type_name);
      if (it != map.end()) d.type_module = it->second;
    }
  }
  if (moduleName) *moduleName = module;
  if (imports) *imports = std::move(map);
}
