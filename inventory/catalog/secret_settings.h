// Sealing the password-like entries of a sensor's settings text before it is
// stored: the entries whose field the method's settings form types "secret".
// Not the reading side (see collect/settings/setting_secret.h).
#pragma once

#include <string>

// True when the method's settings form has a "secret" field named key.
bool IsSecretSettingKey(const std::string& method, const std::string& key);

// Seals every secret entry of the method's form found in settings (plain
// ones only; sealed ones stay). false when one could not be sealed: the
// text must then not be stored.
bool SealSecretSettings(const std::string& method, std::string* settings);
