// The command words of norvand and the crash-report mode they select. Only
// the first argument counts; a word must follow '-' or '/' and is compared
// without regard to case. Not the actions themselves (process entry).
#pragma once

#include <cstddef>

enum class CommandWord { None, PlainArgument, InstallAuto, InstallMan, Remove, Console, CrashTest, Unknown };

CommandWord ParseCommandWord(int argc, char** argv);

constexpr const char* kStoreOnlyVariable = "NORVANE_CRASHRPT_STOREONLY";
constexpr size_t kStoreOnlyBuffer = 32;

// Reads the store-only variable into a 32-byte buffer: false when unset or
// empty. A value of 32 bytes or more prints the too-long line and reads "1".
bool ReadStoreOnlyVariable(char value[kStoreOnlyBuffer]);

// 0 service mode, 1 dialog mode ("debug"), 2 store-only. storeOnly is the
// variable's value, or null when it is not set.
int CrashReportModeFor(int argc, char** argv, const char* storeOnly);
