// Taking one upload of MIB text or a ZIP archive of MIB files into the
// folder of uploaded MIBs: every file is checked, stored under a safe name
// unless its content is already there, and reported file by file. The page
// holds one process-wide mutex across an upload and the recompile that
// follows; these functions take no lock. Compiling is the compiler's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

// What one page request's uploads did; every field only grows.
struct MibUploadReport {
  int32_t stored = 0;
  int32_t duplicates = 0;
  int32_t rejected = 0;
  std::vector<std::string> storedModules;  // one a stored file, empty without a module header
  std::vector<std::string> duplicateFiles;
  std::vector<std::string> rejectedFiles;
  std::vector<std::string> rejectedReasons;  // in the order of rejectedFiles
  std::vector<std::string> notes;
};

// One module of a store and its number of objects.
struct MibModuleCount {
  std::string module;
  int32_t objects = 0;
};

// Stores what it can of one upload (a posted file, or text typed into the
// form under postedName) and returns the number of files stored. Any of
// postedName, storedNames and report may be null.
int MibUpload(const void* bytes, size_t length, const char* postedName, const std::string& folder,
              std::vector<std::string>* storedNames, MibUploadReport* report);

// Checks one file and stores it when it passes; the outcome goes into the
// report (may be null) and storedNames (may be null); *storedCount grows by
// one for a stored file.
void MibUploadCheckFile(const std::string& name, const std::string& folder, const std::string& content,
                        std::set<std::string>* knownHashes, int* storedCount, std::vector<std::string>* storedNames,
                        MibUploadReport* report);

// 1 stored (finalName set when given), 0 the content is already known, -1
// empty content, -2 the file could not be written. The file is created new,
// mode 0600, in the opened folder, under the next free name: name, then
// name_1, name_2 ... before its extension.
int MibStoreUploadedFile(const std::string& name, const std::string& folder, const std::string& content,
                         std::set<std::string>* knownHashes, std::string* finalName);

// The last component of name with every byte other than an ASCII letter,
// digit, "-", "." or "_" turned into "_"; "mib" when nothing usable is left.
std::string MibUploadSafeName(const std::string& name);

// The n-th other name for a file: "_" and n before the extension, the part
// from the last "." when that is not the first character (MY-MIB.txt gives
// MY-MIB_1.txt, .mib gives .mib_1).
std::string MibNumberedName(const std::string& name, int n);

// Appends each module of the store with its object count, most objects
// first and equal counts by module name. Nothing for a null list or a store
// that cannot be opened.
void MibModuleCounts(const char* storePath, std::vector<MibModuleCount>* counts);
