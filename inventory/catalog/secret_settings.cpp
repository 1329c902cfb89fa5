// The "secret" fields of the settings forms, sealed before storing.
#include "inventory/catalog/secret_settings.h"

#include <cstring>

#include "collect/settings/setting_secret.h"
#include "inventory/catalog/catalog_content.h"

namespace {

const catalog_method_t* FindMethod(const std::string& code) {
  for (int i = 0; i < CatalogMethodCount(); ++i)
    if (code == CatalogMethodAt(i).code) return &CatalogMethodAt(i);
  return nullptr;
}

}  // namespace

bool IsSecretSettingKey(const std::string& method, const std::string& key) {
  const catalog_method_t* m = FindMethod(method);
  for (int i = 0; m && i < m->fieldCount; ++i)
    if (key == m->fields[i].key && std::strcmp(m->fields[i].type, "secret") == 0) return true;
  return false;
}

bool SealSecretSettings(const std::string& method, std::string* settings) {
  if (!settings) return false;
  const catalog_method_t* m = FindMethod(method);
  for (int i = 0; m && i < m->fieldCount; ++i) {
    if (std::strcmp(m->fields[i].type, "secret") != 0) continue;
    if (!SealSettingValue(settings, m->fields[i].key)) return false;
  }
  return true;
}
