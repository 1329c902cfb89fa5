// The process's fatal-signal handler: on a crash signal (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS) it runs one writer callback on
// the thread's alternate signal stack, then restores the default action and
// raises the signal again so that the system's own core handling runs and the
// process dies of it. Not a recovery mechanism. Interrupt and stop signals
// (SIGINT, SIGTERM, SIGHUP) are left to the process's signal thread.
#pragma once

// Runs inside the handler: may only use async-signal-safe calls.
using FatalSignalWriter = void (*)(int sig, const void* faultAddress);

// 0 when the handler is in place for every crash signal, -1 otherwise (with
// a reason in *reason when given).
int InstallFatalSignalHandler(FatalSignalWriter writer, const char** reason);
// Restores the default actions.
void RemoveFatalSignalHandler();

// An alternate signal stack for the calling thread, so that a stack overflow
// can still be reported; 0, or -1 when it cannot be set.
int AltSignalStackEnter();
void AltSignalStackExit();

// Writes the calling thread's stack, one frame a line, to fd.
void WriteBacktraceFd(int fd);
