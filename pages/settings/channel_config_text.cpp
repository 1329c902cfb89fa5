// The notification channel configuration text: the form's fields as
// key=value entries. Pure text, so the fuzz target builds from it.
#include "pages/settings/channel_config.h"

namespace {

struct nv_entry_t {
  const char* key;
  const char* field;
  const char* label;  // null: read without a label (a closed choice)
};

void AppendEntry(std::string* out, const char* key, const std::string& value) {
  if (value.empty()) return;
  *out += key;
  *out += '=';
  *out += value;
  *out += ';';
}

bool HasSeparator(std::string_view text) { return text.find_first_of(";\r\n") != std::string_view::npos; }

}  // namespace

std::string StripSettingSeparators(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != ';' && c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

std::string ChannelFormField(const nv_form_lookup_t& form, const char* name, const char* label, std::string* error) {
  const std::string raw = form ? form(name) : std::string();
  if (HasSeparator(raw) && error && error->empty()) *error = label;
  return StripSettingSeparators(raw);
}

std::string BuildChannelConfig(const nv_form_lookup_t& form, const std::string& ntype, std::string* error) {
  std::string out;
  if (ntype == "exec") {
    AppendEntry(&out, "path", ChannelFormField(form, "cfg_exec_path", "program path", error));
    AppendEntry(&out, "timeout_s", ChannelFormField(form, "cfg_exec_timeout", "timeout", error));
    return out;
  }
  if (ntype == "email") {
    static const nv_entry_t kEntries[] = {
        {"to", "cfg_to", "send-to address"},       {"from", "cfg_from", "from address"},
        {"smtp_host", "cfg_smtp_host", "SMTP server"}, {"smtp_port", "cfg_smtp_port", "port"},
        {"smtp_user", "cfg_smtp_user", "SMTP username"}, {"smtp_pass", "cfg_smtp_pass", "SMTP password"},
    };
    for (const nv_entry_t& e : kEntries) AppendEntry(&out, e.key, ChannelFormField(form, e.field, e.label, error));
    const std::string encrypt = StripSettingSeparators(form ? form("cfg_encrypt") : std::string());
    if (encrypt == "starttls" || encrypt == "tls") AppendEntry(&out, "encrypt", encrypt);
    const std::string auth = StripSettingSeparators(form ? form("cfg_auth") : std::string());
    if (auth == "plain" || auth == "login") AppendEntry(&out, "auth", auth);
    AppendEntry(&out, "timeout_s", ChannelFormField(form, "cfg_smtp_timeout", "SMTP timeout", error));
  } else {
    AppendEntry(&out, "url", ChannelFormField(form, "cfg_url", "webhook URL", error));
  }
  if (!out.empty()) out.pop_back();
  return out;
}

std::string ReplaceSettingValue(const std::string& text, std::string_view key, const std::string& value) {
  std::string out;
  size_t at = 0;
  bool first = true;
  while (at <= text.size()) {
    size_t end = text.find(';', at);
    if (end == std::string::npos) end = text.size();
    std::string entry = text.substr(at, end - at);
    const size_t eq = entry.find('=');
    if (eq != std::string::npos && std::string_view(entry).substr(0, eq) == key) {
      entry = std::string(key) + "=" + value;
    }
    if (!first) out += ';';
    out += entry;
    first = false;
    if (end == text.size()) break;
    at = end + 1;
  }
  return out;
}
