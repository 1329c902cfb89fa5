// What a module file's place under the source folder says about it: whether
// it comes from a standards source, which vendor folder, folder and vendor
// family it belongs to. The compiler numbers the words; the resolver prefers
// definitions from the same file, folder, vendor and family.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The relative path cut at "/" and "\", empty words dropped, lower-cased;
// the last word is the file name.
bool IsStandardsTrackPath(std::string_view relative);  // a folder "libsmi" followed by "ietf" or "iana"
std::string MibVendorFolder(std::string_view relative);
std::string MibFolderPath(std::string_view relative);  // folder words joined by "\"
std::string MibVendorFamily(std::string_view relative);  // "alcatel-nokia" or empty
bool IsStandardsBodyPath(std::string_view relative);
// Module name, 0x1F, the text hash as 16 hex digits.
std::string MibModuleHashKey(const std::string& module, uint64_t textHash);
