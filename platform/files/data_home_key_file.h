// The key files that name the data home: "<etc>/norvane/monitor/AppDataPath"
// and the legacy "<etc>/norvane/AppDataPath", where <etc> is "/etc" unless
// the environment variable NORVANE_ETC names another folder (tests). Each
// holds one full folder path as text; one trailing line feed is ignored.
// Reading only: nothing here writes a key file.
#pragma once

#include <string>

// Check codes of a key file read.
constexpr int kKeyFileUsable = 0;
constexpr int kKeyFileAbsent = 1;
constexpr int kKeyFileNotText = 2;    // not a plain file holding one line of text
constexpr int kKeyFileTooLong = 4;    // the text fills size - 1 characters or more
constexpr int kKeyFileEmpty = 5;
constexpr int kKeyFileUntrusted = 7;  // not owned by root (or this account), or writable by others

// "<etc>/norvane": the folder that holds both key files, as sentences name it.
std::string DataHomeKeyFolder();
// Reads the Monitor key file (legacy false) or the legacy one into text;
// returns a check code. text is empty unless the code is kKeyFileUsable.
int DataHomeKeyFileRead(bool legacy, size_t size, std::string* text);
