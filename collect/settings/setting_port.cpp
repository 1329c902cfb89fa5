// Reading a port setting.
#include "collect/settings/setting_port.h"

#include "collect/settings/settings_text.h"

int32_t SettingPort(std::string_view text, std::string_view key, int32_t def) {
  const std::string v = SettingGet(text, key, "");
  const size_t first = v.find_first_not_of(" \t");
  if (first == std::string::npos) return def;
  const size_t last = v.find_last_not_of(" \t");
  int64_t port = 0;
  for (size_t i = first; i <= last; ++i) {
    if (v[i] < '0' || v[i] > '9') return -1;
    port = port * 10 + (v[i] - '0');
    if (port > 65535) return -1;
  }
  return port >= 1 ? static_cast<int32_t>(port) : -1;
}

std::string SettingShownValue(std::string_view text, std::string_view key) {
  std::string shown;
  for (char c : SettingGet(text, key, "").substr(0, 20)) shown += (c >= 0x20 && c < 0x7F) ? c : '?';
  return shown;
}
