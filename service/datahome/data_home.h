// The data home: the folder that holds norvand.cnf, the credential key, the
// logs and the stores. It is decided once per process from the key file
// "<etc>/norvane/monitor/AppDataPath", the legacy key file
// "<etc>/norvane/AppDataPath", or the default "/var/lib/norvane/monitor"; a
// remote probe has "/var/lib/norvaneprobe". Paths use "/" and compare with
// case. Not the layout of names under the data home (data_home_layout.h) nor
// the start-up sentences (data_home_report.h).
#pragma once

#include <string>

constexpr int kDataHomeMax = 390;  // characters of a data-home text

// Where the data home came from.
constexpr int kDataHomeFromMonitorKey = 1;
constexpr int kDataHomeFromLegacyKey = 2;
constexpr int kDataHomeDefault = 3;
constexpr int kDataHomeDefaultKept = 4;  // default, although a key file names a folder without configuration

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

// 0 usable, 5 empty, 6 not a full path; one trailing "/" is removed from text
// first (unless text is "/").
int CheckFolderValue(std::string* text);
// 1 for a full path (it starts at the root "/"), else 0. isShare is never set
// on this platform.
int PathRootLength(const char* path, bool* isShare);
// Equal byte for byte, one trailing "/" ignored on each side; an empty path
// equals nothing.
bool PathsEqual(const char* a, const char* b);
// 1 exists, 0 missing (or empty path), -1 the check failed otherwise.
int PathProbe(const char* path);
// 1 when norvand.cnf or norvand.cnf.bak exists in folder, -1 when a check
// fails or a composed path is longer than 421 characters, else 0.
int ConfigPresentIn(const char* folder);

// Joins folder and name with one "/" (none added when folder is empty or
// already ends with one).
std::string DataHomeJoin(const std::string& folder, const char* name);

// What the last resolution found, for the start-up report.
struct nv_data_home_state_t {
  bool resolved = false;
  std::string home;
  int source = 0;
  int monitorCode = 1;  // key file check codes (platform/files/data_home_key_file.h), 6 not a full path
  int legacyCode = 1;
  std::string ignoredLegacy;  // the legacy text, when the Monitor key file won and it differs
  int otherValue = 0;         // source 4: 1 the Monitor key file, 2 the legacy one named otherFolder
  std::string otherFolder;
};
nv_data_home_state_t DataHomeState();

// Test seam: forget the resolution so that the next reader resolves again.
void DataHomeResetForTest();
