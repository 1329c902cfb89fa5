// The SNMP engine's SNMPv3 user record: the user name, the authentication and
// privacy protocols as codes, and their passphrases. The credential store
// fills it from a device's stored SNMPv3 parameters; the SNMP engine reads it.
// Not the engine, and not the stored form of the parameters.
#pragma once

#include <cstdint>
#include <string>

struct SnmpUsmParams {
  static constexpr int32_t kAuthNone = 0;
  static constexpr int32_t kAuthMd5 = 1;
  static constexpr int32_t kAuthSha1 = 2;
  static constexpr int32_t kPrivNone = 0;
  static constexpr int32_t kPrivDes = 1;
  static constexpr int32_t kPrivAes128 = 2;

  std::string user;
  int32_t authProtocol = kAuthNone;
  std::string authPassphrase;
  int32_t privProtocol = kPrivNone;
  std::string privPassphrase;
};
