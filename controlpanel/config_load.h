// The control panel's start-up read of norvand.cnf: the check that the file
// is there and readable, its restore from norvand.cnf.bak when it is
// missing, the message the administrator is shown, then the load and the
// opening of the sealed values. Later reloads use CNVConfig::Load alone.
#pragma once

#include <string>

class CNVConfig;

constexpr int kConfigCheckQuiet = -1;      // nothing to report
constexpr int kConfigCheckRestored = 0;    // restored from the backup
constexpr int kConfigCheckNotRestored = 1; // missing and not restored
constexpr int kConfigCheckUnreadable = 2;  // present but unreadable

// Runs the check on config.path; fills message for 0, 1 and 2. Does not read
// the settings.
int LoadServiceConfigWithBackup(CNVConfig& config, std::string* message);
// The text appended to the message for a result (".\n\nCheck the settings
// ..."), "" for -1.
const char* ConfigCheckAdvice(int result);
// The message box's kind for a result: information for 0, else warning.
int ConfigCheckBoxKind(int result);

// The whole start-up read: the data home (made to exist), the path, the
// check, Load, and the sealed values opened with the credential key (never
// created here). Returns the check's result with the full box text.
int LoadPanelConfiguration(CNVConfig& config, std::string* boxText);
