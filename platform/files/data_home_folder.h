// Where the data home is: the resolution from the key file
// "<etc>/norvane/monitor/AppDataPath", the legacy key file
// "<etc>/norvane/AppDataPath", or the installer's default
// "<var>/norvane/monitor" (platform/files/data_home_key_file.h,
// common_data_folder.h), and the small path rules it uses. Read afresh on
// each call; the service keeps its first answer for the process
// (service/datahome/data_home.h), and the cluster agent asks before each
// start. Paths use "/" and compare with case.
#pragma once

#include <string>

constexpr int kDataHomeMax = 390;  // characters of a data-home text

// Where the data home came from.
constexpr int kDataHomeFromMonitorKey = 1;
constexpr int kDataHomeFromLegacyKey = 2;
constexpr int kDataHomeDefault = 3;
constexpr int kDataHomeDefaultKept = 4;  // default, although a key file names a folder without configuration

// What a resolution found, for the start-up report.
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

// Resolves the data home now. createDefault makes the default folder (and
// its parent) when the default is chosen; without it nothing is created.
// resolved stays false when not even the default can be named.
nv_data_home_state_t FindDataHome(bool createDefault);
// The installer's default data home, "" when the lookup fails or the text
// is longer than 390 characters.
std::string InstallerDefaultFolder();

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

// What an instance keeps outside its data home carries the data home's key,
// so that two instances on one machine (a central and a probe, a test beside
// the service) never share a file: "" for the service's default data home
// "/var/lib/norvane/monitor" and for an empty (unresolved) one, else "-" and
// the 16 hex digits of the FNV-1a hash of its path (one trailing "/" left
// out), the same in every program that knows the data home.
std::string DataHomeInstanceKey(const std::string& dataHome);
// The run folder of the instance whose data home this is: NORVANE_RUN when
// set (tests), else "/run/norvane/monitor" followed by the data home's key.
std::string RunFolderOf(const std::string& dataHome);
