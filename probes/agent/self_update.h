// The probe's self-update once a session has staged the central's program:
// the staged file made executable and checked to be an ELF program of this
// machine, the running program renamed to "<path>.old" and the staged file
// renamed onto its path (rolled back when that fails), and the restart: in
// service mode "systemctl restart --no-block NorvaneMonitorService.service"
// without a shell, in console mode nothing (the operator starts it again).
// Not the download and its check (the session's).
#pragma once

#include <string>

// 0 when swapped (and, in service mode, the restart asked for); 1 when
// nothing was changed or the swap was rolled back.
int ApplyStagedUpdate(const std::string& stagedPath);
// Deletes "<own path>.old" when a previous update left it.
void DeleteOldExecutable();
// Whether the staged file is an ELF executable of this machine's class and
// architecture.
bool IsNativeExecutable(const std::string& path);
