// Finding and reading the module files of a source folder. The walks never
// follow a link and pass over anything that is neither a plain file nor a
// folder; every plain file counts, whatever its name.
#pragma once

#include <string>
#include <vector>

// Every plain file under folder, entering folders up to depth 32 (the first
// call passes depth 0). Paths are folder + "/" + name, in listing order.
void FindMibFiles(const std::string& folder, std::vector<std::string>* paths, int depth);
// The plain files directly in folder.
void ListFolderFiles(const std::string& folder, std::vector<std::string>* paths);
// The whole file as bytes; false when it cannot be opened or read.
bool ReadMibFile(const std::string& path, std::string* text);
