// The table of norvand.cnf keys: name, section, conversion, member and when
// the writer emits it. Shared by the reader (CNVConfig::OnKey) and the writer
// (CNVConfig::Save); not part of the public configuration interface.
#pragma once

#include <cstdint>
#include <variant>

#include "service/config/config.h"

enum class ConfigConv {
  kUnsigned,   // C unsigned long conversion into 32 bits
  kSigned,     // C signed long conversion, saturated to 32 bits
  kSigned64,
  kText,
  kSecret,
  kCertSource,  // "store" gives 1
  kMode,        // "probe" gives 1
  kRetention,   // 1 to 9 digits, else the default and a note
  kStrict64,    // 1 to 18 digits, else 0
  kWebLogTls,   // kept as read and parsed
  kRetired,     // only noted
};

enum class ConfigWrite {
  kAlways,
  kNever,
  kIfNotEmpty,
  kIfPositive,
  kIfNotNegative,
  kIfNotZero,
  kIfZero,  // a switch whose default is on: written only when off
  kIfNotDefault,  // a text written only when it differs from its default
  kCertStore,         // "sslcertsource = store" when 1
  kSecretIfNotEmpty,  // when the written text is not empty
};

using ConfigField = std::variant<std::monostate, uint32_t CNVConfig::*, int32_t CNVConfig::*, int64_t CNVConfig::*,
                                 CStringBuffer CNVConfig::*>;

struct nv_config_key_t {
  const char* section;
  const char* name;
  ConfigConv conv;
  ConfigField field;
  ConfigWrite write;
  uint32_t flowBit;
  ConfigSecret secret;
};

// Every key, in the order the writer emits them.
const nv_config_key_t* ConfigKeyTable(int* count);
