// The per-thread crash guard: every worker thread body calls
// CrashGuardThreadEnter when it begins and CrashGuardThreadExit before it
// returns, so that each thread carries its own alternate signal stack (and a
// stack overflow on it is still reported) while crash reporting is active.
// A count left above zero is brought down when the thread ends. The crash
// handler itself is process-wide: a thread without a guard is still covered,
// only without the spare stack.
#pragma once

#include <cstdint>

void CrashGuardThreadEnter();
void CrashGuardThreadExit();

// The guard flag: set while the process's crash handler is installed.
bool CrashGuardActive();
void SetCrashGuardActive(bool active);

// The calling thread's guard count (0 at thread start).
int32_t CrashGuardThreadCount();
// Used by the set-up for the thread that installs the handler.
void SetCrashGuardThreadCount(int32_t count);
