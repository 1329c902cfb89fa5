// The password-like values of a sensor's settings text: reading one that may
// be sealed at rest, and sealing one in place before the text is stored.
// Values stored in plain text (older rows, unsaved test drafts) still read.
// Not the credential stores (see service/config/sealed_value.h).
#pragma once

#include <string>
#include <string_view>

// The value of key, opened when sealed, as it stands when plain; def when
// the key is missing, empty when a sealed value does not open. The caller
// wipes the result (WipeString) once it has been used.
std::string SettingGetSecret(std::string_view text, std::string_view key, std::string_view def = {});

// Seals the value of key in the settings text when it is present, not
// empty and not sealed yet; the other entries keep their order and bytes.
// false when sealing failed (no key, cipher failure): the text is then
// unchanged and must not be stored.
bool SealSettingValue(std::string* text, std::string_view key);
