// DataHomeLayout: the fixed names under the data home and beside the program
// (key folder and key file, MIB folders and stores) and which MIB locations
// are in use. Computed from the data home and the program folder, or copied
// from the process-wide layout once the start-up data-home step published it.
#pragma once

#include <string>

struct DataHomeLayout {
  bool valid = false;
  std::string dataHome;
  std::string programFolder;
  std::string dataFolder;           // "data" under the data home
  std::string mibFolder;            // "mibs" under the data home
  std::string mibLocalFolder;       // "mib-local" under mibFolder
  std::string mibLocalStore;        // "miblocal.db" under mibFolder
  std::string programMibLocalFolder;  // beside the program
  std::string programMibLocalStore;
  std::string programMibDefaultStore;  // "mibdefault.db" beside the program
  std::string keyFile;              // "dat.bin" under dataFolder; empty when not valid
  std::string mibFolderInUse;
  std::string mibStoreInUse;
  bool besideProgram = false;  // the MIB locations in use are those beside the program
  bool placed = false;         // set by the MIB store placement

  // Fills layout from the two folders; returns valid: the data home is known
  // and every derived path with room for temporary names stays below 248.
  static bool Compute(const std::string& dataHome, const std::string& programFolder, DataHomeLayout* layout);
  // The published layout when there is one, else computed from the data home
  // and the program folder, with the MIB store beside the program when only
  // an old store there exists.
  void Resolve();
};

// The data home and the program folder (empty when unknown).
void DataHomeBaseFolders(std::string* dataHome, std::string* programFolder);

// The start-up data-home step publishes its layout once; Resolve copies it
// from then on.
void DataHomeLayoutPublish(const DataHomeLayout& layout);
bool DataHomeLayoutPublished(DataHomeLayout* out);
