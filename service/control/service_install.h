// Installing and removing the service unit "NorvaneMonitorService" for the
// command words installauto, installman and remove. Each returns the exit
// code of its command word (0 success, 1 failure) and prints why it failed.
#pragma once

int InstallService(bool automaticStart);
int RemoveService();
