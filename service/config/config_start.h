// The configuration at start-up: loading norvand.cnf from the data home, the
// verdict whether the service may run with it, and the notices about its
// secrets. The start-up runner prints the verdict's sentence and stops with
// its code; it logs the notices.
#pragma once

#include <string>
#include <vector>

class CNVConfig;

// Verdict codes besides 0 (any other code is the errno of an unreadable file).
constexpr int kConfigNotFound = 2;
constexpr int kConfigNotConfirmed = 1610;
// A listen port outside 1-65535 (the invalid-data code).
constexpr int kConfigBadPort = 13;

// 0 (message empty) or the code with the operator sentence in message. A
// listen port above 65535 (0 is off) is refused with a sentence naming its key.
int ConfigCheckAtStart(const CNVConfig& config, const char* configPathText, bool backupExists, std::string* message);

// Sets the record's path to "norvand.cnf" in the data home ("Monitor" when it
// is unresolved; the folder is made when missing), loads it and returns
// ConfigCheckAtStart's verdict with its sentence.
int ConfigLoadForStart(CNVConfig* config, std::string* message);

// The start-up lines about the configuration, in order: a passed-over probe
// configuration, the retired wwwsslpkeypp, and each secret that could not be
// opened (dbpass, mailsendpass, sslpassword).
std::vector<std::string> ConfigStartNotices(const CNVConfig& config);
