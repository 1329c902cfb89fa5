// The scheduling weight of the calling thread: a thread that must keep up
// with what arrives (a flow listener draining its socket) is given a larger
// share of a busy processor than the threads around it. Not real-time
// scheduling: a thread raised so still yields to everything in time.
#pragma once

// Raises the calling thread's priority by steps (a nice value of -steps). 0;
// else the errno (EACCES or EPERM without CAP_SYS_NICE: the thread keeps its
// priority).
int RaiseThreadPriority(int steps);
