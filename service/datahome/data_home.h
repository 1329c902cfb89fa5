// The data home: the folder that holds norvand.cnf, the credential key, the
// logs and the stores. It is decided once per process from the key file
// "<etc>/norvane/monitor/AppDataPath", the legacy key file
// "<etc>/norvane/AppDataPath", or the default "/var/lib/norvane/monitor"; a
// remote probe has "/var/lib/norvaneprobe". Paths use "/" and compare with
// case. The resolution's rules are platform/files/data_home_folder.h. Not the
// layout of names under the data home (data_home_layout.h) nor the start-up
// sentences (data_home_report.h).
#pragma once

#include <string>

#include "platform/files/data_home_folder.h"

// Copies the data home (resolving it first when needed) into buffer when it
// is not empty and shorter than size; otherwise the buffer is empty. Nothing
// is written when size is 0 or less.
char* DataHomeGet(char* buffer, int size);
// The resolution itself, run by every reader until it succeeds once; a
// resolved data home is never resolved again in the process.
void DataHomeResolve();

// "norvaneprobe" under the common data folder (created with create), 1 to 390
// characters and shorter than size, else empty; when the folder lookup fails
// the fixed "/var/lib/norvaneprobe" stands in.
char* ProbeDataHome(char* buffer, int size, bool create);
char* ProbeDataHomeCreate(char* buffer, int size);
// The installer's default data home (buffer of 391), nothing created; empty
// when the lookup fails or the text is too long.
char* InstallerDefaultDataHome(char* buffer);
bool IsInstallerDefaultDataHome(const char* path);
// The data home, or the relative "Monitor" when unresolved, made to exist:
// every missing level for the installer's default, else the last level only.
char* EnsureDataHome(char* buffer);
// Creates every folder of a full path shorter than 391 characters; errors
// are ignored.
void CreateFolderChain(const char* path);

// What the resolution of this process found, for the start-up report.
nv_data_home_state_t DataHomeState();

// Test seam: forget the resolution so that the next reader resolves again.
void DataHomeResetForTest();
