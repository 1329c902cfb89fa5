// Sealed values inside settings texts.
#include "collect/settings/setting_secret.h"

#include "collect/settings/settings_text.h"
#include "service/config/sealed_value.h"

namespace {

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string SettingGetSecret(std::string_view text, std::string_view key, std::string_view def) {
  std::string stored = SettingGet(text, key, def);
  if (stored.empty() || !IsSealedText(stored)) return stored;
  StoredForm form = StoredForm::kEmpty;
  std::string plain = UnsealPayload(stored, &form);
  WipeString(&stored);
  return plain;
}

bool SealSettingValue(std::string* text, std::string_view key) {
  if (!text) return false;
  std::string plain = SettingGet(*text, key, "");
  if (plain.empty() || IsSealedText(plain)) {
    WipeString(&plain);
    return true;
  }
  std::string sealed;
  const bool ok = SealPayload(plain, &sealed);
  WipeString(&plain);
  if (!ok || sealed.empty()) return false;
  // The first entry of key is the one read; only it is replaced.
  std::string next;
  next.reserve(text->size() + sealed.size());
  size_t pos = 0;
  bool done = false;
  while (pos <= text->size()) {
    size_t end = text->find_first_of(";\n", pos);
    if (end == std::string::npos) end = text->size();
    const std::string_view entry(text->data() + pos, end - pos);
    const size_t eq = entry.find('=');
    if (!done && eq != std::string_view::npos && TrimBlanks(entry.substr(0, eq)) == key) {
      next.append(entry.substr(0, eq + 1));
      next += sealed;
      done = true;
    } else {
      next.append(entry);
    }
    if (end < text->size()) next += (*text)[end];
    pos = end + 1;
  }
  WipeString(text);
  *text = std::move(next);
  return true;
}
