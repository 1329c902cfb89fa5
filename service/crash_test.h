// The crashtest command word: prints where crash reports go, then faults on
// purpose so that the crash handler takes over. Does not return normally.
#pragma once

int CrashTestCommand();
