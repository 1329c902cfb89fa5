// The paths that the data-home preparation works on: the key folder and key
// file, the MIB folders in the data home and beside the program, and the MIB
// locations in use that the preparation decides. A plain record, copied as a
// whole; computing it from the data home and program folder is
// ComputePrepareLayout's, resolving the data home itself is not this file's.
#pragma once

#include <string>

struct nv_home_layout_t {
  bool valid = false;
  std::string dataHome;
  std::string programFolder;
  std::string dataFolder;     // "data" in the data home: the key folder
  std::string mibFolder;      // "mibs" in the data home
  std::string mibLocal;       // "mibs/mib-local"
  std::string mibLocalDb;     // "mibs/miblocal.db"
  std::string oldMibLocal;    // "mib-local" beside the program
  std::string oldMibLocalDb;  // "miblocal.db" beside the program
  std::string mibDefaultDb;   // "mibdefault.db" beside the program
  std::string keyFile;        // "data/dat.bin"; empty when there is none
  std::string mibLocalInUse;
  std::string mibLocalDbInUse;
  bool mibBesideProgram = false;
};

// The longest data-side path (with room for temporary names) must stay
// below this many characters.
constexpr int kLayoutPathLimit = 248;

// Fills the names; valid when the data home is known and short enough.
// Invalid: no key file and the MIB locations beside the program in use.
nv_home_layout_t ComputePrepareLayout(const std::string& dataHome, const std::string& programFolder);
