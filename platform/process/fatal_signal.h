// The process's fatal-signal handler: on a crash signal (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS) it runs one writer callback on
// the thread's alternate signal stack, then restores the default action and
// raises the signal again so that the system's own core handling runs and the
// process dies of it. Not a recovery mechanism. Interrupt and stop signals
// (SIGINT, SIGTERM, SIGHUP) are left to the process's signal thread.
#pragma once

#include <csignal>

// Runs inside the handler: may only use async-signal-safe calls. The
// address is null unless the kernel raised the signal for a fault there.
using FatalSignalWriter = void (*)(int sig, const void* faultAddress);

// The faulting address of a signal the kernel raised for a fault (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGTRAP with a positive si_code); null for a
// signal sent by kill(), tgkill(), sigqueue() or abort(), whose si_addr
// holds the sender's process id and account instead.
const void* FaultAddressOf(int sig, const siginfo_t* info);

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
