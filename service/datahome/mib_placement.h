// Placement of the local MIB store: prepares "mibs" and "mib-local" in the
// data home, moves an old local store from beside the program into it (a
// verified copy; the old files stay), takes out of "mib-local" what it cannot
// trust (links removed, files others could write moved to "quarantine"), and
// records in the layout which MIB folder and store are in use. Compiling the
// store is the MIB subsystem's, not this file's.
#pragma once

#include <string>
#include <vector>

#include "service/datahome/data_home_layout.h"

// What the clean-up of "mib-local" did, one list per outcome.
struct MibCleanupLists {
  std::vector<std::string> linksRemoved;
  std::vector<std::string> quarantined;
  std::vector<std::string> ownershipTaken;
  std::vector<std::string> notHandled;
};

// Non-zero when a warning or error notice was appended. mayCreate is false
// for a console run without elevation: nothing is then created, moved or
// re-permissioned, and what is there is only checked.
int PlaceMibStore(DataHomeLayout& layout, std::vector<std::string>& notices, bool mayCreate);
int MibStoreStaysBeside(DataHomeLayout& layout, std::vector<std::string>& notices, const std::string& reason,
                        bool asError, bool migrating, const std::string& oldStoreText);
// False when the MIB folder in use is ready to receive uploaded files.
bool EnsureMibUploadFolder(const DataHomeLayout* layout, std::string* reason);

// Helpers of the placement, open for their tests.
bool FindTooLongMibName(const std::string& oldFolder, size_t targetLength, std::string* path, size_t* needed,
                        size_t* limit);
void RemoveMibLinks(const std::string& folder, int depth, MibCleanupLists& lists);
void QuarantineUntrustedMibFiles(const std::string& folder, const std::string& quarantine, int depth,
                                 MibCleanupLists& lists);
std::string JoinNameList(const std::vector<std::string>& names);
std::string MibCleanupNotes(const MibCleanupLists& lists, const std::string& quarantine);
